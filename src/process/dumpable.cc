// SPDX-License-Identifier: GPL-3.0-or-later
#include "process/dumpable.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>

StepResult makeUndumpable() {
  // The kernel's own flag, checked before any dump is begun. RLIMIT_CORE
  // would not do for this process: with a pipe in core_pattern the kernel
  // sends the whole image to the helper whatever the limit says.
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
    return systemFailure("prctl PR_SET_DUMPABLE", errno);
  // The flag is not inherited, and a child that alis pipes the password
  // into (passwd, cryptsetup) takes SIGQUIT's default. The limit is: no
  // core file, and a helper that honours it stores nothing.
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) return systemFailure("setrlimit RLIMIT_CORE", errno);
  return StepResult::success();
}
