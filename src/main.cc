// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include "config/profile.h"
#include "dialogue/prompts.h"
#include "installer.h"
#include "terminal/output.h"
#include "terminal/terminal.h"
#include "process/dumpable.h"
#include "process/signals.h"
#include "probes/root_check.h"
#include "runner/installation.h"
#include "base/step_result.h"

namespace {

// A missing fd 0-2 would be taken by the first file or pipe opened and
// leak into places it does not belong.
void ensureStandardFds() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

// On a terminal a failed child's output can push the failure line out of
// sight, and the operator is left with the end of a trace: one more line
// says it again. A pipe or a file keeps the bytes as they are; a log has
// the whole of it.
void repeatIfScrolledAway(std::string_view label, const StepResult& result,
                          const FailedOutput& output) {
  const std::optional<ScreenSize> screen = screenSize(STDOUT_FILENO);
  if (!screen || output.program().empty()) return;
  const std::string& text = result.error();
  const std::string first = std::string(label) + text.substr(0, text.find('\n'));
  const std::size_t rows = rowsTaken(first, screen->columns, screen->rows) +
                           output.rows(screen->columns, screen->rows);
  // The row below is the prompt's.
  if (rows < screen->rows) return;
  writeLine(first + " (the output of " + output.program() +
            " is above; to keep it in a file, run: velnar-installer | tee -i install.log)");
}

// Prints the failure line, with a failed child's output after the error's
// text; the caller ends the run with the status returned.
int fail(std::string_view label, const StepResult& result, const FailedOutput* output = nullptr) {
  writeOut(label);
  writeOut(result.error());
  if (output != nullptr) output->write();
  writeOut("\n");
  if (output != nullptr) repeatIfScrolledAway(label, result, *output);
  return 1;
}

}  // namespace

int main() {
  ensureStandardFds();
  setUpSignals();
  VelnarInstaller installer = NewVelnarInstaller();

  writeLine("Velnar OS Installer");
  writeLine("===================");

  StepResult r = checkRootPrivileges();
  if (!r.ok()) return fail("Error: ", r);
  // Before the password is read: from then on a core would hold it.
  r = makeUndumpable();
  if (!r.ok())
    return fail("Error getting user input: ",
                r.wrapped("failed to keep the password out of core dumps"));
  r = getUserInput(installer);
  if (!r.ok()) return fail("Error getting user input: ", r);
  r = createTempConfig(installer);
  if (!r.ok()) return fail("Error creating config: ", r);
  r = validateDisk(installer);
  if (!r.ok()) return fail("Error validating disk: ", r);
  FailedOutput failedOutput;
  r = runInstallation(installer, failedOutput);
  if (!r.ok()) return fail("Installation failed: ", r, &failedOutput);

  writeLine("Installation completed successfully!");
  return 0;
}
