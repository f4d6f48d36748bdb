// SPDX-License-Identifier: GPL-3.0-or-later
// Injected failures of system calls, through the table of base/sys.h.
#pragma once

#include <cerrno>

#include "base/sys.h"

// Puts the whole table back as it was when this goes.
class ScopedSysCalls {
 public:
  ScopedSysCalls() : saved_(sys()) {}
  ~ScopedSysCalls() { sys() = saved_; }
  ScopedSysCalls(const ScopedSysCalls&) = delete;
  ScopedSysCalls& operator=(const ScopedSysCalls&) = delete;

 private:
  SysCalls saved_;
};

// Fails with `err` (returning `failed`) and sets errno.
template <typename T>
T failWith(int err, T failed) {
  errno = err;
  return failed;
}
