// SPDX-License-Identifier: GPL-3.0-or-later
#include "probes/root_check.h"

#include <string>

#include "process/process.h"
#include "base/text.h"

// Runs the program and gives one failure text when the run itself fails, another when it reports a
// user other than 0.
StepResult checkRootPrivileges() {
  const ProgramRun out = runProgram({"id", "-u"}, {});
  if (!out.ok()) return StepResult::failure("failed to check privileges: " + out.error());
  if (trimWhiteSpace(out.output.view()) != "0") return StepResult::failure("this installer must be run as root");
  return StepResult::success();
}
