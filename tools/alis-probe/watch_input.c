/* SPDX-License-Identifier: GPL-3.0-or-later */
/* watch_input LOG PROGRAM [ARGS...]: runs PROGRAM, and everything it
   starts, under ptrace, and writes to LOG a line for each read of a
   standard input that is /dev/null ("stdin PID NAME") and for each open of
   /dev/tty that would wait for the terminal ("tty PID NAME"). A seccomp
   filter stops the tracees only at reads of fd 0 and at opens, so the rest
   runs at full speed. Stop signals
   are not passed on: nothing under it may pause. Exits as PROGRAM did
   (128 + signal when a signal ended it); what PROGRAM left running is
   killed when it ends. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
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
      IF_NR(__NR_openat, 10),
      IF_NR(__NR_openat2, 9),
#ifdef __NR_open
      IF_NR(__NR_open, 8),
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

static int opens_tty(pid_t pid, unsigned long long address) {
  static const char tty[] = "/dev/tty";
  char path[sizeof tty];
  struct iovec local = {path, sizeof path};
  struct iovec remote = {(void *)(uintptr_t)address, sizeof path};
  if (process_vm_readv(pid, &local, 1, &remote, 1, 0) != (ssize_t)sizeof path) return 0;
  return memcmp(path, tty, sizeof tty) == 0;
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
  if (nr == __NR_openat) {
    path = args[1];
    flags = args[2];
  } else if (nr == __NR_openat2) {
    path = args[1];
    flags = read_word(pid, args[2]);
#ifdef __NR_open
  } else if (nr == __NR_open) {
    path = args[0];
    flags = args[1];
#endif
  }
  const char *what = NULL;
  if (path != 0) {
    /* bash looks at /dev/tty without blocking whenever it starts; only an
       open that would wait for the terminal is a question. */
    if (!(flags & O_NONBLOCK) && opens_tty(pid, path)) what = "tty";
  } else if (stdin_is_null(pid)) {
    what = "stdin";
  }
  if (what == NULL) return;
  char name[32];
  name_of(pid, name, sizeof name);
  fprintf(log, "%s %d %s\n", what, pid, name);
  fflush(log);
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: watch_input LOG PROGRAM [ARGS...]\n");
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
    if (ptrace(PTRACE_TRACEME, 0, 0, 0) != 0 || raise(SIGSTOP) != 0) _exit(126);
    if (install_filter() != 0) {
      perror("seccomp");
      _exit(126);
    }
    execvp(argv[2], argv + 2);
    perror(argv[2]);
    _exit(127);
  }

  int status;
  if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return 1;
  const long options = PTRACE_O_TRACESECCOMP | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
                       PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
  if (ptrace(PTRACE_SETOPTIONS, child, 0, options) != 0) {
    perror("ptrace");
    return 1;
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
