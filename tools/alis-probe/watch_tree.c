/* SPDX-License-Identifier: GPL-3.0-or-later */
/* watch_tree LOG PROGRAM [ARGS...]: runs PROGRAM, and everything it
   starts, under ptrace, and writes to LOG a line for each read of a
   standard input that is /dev/null, or open of it by a path such as
   /dev/stdin ("stdin PID NAME"), for each open of
   /dev/tty that would wait for the terminal ("tty PID NAME") and for each
   open of a device path other than the usual character devices ("device
   PID NAME PATH", whether or not the open succeeds). NAME
   and PATH show blanks and control bytes as \xHH. A seccomp filter stops
   the tracees only at reads of fd 0 and at opens, so the rest runs at full
   speed. Stop signals
   are not passed on: nothing under it may pause. Exits as PROGRAM did
   (128 + signal when a signal ended it); what PROGRAM left running is
   killed when it ends. */
#define _GNU_SOURCE
#include <errno.h>
#include <limits.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__x86_64__)
#define NATIVE_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define NATIVE_ARCH AUDIT_ARCH_AARCH64
#endif

#define ALLOW BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)
#define TRACE BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE)
#define IF_NR(nr, jump) BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (nr), (jump), 0)

static int install_filter(void) {
  struct sock_filter code[] = {
#ifdef NATIVE_ARCH
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NATIVE_ARCH, 1, 0),
      ALLOW,
#endif
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      IF_NR(__NR_openat, 11),
      IF_NR(__NR_openat2, 10),
#ifdef __NR_open
      IF_NR(__NR_open, 9),
#else
      IF_NR(__NR_openat, 9),
#endif
#ifdef __NR_creat
      IF_NR(__NR_creat, 8),
#else
      IF_NR(__NR_openat, 8),
#endif
      IF_NR(__NR_read, 4),
      IF_NR(__NR_readv, 3),
      IF_NR(__NR_pread64, 2),
      IF_NR(__NR_preadv, 1),
      ALLOW,
      /* Reads jump here, traced only on fd 0; opens jump to TRACE. */
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
      ALLOW,
      TRACE,
  };
  struct sock_fprog prog = {.len = sizeof code / sizeof code[0], .filter = code};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog);
}

static void name_of(pid_t pid, char *name, size_t size) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/comm", pid);
  FILE *f = fopen(path, "re");
  name[0] = '\0';
  if (f == NULL) return;
  if (fgets(name, (int)size, f) != NULL) name[strcspn(name, "\n")] = '\0';
  fclose(f);
}

static int stdin_is_null(pid_t pid) {
  char path[64], target[64];
  snprintf(path, sizeof path, "/proc/%d/fd/0", pid);
  const ssize_t n = readlink(path, target, sizeof target - 1);
  if (n < 0) return 0;
  target[n] = '\0';
  return strcmp(target, "/dev/null") == 0;
}

/* The tracee's string at `address`, a page at a time: the rest of a page
   may be unmapped. */
static int read_string(pid_t pid, unsigned long long address, char *out, size_t size) {
  size_t have = 0;
  while (have + 1 < size) {
    const unsigned long long at = address + have;
    size_t want = 4096 - (at % 4096);
    if (want > size - 1 - have) want = size - 1 - have;
    struct iovec local = {out + have, want};
    struct iovec remote = {(void *)(uintptr_t)at, want};
    const ssize_t n = process_vm_readv(pid, &local, 1, &remote, 1, 0);
    if (n <= 0) return -1;
    const char *nul = memchr(out + have, '\0', (size_t)n);
    if (nul != NULL) return 0;
    have += (size_t)n;
  }
  return -1;
}

/* `base`/`path` (`path` alone when absolute) with its dots and doubled
   slashes taken out. */
static int normalized(const char *base, const char *path, char *out, size_t size) {
  char joined[2 * PATH_MAX + 2];
  snprintf(joined, sizeof joined, "%s/%s", path[0] == '/' ? "" : base, path);
  size_t len = 0;
  out[0] = '\0';
  for (char *part = strtok(joined, "/"); part != NULL; part = strtok(NULL, "/")) {
    if (strcmp(part, ".") == 0) continue;
    if (strcmp(part, "..") == 0) {
      while (len > 0 && out[len - 1] != '/') len--;
      if (len > 0) len--;
      out[len] = '\0';
      continue;
    }
    const size_t n = strlen(part);
    if (len + 1 + n + 1 > size) return -1;
    out[len++] = '/';
    memcpy(out + len, part, n + 1);
    len += n;
  }
  if (len == 0) snprintf(out, size, "/");
  return 0;
}

