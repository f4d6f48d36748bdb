/* SPDX-License-Identifier: GPL-3.0-or-later */
/* The floor: the outside programs of a run and nothing else.
   floor PASSWORD: a failed run's floor too. alis's output is held in memory
   and, when alis fails, masked by the tight loop onto standard output. */
#include "tight_mask.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

/* Runs a fixed series of outside commands one at a time, with a prompt and a read of the answers
   between them. main sets the order and run starts each child and waits for it. Given a password,
   the output of alis.sh gathers in kept, which main hands to tight_mask if that child fails. */
extern char **environ;

static char *kept;
static size_t kept_used;

/* With `keep`, what the child prints is appended to `kept`. */
static int run(char *const argv[], const char *dir, char *const envp[], int capture, int both,
               int keep) {
  int fds[2] = {-1, -1};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (capture) {
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    if (both) posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    else posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  if (dir) posix_spawn_file_actions_addchdir_np(&fa, dir);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &fa, NULL, argv, envp ? envp : environ) != 0) return -1;
  posix_spawn_file_actions_destroy(&fa);
  if (capture) {
    /* The child holds its own copy of the write end; while this one stayed open, the read below
       would never see end of file. */
    close(fds[1]);
    char buf[65536];
    /* Starts at 0 on each call while kept_used carries on, so only one call per process may set
       keep. One doubling is then enough: a read adds at most 65536 bytes, and room is never below
       that once set. */
    size_t room = 0;
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) {
      /* Unkept output is still read to its end, or a full pipe would block the child. */
      if (!keep) continue;
      if (kept_used + (size_t)n > room) {
        room = room ? 2 * room : sizeof buf;
        kept = realloc(kept, room);
        if (!kept) exit(3);
      }
      memcpy(kept + kept_used, buf, (size_t)n);
      kept_used += (size_t)n;
    }
    close(fds[0]);
  }
  int status;
  waitpid(pid, &status, 0);
  return status;
}

int main(int argc, char **argv) {
  const char *password = argc > 1 ? argv[1] : NULL;
  char *id[] = {"id", "-u", NULL};
  char *lsblk[] = {"lsblk", "-o", "NAME,SIZE,TYPE,MOUNTPOINT", "-n", "-l", NULL};
  char *cp1[] = {"cp", "alis-packages.conf", "alis/alis-packages.conf", NULL};
  char *cp2[] = {"cp", "velnar-post-install.sh", "/mnt/velnar-post-install.sh", NULL};
  char *alis[] = {"./alis.sh", NULL};
  char *post[] = {"bash", "/mnt/velnar-post-install.sh", NULL};
  run(id, NULL, NULL, 1, 0, 0);
  run(lsblk, NULL, NULL, 1, 0, 0);
  const char prompt[] = "Select disk (1-2): ";
  (void)!write(1, prompt, sizeof prompt - 1);
  char answers[256];
  size_t got = 0;
  int lines = 0;
  /* Ends at three newlines, end of input or a full buffer; "1\na\nb\n" satisfies it in one read or
     several. The answers themselves are not used. */
  while (lines < 3 && got < sizeof answers) {
    ssize_t n = read(0, answers + got, sizeof answers - got);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) lines += answers[got + (size_t)i] == '\n';
    got += (size_t)n;
  }
  run(cp1, NULL, NULL, 0, 0, 0);
  run(cp2, NULL, NULL, 0, 0, 0);
  size_t count = 0;
  while (environ[count]) ++count;
  /* Two added entries and the closing NULL, which calloc supplies. */
  char **env = calloc(count + 3, sizeof *env);
  memcpy(env, environ, count * sizeof *env);
  env[count] = "WARNING_CONFIRM=false";
  env[count + 1] = "ALIS_CONF_FILE=../alis.conf";
  const int status = run(alis, "./alis", env, 1, 1, password != NULL);
  free(env);
  /* This is the raw wait status, so death by a signal counts as failure too. Without a password
     the post-install step runs regardless. */
  if (password && status != 0) {
    tight_mask(kept, kept_used, password, strlen(password));
    return 1;
  }
  run(post, NULL, NULL, 1, 1, 0);
  return 0;
}
