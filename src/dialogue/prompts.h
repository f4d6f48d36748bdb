// SPDX-License-Identifier: GPL-3.0-or-later
// The dialogue with the operator: disk menu, user name, password, and the
// check of the chosen device path.
#pragma once

#include "installer.h"
#include "base/step_result.h"

// Shows the disks, reads the choice, the user name and the password (echo
// off on a terminal) from standard input, and fills the record. On failure
// the record may hold the answers read before the failing prompt.
StepResult getUserInput(VelnarInstaller& installer);

StepResult validateDisk(const VelnarInstaller& installer);
