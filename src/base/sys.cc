// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/sys.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdio>

namespace {

// Fills the table of system calls and hands it out twice: sys() gives the copy that may be
// changed, realSysCalls() the constant original. Small adapters give a fixed signature to calls
// that are variadic or take arguments the table leaves out.
int openFile(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

// Called through syscall(2): glibc has a wrapper only from 2.36 on.
int pidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  // Headers without the call number fail just as a kernel without the call does, so callers meet
  // one kind of failure.
  errno = ENOSYS;
  return -1;
#endif
}

int bytesQueued(int fd, int* count) { return ::ioctl(fd, FIONREAD, count); }

void* mapAnonymous(std::size_t length) {
  return ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

// The kernel moves the pages; nothing is copied.
void* remap(void* old, std::size_t oldLength, std::size_t newLength) {
  // The mapping may land at a new address, and then `old` is no longer valid. On MAP_FAILED the
  // old mapping stays.
  return ::mremap(old, oldLength, newLength, MREMAP_MAYMOVE);
}

constexpr SysCalls kReal = {
    .read = ::read,
    .write = ::write,
    .writev = ::writev,
    .poll = ::poll,
    .pipe2 = ::pipe2,
    .open = openFile,
    .rename = ::rename,
    .waitpid = ::waitpid,
    .kill = ::kill,
    .posixSpawn = ::posix_spawn,
    .pidfdOpen = pidfdOpen,
    .bytesQueued = bytesQueued,
    .tcsetattr = ::tcsetattr,
    .tcflush = ::tcflush,
    .mmap = mapAnonymous,
    .mremap = remap,
};

SysCalls gCalls = kReal;

}  // namespace

SysCalls& sys() { return gCalls; }
const SysCalls& realSysCalls() { return kReal; }
