// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/step_result.h"

#include <unistd.h>

#include "base/text.h"

StepResult systemFailure(std::string_view what, int err) {
  return StepResult::failure(std::string(what) + ": " + systemReason(err));
}

void resultMisused(const char* what) {
  // Standard output belongs to the operator's dialogue; this is for whoever
  // debugs the build.
  const std::string line = std::string("velnar-installer: internal error: ") + what + "\n";
  if (::write(STDERR_FILENO, line.data(), line.size()) < 0) {
  }
  std::abort();
}
