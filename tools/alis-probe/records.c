/* SPDX-License-Identifier: GPL-3.0-or-later */
/* How the probe reads what the tree could have replaced, and shows what
   the tree printed.
     records take DIR PATH MAX   PATH below DIR to standard output, at most
                                 MAX bytes, when it is a regular file of one
                                 link reached through no symbolic link;
                                 never waits (a FIFO is refused, not read)
     records last DIR PATH       its last line, as take would read it
     records shown               standard input to standard output with
                                 control bytes and bytes that are no UTF-8
                                 as \xHH, lines cut at 300 bytes
   take and last exit 1, silent, when there is no such file, and 3 naming
   what is wrong when there is one they refuse. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int refuse(const char *path, const char *why) {
  fprintf(stderr, "%s: %s\n", path, why);
  return 3;
}

/* Opens PATH below the directory DIR one name at a time, following no
   link; sets *fd on success. */
static int open_record(const char *dir, const char *path, int *fd) {
  int at = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) return refuse(dir, strerror(errno));
  char copy[4096];
  snprintf(copy, sizeof copy, "%s", path);
  char *name = copy;
  for (char *slash; (slash = strchr(name, '/')) != NULL; name = slash + 1) {
    *slash = '\0';
    const int next = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(at);
    if (next < 0) return errno == ENOENT ? 1 : refuse(path, "a directory on its way is not one");
    at = next;
  }
  *fd = openat(at, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  const int error = errno;
  close(at);
  if (*fd < 0) {
    if (error == ENOENT) return 1;
    return refuse(path, error == ELOOP ? "a symbolic link" : strerror(error));
  }
  struct stat st;
  if (fstat(*fd, &st) != 0) return refuse(path, strerror(errno));
  if (!S_ISREG(st.st_mode)) return refuse(path, "not a regular file");
  if (st.st_nlink != 1) return refuse(path, "a file of more than one link");
  return 0;
}

static int copy(int fd, off_t from, long long max) {
  char buf[65536];
  if (from > 0 && lseek(fd, from, SEEK_SET) < 0) return 3;
  while (max > 0) {
    const ssize_t n = read(fd, buf, max < (long long)sizeof buf ? (size_t)max : sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    fwrite(buf, 1, (size_t)n, stdout);
    max -= n;
  }
  return fflush(stdout) == 0 ? 0 : 3;
}

static int last_line(int fd) {
  char buf[4096];
  const off_t size = lseek(fd, 0, SEEK_END);
  const off_t from = size > (off_t)sizeof buf ? size - (off_t)sizeof buf : 0;
  const ssize_t n = pread(fd, buf, sizeof buf, from);
  if (n <= 0) return 0;
  ssize_t end = n;
  while (end > 0 && buf[end - 1] == '\n') end--;
  ssize_t start = end;
  while (start > 0 && buf[start - 1] != '\n') start--;
  fwrite(buf + start, 1, (size_t)(end - start), stdout);
  putchar('\n');
  return fflush(stdout) == 0 ? 0 : 3;
}

/* Length of the UTF-8 sequence at s (up to n bytes) that is a printable
   character, or 0. C1 controls (U+0080 to U+009F) are not. */
static size_t printable_utf8(const unsigned char *s, size_t n) {
  size_t len;
  unsigned long cp;
  if (s[0] < 0xc2) return 0;
  if (s[0] < 0xe0) {
    len = 2;
    cp = s[0] & 0x1f;
  } else if (s[0] < 0xf0) {
    len = 3;
    cp = s[0] & 0x0f;
  } else if (s[0] < 0xf5) {
    len = 4;
    cp = s[0] & 0x07;
  } else {
    return 0;
  }
  if (len > n) return 0;
  for (size_t i = 1; i < len; i++) {
    if ((s[i] & 0xc0) != 0x80) return 0;
    cp = cp << 6 | (s[i] & 0x3f);
  }
  if (cp < 0xa0 || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
      (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff)
    return 0;
  return len;
}

static int shown(void) {
  enum { kCut = 300 };
  static unsigned char line[1 << 16];
  size_t n = 0;
  int c = 0;
  while (c != EOF) {
    c = getchar();
    if (c != EOF && c != '\n' && n < sizeof line) {
      line[n++] = (unsigned char)c;
      continue;
    }
    if (c != '\n' && c != EOF) continue;
    if (c == EOF && n == 0) break;
    size_t out = 0;
    for (size_t i = 0; i < n && out < kCut;) {
      const size_t len = printable_utf8(line + i, n - i);
      if (len > 0) {
        fwrite(line + i, 1, len, stdout);
        i += len;
        out += len;
      } else if (line[i] == '\t' || (line[i] >= ' ' && line[i] < 0x7f)) {
        putchar(line[i++]);
        out++;
      } else {
        printf("\\x%02x", line[i++]);
        out += 4;
      }
    }
    if (out >= kCut) fputs(" [...]", stdout);
    putchar('\n');
    n = 0;
  }
  return fflush(stdout) == 0 ? 0 : 3;
}

int main(int argc, char **argv) {
  if (argc == 2 && strcmp(argv[1], "shown") == 0) return shown();
  const int take = argc == 5 && strcmp(argv[1], "take") == 0;
  if (!take && !(argc == 4 && strcmp(argv[1], "last") == 0)) {
    fprintf(stderr, "usage: records take DIR PATH MAX | last DIR PATH | shown\n");
    return 2;
  }
  int fd = -1;
  const int r = open_record(argv[2], argv[3], &fd);
  if (r != 0) return r;
  return take ? copy(fd, 0, atoll(argv[4])) : last_line(fd);
}
