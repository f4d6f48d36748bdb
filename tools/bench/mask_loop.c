/* SPDX-License-Identifier: GPL-3.0-or-later */
/* mask_loop SEED BYTES FORM: the tight loop the masker is held to. The text
   is SEED repeated to BYTES bytes in memory; each occurrence of FORM is
   replaced by ******** on standard output, through a 64 KiB block, found by
   memchr for a one-byte form and memmem for a longer one. The search goes on
   after each occurrence, as right for a form that cannot overlap itself.
   Writes the seconds of the masking alone to standard error. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define BLOCK (64 * 1024)

static char block[BLOCK];
static size_t used;

static void flush(void) {
  size_t done = 0;
  while (done < used) {
    ssize_t n = write(1, block + done, used - done);
    if (n <= 0) exit(1);
    done += (size_t)n;
  }
  used = 0;
}

static void put(const char *p, size_t n) {
  while (n > 0) {
    if (used == BLOCK) flush();
    size_t take = BLOCK - used < n ? BLOCK - used : n;
    memcpy(block + used, p, take);
    used += take;
    p += take;
    n -= take;
  }
}

static char *load(const char *path, size_t bytes) {
  FILE *f = fopen(path, "rb");
  if (!f || fseek(f, 0, SEEK_END) != 0) exit(2);
  const long size = ftell(f);
  if (size <= 0 || fseek(f, 0, SEEK_SET) != 0) exit(2);
  const size_t n = (size_t)size;
  char *seed = malloc(n);
  char *text = malloc(bytes);
  if (!seed || !text || fread(seed, 1, n, f) != n) exit(2);
  fclose(f);
  for (size_t at = 0; at < bytes; at += n) memcpy(text + at, seed, bytes - at < n ? bytes - at : n);
  free(seed);
  return text;
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char **argv) {
  if (argc != 4 || argv[3][0] == '\0') return 2;
  const size_t bytes = strtoull(argv[2], NULL, 10);
  const char *form = argv[3];
  const size_t len = strlen(form);
  char *text = load(argv[1], bytes);
  const double start = now();
  const char *p = text;
  const char *end = text + bytes;
  for (;;) {
    const char *hit = len == 1 ? memchr(p, form[0], (size_t)(end - p))
                               : memmem(p, (size_t)(end - p), form, len);
    if (!hit) break;
    put(p, (size_t)(hit - p));
    put("********", 8);
    p = hit + len;
  }
  put(p, (size_t)(end - p));
  flush();
  fprintf(stderr, "%.6f\n", now() - start);
  free(text);
  return 0;
}
