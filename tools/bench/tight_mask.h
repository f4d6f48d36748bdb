/* SPDX-License-Identifier: GPL-3.0-or-later */
/* The tight loop the masker is held to: each occurrence of FORM replaced by
   ******** on standard output, through a 64 KiB block, found by memchr for a
   one-byte form and memmem for a longer one. The search goes on after each
   occurrence, as right for a form that cannot overlap itself. */
#ifndef VELNAR_BENCH_TIGHT_MASK_H
#define VELNAR_BENCH_TIGHT_MASK_H

#define _GNU_SOURCE
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define TIGHT_BLOCK (64 * 1024)

static char tight_block[TIGHT_BLOCK];
static size_t tight_used;

static void tight_flush(void) {
  size_t done = 0;
  while (done < tight_used) {
    ssize_t n = write(1, tight_block + done, tight_used - done);
    if (n <= 0) exit(1);
    done += (size_t)n;
  }
  tight_used = 0;
}

static void tight_put(const char *p, size_t n) {
  while (n > 0) {
    if (tight_used == TIGHT_BLOCK) tight_flush();
    size_t take = TIGHT_BLOCK - tight_used < n ? TIGHT_BLOCK - tight_used : n;
    memcpy(tight_block + tight_used, p, take);
    tight_used += take;
    p += take;
    n -= take;
  }
}

static void tight_mask(const char *text, size_t bytes, const char *form, size_t len) {
  const char *p = text;
  const char *end = text + bytes;
  for (;;) {
    const char *hit = len == 1 ? memchr(p, form[0], (size_t)(end - p))
                               : memmem(p, (size_t)(end - p), form, len);
    if (!hit) break;
    tight_put(p, (size_t)(hit - p));
    tight_put("********", 8);
    p = hit + len;
  }
  tight_put(p, (size_t)(end - p));
  tight_flush();
}

#endif
