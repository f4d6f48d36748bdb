// SPDX-License-Identifier: GPL-3.0-or-later
// The installation itself: user-name file, staged copies, the unattended
// alis run and the post-install run. Prints its own progress lines.
#pragma once

#include "installer.h"
#include "platform/step_result.h"

StepResult runInstallation(const VelnarInstaller& installer);
