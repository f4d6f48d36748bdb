// SPDX-License-Identifier: GPL-3.0-or-later
#include "process/dumpable.h"

#include <sys/prctl.h>

#include <cerrno>

StepResult makeUndumpable() {
  // The kernel's own flag, checked before any dump is begun. RLIMIT_CORE
  // would not do: with a pipe in core_pattern the kernel sends the whole
  // image to the helper whatever the limit says, and every child would
  // inherit the limit.
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
    return systemFailure("prctl PR_SET_DUMPABLE", errno);
  return StepResult::success();
}
