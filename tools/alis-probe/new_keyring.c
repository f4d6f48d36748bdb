/* SPDX-License-Identifier: GPL-3.0-or-later */
/* new_keyring PROGRAM [ARGS...]: runs PROGRAM in a new, empty session
   keyring. Uid changes and namespaces leave the caller's session keyring
   in place, and with it every key the caller may read. */
#define _GNU_SOURCE
#include <linux/keyctl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: new_keyring PROGRAM [ARGS...]\n");
    return 2;
  }
  /* A name of NULL makes an anonymous keyring of this process's own. */
  if (syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, NULL) < 0) {
    perror("new_keyring: keyctl");
    return 1;
  }
  execvp(argv[1], argv + 1);
  perror(argv[1]);
  return 127;
}
