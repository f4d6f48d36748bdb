/* SPDX-License-Identifier: GPL-3.0-or-later */
/* mask_loop SEED BYTES FORM: the tight loop of tight_mask.h over SEED
   repeated to BYTES bytes in memory.
   mask_loop --count SEED BYTES BYTE: memchr from each BYTE to the next,
   counting them, and no output: for a byte the text lacks, one scan of
   memory. Writes the seconds of the loop alone to standard error. */
#include "tight_mask.h"

#include <stdio.h>
#include <time.h>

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
  const int count = argc == 5 && strcmp(argv[1], "--count") == 0;
  argv += count;
  if (argc != 4 + count || argv[3][0] == '\0') return 2;
  const size_t bytes = strtoull(argv[2], NULL, 10);
  char *text = load(argv[1], bytes);
  const double start = now();
  if (count) {
    size_t found = 0;
    for (const char *p = text; (p = memchr(p, argv[3][0], (size_t)(text + bytes - p))); ++p) ++found;
    printf("%zu\n", found);
  } else {
    tight_mask(text, bytes, argv[3], strlen(argv[3]));
  }
  fprintf(stderr, "%.6f\n", now() - start);
  free(text);
  return 0;
}
