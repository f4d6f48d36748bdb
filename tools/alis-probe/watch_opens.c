/* SPDX-License-Identifier: GPL-3.0-or-later */
/* watch_opens LOG STOP DIR...: writes to LOG one line per file opened or
   closed after writing in the watched directories, in the order the kernel
   saw them ("open DIR NAME", "written DIR NAME"). Prints "ready" once every
   watch is in place and ends when the file STOP is opened in the first
   directory, everything before it written out, or after the kernel lost
   events, with a last line "overflow". */
#define _GNU_SOURCE
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

enum { kMaxDirs = 8 };

int main(int argc, char **argv) {
  if (argc < 4 || argc - 3 > kMaxDirs) {
    fprintf(stderr, "usage: watch_opens LOG STOP DIR...\n");
    return 2;
  }
  FILE *log = fopen(argv[1], "ae");
  if (log == NULL) {
    perror(argv[1]);
    return 1;
  }
  const int in = inotify_init1(IN_CLOEXEC);
  if (in < 0) {
    perror("inotify_init1");
    return 1;
  }
  int wd[kMaxDirs];
  const int dirs = argc - 3;
  for (int i = 0; i < dirs; i++) {
    wd[i] = inotify_add_watch(in, argv[3 + i], IN_OPEN | IN_CLOSE_WRITE | IN_ONLYDIR);
    if (wd[i] < 0) {
      perror(argv[3 + i]);
      return 1;
    }
  }
  printf("ready\n");
  fflush(stdout);

  /* Aligned as inotify(7) asks. */
  char buf[64 * 1024] __attribute__((aligned(__alignof__(struct inotify_event))));
  for (;;) {
    const ssize_t n = read(in, buf, sizeof buf);
    if (n <= 0) {
      perror("read inotify");
      return 1;
    }
    for (char *p = buf; p < buf + n;) {
      const struct inotify_event *e = (const struct inotify_event *)p;
      p += sizeof *e + e->len;
      /* Events were lost, the stop perhaps among them: say so and end. */
      if (e->mask & IN_Q_OVERFLOW) {
        fprintf(log, "overflow\n");
        fclose(log);
        return 1;
      }
      /* A directory's own opens (a listing) carry no name. */
      if (e->len == 0) continue;
      int i = 0;
      while (i < dirs && wd[i] != e->wd) i++;
      if (i == dirs) continue;
      if (i == 0 && (e->mask & IN_OPEN) && strcmp(e->name, argv[2]) == 0) {
        return fclose(log) == 0 ? 0 : 1;
      }
      if (e->mask & IN_OPEN) fprintf(log, "open %s %s\n", argv[3 + i], e->name);
      if (e->mask & IN_CLOSE_WRITE) fprintf(log, "written %s %s\n", argv[3 + i], e->name);
    }
    fflush(log);
  }
}