/* `path` made absolute as the tracee sees it. */
static int absolute(pid_t pid, long dirfd, const char *path, char *out, size_t size) {
  char base[PATH_MAX] = "";
  if (path[0] != '/') {
    char link[64];
    if (dirfd == AT_FDCWD)
      snprintf(link, sizeof link, "/proc/%d/cwd", pid);
    else
      snprintf(link, sizeof link, "/proc/%d/fd/%ld", pid, dirfd);
    const ssize_t n = readlink(link, base, sizeof base - 1);
    if (n < 0) return -1;
    base[n] = '\0';
  }
  return normalized(base, path, out, size);
}

static int prefixed(const char *path, const char *dir) {
  const size_t n = strlen(dir);
  return strncmp(path, dir, n) == 0 && path[n] == '/';
}

/* Where an absolute path leads, its links followed (the watcher shares the
   tracee's mounts) until it names something in /dev: the disks there may
   be links to /dev/null, and are judged by their names. */
static void resolved(const char *path, char *out, size_t size) {
  char at[PATH_MAX];
  snprintf(at, sizeof at, "%s", path);
  for (int hops = 0; hops < 40 && !prefixed(at, "/dev"); hops++) {
    const char *slash = strrchr(at, '/');
    char dir[PATH_MAX], real[PATH_MAX] = "", link[PATH_MAX], whole[PATH_MAX];
    snprintf(dir, sizeof dir, "%.*s", (int)(slash - at), at);
    if (dir[0] != '\0' && realpath(dir, real) == NULL) break;
    if (strcmp(real, "/") == 0) real[0] = '\0';
    if (normalized(real, slash + 1, whole, sizeof whole) != 0) break;
    const ssize_t n = readlink(whole, link, sizeof link - 1);
    snprintf(at, sizeof at, "%s", whole);
    if (n < 0) break;
    link[n] = '\0';
    if (normalized(real[0] == '\0' ? "/" : real, link, at, sizeof at) != 0) break;
  }
  snprintf(out, size, "%s", at);
}

/* A device path an open of which may reach a disk: any under /dev but the
   character devices every program uses. */
static int unusual_device(const char *path) {
  static const char *const usual[] = {"/dev/null", "/dev/zero", "/dev/full", "/dev/random",
                                      "/dev/urandom", "/dev/tty", "/dev/ptmx", "/dev/stdin",
                                      "/dev/stdout", "/dev/stderr"};
  if (!prefixed(path, "/dev")) return 0;
  for (size_t i = 0; i < sizeof usual / sizeof usual[0]; i++)
    if (strcmp(path, usual[i]) == 0) return 0;
  return !prefixed(path, "/dev/pts") && !prefixed(path, "/dev/shm") && !prefixed(path, "/dev/fd") &&
         !prefixed(path, "/dev/mqueue");
}

/* The process whose standard input `path` names (/dev/stdin, /dev/fd/0,
   /proc/self/fd/0 and the like), or 0: opening it reads standard input as
   surely as a read of fd 0 does. */
static pid_t stdin_owner(pid_t pid, const char *path) {
  if (strcmp(path, "/dev/stdin") == 0 || strcmp(path, "/dev/fd/0") == 0 ||
      strcmp(path, "/proc/self/fd/0") == 0 || strcmp(path, "/proc/thread-self/fd/0") == 0)
    return pid;
  int owner = 0, task = 0, end = 0;
  if (sscanf(path, "/proc/%d/fd/0%n", &owner, &end) == 1 && path[end] == '\0') return owner;
  end = 0;
  if (sscanf(path, "/proc/%*d/task/%d/fd/0%n", &task, &end) == 1 && path[end] == '\0') return task;
  return 0;
}

/* One word of the log: blanks, backslashes and control bytes as \xHH. */
static void put_word(FILE *log, const char *word) {
  for (const unsigned char *c = (const unsigned char *)word; *c != '\0'; c++) {
    if (*c <= ' ' || *c == '\\' || *c >= 0x7f)
      fprintf(log, "\\x%02x", *c);
    else
      fputc(*c, log);
  }
}

static unsigned long long read_word(pid_t pid, unsigned long long address) {
  unsigned long long word = 0;
  struct iovec local = {&word, sizeof word};
  struct iovec remote = {(void *)(uintptr_t)address, sizeof word};
  process_vm_readv(pid, &local, 1, &remote, 1, 0);
  return word;
}

