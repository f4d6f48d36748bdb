// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/io.h"

#include <poll.h>
#include <unistd.h>

#include "base/sys.h"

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
