// SPDX-License-Identifier: GPL-3.0-or-later
// Whether the installer runs as root, asked of `id -u`.
#pragma once

#include "base/step_result.h"

// Only the trimmed output "0" passes; the comparison is on text.
StepResult checkRootPrivileges();
