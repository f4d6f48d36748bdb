// SPDX-License-Identifier: GPL-3.0-or-later
// Keeps this process's memory from being dumped: no core file, nothing
// handed to a core-dump helper, however core_pattern, fs.suid_dumpable and
// RLIMIT_CORE are set; other processes of the same user cannot ptrace it
// or read its /proc/PID/mem either. For the rest of the run. Programs it
// starts are dumpable again after exec, but inherit a core limit of 0,
// soft and hard, which they cannot raise without privilege.
#pragma once

#include "base/step_result.h"

StepResult makeUndumpable();
