// SPDX-License-Identifier: GPL-3.0-or-later
#include "runner/installation.h"

#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/output.h"
#include "platform/process.h"
#include "platform/status_line.h"
#include "runner/password_forms.h"

namespace {

// "WHAT: runner text\nOutput: " followed by the captured output, which is
// attached rather than copied (it can be large) and masked when shown.
StepResult failureWithOutput(std::string_view what, const StepResult& run, CaptureBuffer output,
                             const Masker& masker) {
  return StepResult::failure(std::string(what) + ": " + run.error() + "\nOutput: ", std::move(output),
                             masker);
}

// alis reads "../alis.conf" from inside alis/; through a symbolic link that
// is another file, perhaps one naming another disk. A missing alis/ is left
// to the copy that needs it.
StepResult checkAlisSeesTheConfig() {
  if (!isDirectory("alis") || sameFile("alis.conf", "alis/../alis.conf"))
    return StepResult::success();
  return StepResult::failure("alis/../alis.conf is not the alis.conf just written "
                             "(alis/ leads elsewhere)");
}

// Runs a captured child with a status line on a terminal; it is erased
// before this returns, so whatever is printed next starts a clean line.
StepResult runWatched(const std::vector<std::string>& argv, RunOptions options, const char* label,
                      const Masker& masker, CaptureBuffer* output) {
  StatusLine status(label, masker);
  if (status.enabled()) options.observer = &status;
  return runProgram(argv, options, output);
}

}  // namespace

StepResult runInstallation(const VelnarInstaller& installer) {
  StepResult r = checkAlisSeesTheConfig();
  if (!r.ok()) return r;

  // Later scripts look the user up here; never through a planted link,
  // FIFO or hard link.
  r = writeRegularFile("/tmp/velnar-username", installer.username, 0644);
  if (!r.ok()) return StepResult::failure("failed to create username file: " + r.error());

  r = runProgram({"cp", "alis-packages.conf", "alis/alis-packages.conf"},
                 {.output = OutputMode::kDiscard}, nullptr);
  if (!r.ok()) return StepResult::failure("failed to copy packages config: " + r.error());

  r = runProgram({"cp", "velnar-post-install.sh", "/mnt/velnar-post-install.sh"},
                 {.output = OutputMode::kDiscard}, nullptr);
  if (!r.ok()) return StepResult::failure("failed to copy post-install script: " + r.error());

  const Masker masker = passwordMasker(installer.password);
  const RunOptions alis{
      .output = OutputMode::kCaptureCombined,
      .workingDirectory = "./alis",
      .environment = environmentWith({"WARNING_CONFIRM=false", "ALIS_CONF_FILE=../alis.conf"}),
  };
  writeLine("Starting Arch Linux installation with alis...");
  CaptureBuffer output;
  r = runWatched({"./alis.sh"}, alis, "alis", masker, &output);
  if (!r.ok()) return failureWithOutput("installation failed", r, std::move(output), masker);
  // Dropped unseen, so never scanned.
  output.release();

  writeLine("Installation completed. Applying Velnar OS configurations...");
  writeLine("Running post-installation setup...");
  r = runWatched({"bash", "/mnt/velnar-post-install.sh"}, {.output = OutputMode::kCaptureCombined},
                 "post-install", masker, &output);
  if (!r.ok())
    return failureWithOutput("post-installation failed", r, std::move(output), masker);

  writeOut("Post-installation output: ");
  masker.writeOut(output.view());
  writeOut("\n");
  return StepResult::success();
}
