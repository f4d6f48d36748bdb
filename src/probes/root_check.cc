// SPDX-License-Identifier: GPL-3.0-or-later
#include "probes/root_check.h"

#include <string>

#include "platform/process.h"
#include "platform/text.h"

StepResult checkRootPrivileges() {
  const Result<CaptureBuffer> out = runProgram({"id", "-u"}, {});
  if (!out.ok()) return StepResult::failure("failed to check privileges: " + out.error());
  if (trimWhiteSpace(out.value().view()) != "0") return StepResult::failure("this installer must be run as root");
  return StepResult::success();
}
