// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/step_result.h"

#include "platform/text.h"

// Builds a failed StepResult from err as passed, not from errno.
StepResult systemFailure(std::string_view what, int err) {
  return StepResult::failure(std::string(what) + ": " + systemReason(err));
}
