// SPDX-License-Identifier: GPL-3.0-or-later
// The small loops every system call here needs: retry on EINTR, write a
// whole buffer, and wait for a stream that someone else set non-blocking.
#pragma once

#include <sys/uio.h>

#include <cerrno>
#include <span>
#include <string_view>

// Calls `call` until it fails with something other than EINTR. For calls
// that return -1 and set errno; never use it for close(2).
template <typename Call>
auto retryOnEintr(Call call) {
  auto r = call();
  while (r == -1 && errno == EINTR) r = call();
  return r;
}

// Blocks until `fd` is ready for `events` (POLLIN or POLLOUT): a shared
// stream may have been set to O_NONBLOCK by another process. Returns 0 or
// an errno value.
int waitReady(int fd, short events);

// Writes all of `bytes`, handling short writes, EINTR and EAGAIN. Returns 0
// or an errno value.
int writeAll(int fd, std::string_view bytes);
// The same for pieces gathered in one call each time; `pieces` is used up
// on the way.
int writeAll(int fd, std::span<iovec> pieces);
