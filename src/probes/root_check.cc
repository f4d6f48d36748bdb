// SPDX-License-Identifier: GPL-3.0-or-later
#include "probes/root_check.h"

#include <string>

#include "platform/process.h"
#include "platform/text.h"

StepResult checkRootPrivileges() {
  CaptureBuffer out;
  StepResult r = runProgram({"id", "-u"}, {}, &out);
  if (!r.ok()) return StepResult::failure("failed to check privileges: " + r.error());
  if (trimWhiteSpace(out.view()) != "0") return StepResult::failure("this installer must be run as root");
  return StepResult::success();
}
