// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/io.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "base/sys.h"

// Pushes whole buffers out through the sys() table, looping until nothing is left or a call fails.
// Both writeAll forms answer EAGAIN by calling waitReady, which polls with no time limit, and then
// try again from the same place. An error returns at once, without telling how much had already
// gone out.
int waitReady(int fd, short events) {
  pollfd p{fd, events, 0};
  return retryOnEintr([&] { return sys().poll(&p, 1, -1); }) < 0 ? errno : 0;
}

int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = retryOnEintr([&] { return sys().write(fd, bytes.data(), bytes.size()); });
    if (n < 0 && errno == EAGAIN) {
      if (const int err = waitReady(fd, POLLOUT); err != 0) return err;
      continue;
    }
    if (n < 0) return errno;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int writeAll(int fd, std::span<iovec> pieces) {
  while (!pieces.empty()) {
    if (pieces.front().iov_len == 0) {
      pieces = pieces.subspan(1);
      continue;
    }
    // writev fails with EINVAL above IOV_MAX pieces, so a longer list takes several rounds.
    const int count = static_cast<int>(std::min<std::size_t>(pieces.size(), IOV_MAX));
    const ssize_t n = retryOnEintr([&] { return sys().writev(fd, pieces.data(), count); });
    if (n < 0 && errno == EAGAIN) {
      if (const int err = waitReady(fd, POLLOUT); err != 0) return err;
      continue;
    }
    if (n < 0) return errno;
    // Past what was written: whole pieces, then into one.
    auto written = static_cast<std::size_t>(n);
    // With pieces of 4 and 6 bytes and n = 7, the first is dropped and the second moves on by 3,
    // leaving 3.
    while (!pieces.empty() && written >= pieces.front().iov_len) {
      written -= pieces.front().iov_len;
      pieces = pieces.subspan(1);
    }
    if (written > 0) {
      pieces.front().iov_base = static_cast<char*>(pieces.front().iov_base) + written;
      pieces.front().iov_len -= written;
    }
  }
  return 0;
}
