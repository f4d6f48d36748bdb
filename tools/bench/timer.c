/* SPDX-License-Identifier: GPL-3.0-or-later */
/* timer OUT PROMPT -- COMMAND...: runs COMMAND with standard output on a
   pipe and writes "total_us prompt_us peak_rss_kib" to OUT. */
#define _GNU_SOURCE
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* Times a command from just before the fork until it is reaped, on the monotonic clock. main reads
   the command's output through a pipe, noting when the prompt text first appears, then writes the
   figures and exits with the command's status. */
static long long now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

int main(int argc, char **argv) {
  if (argc < 5 || strcmp(argv[3], "--") != 0) return 2;
  int fds[2];
  if (pipe(fds) != 0) return 2;
  const long long start = now_us();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execvp(argv[4], argv + 4);
    _exit(127);
  }
  close(fds[1]);
  /* Stays -1 in the report if the prompt is never seen. */
  long long prompt = -1;
  char seen[65536];
  size_t have = 0;
  ssize_t n;
  while ((n = read(fds[0], seen + have, sizeof seen - 1 - have)) > 0) {
    have += (size_t)n;
    seen[have] = '\0';
    if (prompt < 0 && strstr(seen, argv[2])) prompt = now_us() - start;
    /* Restarting past 32768 bytes leaves each read room for at least 32767, so a zero return means
       end of file, not a full buffer. */
    if (have > sizeof seen / 2) have = 0;
  }
  int status;
  struct rusage usage;
  wait4(pid, &status, 0, &usage);
  const long long total = now_us() - start;
  FILE *out = fopen(argv[1], "w");
  fprintf(out, "%lld %lld %ld\n", total, prompt, usage.ru_maxrss);
  fclose(out);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