static void look(FILE *log, pid_t pid) {
  struct __ptrace_syscall_info info;
  if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0 ||
      info.op != PTRACE_SYSCALL_INFO_SECCOMP)
    return;
  const unsigned long long nr = info.seccomp.nr;
  const __uint64_t *args = info.seccomp.args;
  unsigned long long path = 0, flags = 0;
  long dirfd = AT_FDCWD;
  if (nr == __NR_openat) {
    dirfd = (int)args[0];
    path = args[1];
    flags = args[2];
  } else if (nr == __NR_openat2) {
    dirfd = (int)args[0];
    path = args[1];
    flags = read_word(pid, args[2]);
#ifdef __NR_open
  } else if (nr == __NR_open) {
    path = args[0];
    flags = args[1];
#endif
#ifdef __NR_creat
  } else if (nr == __NR_creat) {
    path = args[0];
    flags = O_WRONLY | O_CREAT | O_TRUNC;
#endif
  }
  const char *what = NULL;
  char given[PATH_MAX], full[PATH_MAX], device[PATH_MAX] = "";
  if (path != 0) {
    if (read_string(pid, path, given, sizeof given) != 0) return;
    /* bash looks at /dev/tty without blocking whenever it starts; only an
       open that would wait for the terminal is a question. */
    if (strcmp(given, "/dev/tty") == 0) {
      if (!(flags & O_NONBLOCK)) what = "tty";
    } else if (absolute(pid, dirfd, given, full, sizeof full) == 0) {
      const pid_t owner = stdin_owner(pid, full);
      if (owner > 0) {
        if ((flags & O_ACCMODE) != O_WRONLY && stdin_is_null(owner)) what = "stdin";
      } else {
        /* A tool checks its device first and stops before it writes where
           that is not a disk, so an open of any kind is a use. */
        resolved(full, device, sizeof device);
        if (unusual_device(device)) what = "device";
      }
    }
  } else if (stdin_is_null(pid)) {
    what = "stdin";
  }
  if (what == NULL) return;
  char name[32];
  name_of(pid, name, sizeof name);
  fprintf(log, "%s %d ", what, pid);
  put_word(log, name);
  if (strcmp(what, "device") == 0) {
    fputc(' ', log);
    put_word(log, device);
  }
  fputc('\n', log);
  fflush(log);
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: watch_tree LOG PROGRAM [ARGS...]\n");
    return 2;
  }
  FILE *log = fopen(argv[1], "ae");
  if (log == NULL) {
    perror(argv[1]);
    return 1;
  }
  const pid_t child = fork();
  if (child < 0) {
    perror("fork");
    return 1;
  }
  if (child == 0) {
    if (ptrace(PTRACE_TRACEME, 0, 0, 0) != 0) {
      perror("ptrace");
      _exit(125);
    }
    if (raise(SIGSTOP) != 0) _exit(126);
    if (install_filter() != 0) {
      perror("seccomp");
      _exit(126);
    }
    execvp(argv[2], argv + 2);
    perror(argv[2]);
    _exit(127);
  }

  int status;
  if (waitpid(child, &status, 0) != child) return 1;
  /* 125: the child could not be traced, and said why. */
  if (!WIFSTOPPED(status)) return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  const long options = PTRACE_O_TRACESECCOMP | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
                       PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
  if (ptrace(PTRACE_SETOPTIONS, child, 0, options) != 0) {
    perror("ptrace");
    return 125;
  }
  ptrace(PTRACE_CONT, child, 0, 0);

  for (;;) {
    const pid_t pid = waitpid(-1, &status, __WALL);
    if (pid < 0) {
      if (errno == EINTR) continue;
      perror("waitpid");
      return 1;
    }
    if (pid == child && WIFEXITED(status)) return WEXITSTATUS(status);
    if (pid == child && WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    if (!WIFSTOPPED(status)) continue;
    int pass = 0;
    const int event = status >> 16;
    if (event == PTRACE_EVENT_SECCOMP) {
      look(log, pid);
    } else if (event == 0) {
      const int sig = WSTOPSIG(status);
      if (sig != SIGSTOP && sig != SIGTSTP && sig != SIGTTIN && sig != SIGTTOU) pass = sig;
    }
    ptrace(PTRACE_CONT, pid, 0, pass);
  }
}
