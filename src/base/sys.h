// SPDX-License-Identifier: GPL-3.0-or-later
// The system calls that can fail in ways a run must survive, behind one
// table that a test may replace entry by entry (ScopedSysCall in the
// tests), so that every failure path can be driven: EINTR, EAGAIN, short
// reads and writes, ENOMEM, EMFILE, EPIPE. Each entry behaves exactly as the
// call it names. Signal handlers never go through here: they call the
// system directly.
#pragma once

#include <poll.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <termios.h>

#include <cstddef>

struct SysCalls {
  ssize_t (*read)(int fd, void* buf, std::size_t count);
  ssize_t (*write)(int fd, const void* buf, std::size_t count);
  ssize_t (*writev)(int fd, const iovec* pieces, int count);
  int (*poll)(pollfd* fds, nfds_t nfds, int timeout);
  int (*pipe2)(int fds[2], int flags);
  int (*open)(const char* path, int flags, mode_t mode);
  int (*rename)(const char* from, const char* to);
  pid_t (*waitpid)(pid_t pid, int* status, int options);
  int (*kill)(pid_t pid, int sig);
  int (*posixSpawn)(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                    const posix_spawnattr_t* attr, char* const argv[], char* const envp[]);
  int (*pidfdOpen)(pid_t pid);
  // Queued bytes of a pipe (FIONREAD).
  int (*bytesQueued)(int fd, int* count);
  int (*tcsetattr)(int fd, int when, const struct termios* modes);
  int (*tcflush)(int fd, int queue);
  void* (*mmap)(std::size_t length);
  void* (*mremap)(void* old, std::size_t oldLength, std::size_t newLength);
};

// The table in use; tests change entries and put them back.
SysCalls& sys();
// The real calls.
const SysCalls& realSysCalls();
