#include "runner/installation.h"

#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/output.h"
#include "platform/process.h"
#include "runner/redact.h"

namespace {

// The password must never be shown; output that cannot be masked is not
// shown at all.
CaptureBuffer shownOutput(CaptureBuffer output, std::string_view password) {
  if (redactInPlace(output, password)) return output;
  CaptureBuffer withheld;
  (void)withheld.append("(output withheld: no memory to mask the password)\n");
  return withheld;
}

// "WHAT: runner text\nOutput: " followed by the captured output, which is
// attached rather than copied: it can be large.
StepResult failureWithOutput(std::string_view what, const StepResult& run, CaptureBuffer output,
                             std::string_view password) {
  return StepResult::failure(std::string(what) + ": " + run.error() + "\nOutput: ",
                             shownOutput(std::move(output), password));
}

}  // namespace

StepResult runInstallation(const VelnarInstaller& installer) {
  // Later scripts look the user up here; never through a planted link.
  StepResult r = writeWholeFile("/tmp/velnar-username", installer.username, 0644,
                                {.forceMode = false, .noFollow = true});
  if (!r.ok()) return StepResult::failure("failed to create username file: " + r.error());

  r = runProgram({"cp", "alis-packages.conf", "alis/alis-packages.conf"},
                 {.output = OutputMode::kDiscard}, nullptr);
  if (!r.ok()) return StepResult::failure("failed to copy packages config: " + r.error());

  r = runProgram({"cp", "velnar-post-install.sh", "/mnt/velnar-post-install.sh"},
                 {.output = OutputMode::kDiscard}, nullptr);
  if (!r.ok()) return StepResult::failure("failed to copy post-install script: " + r.error());

  const RunOptions alis{
      .output = OutputMode::kCaptureCombined,
      .workingDirectory = "./alis",
      .environment = environmentWith({"WARNING_CONFIRM=false", "ALIS_CONF_FILE=../alis.conf"}),
  };
  writeLine("Starting Arch Linux installation with alis...");
  CaptureBuffer output;
  r = runProgram({"./alis.sh"}, alis, &output);
  if (!r.ok()) return failureWithOutput("installation failed", r, std::move(output), installer.password);
  output.release();

  writeOut("Installation completed. Applying Velnar OS configurations...\n");
  writeLine("Running post-installation setup...");
  r = runProgram({"bash", "/mnt/velnar-post-install.sh"}, {.output = OutputMode::kCaptureCombined},
                 &output);
  if (!r.ok())
    return failureWithOutput("post-installation failed", r, std::move(output), installer.password);

  output = shownOutput(std::move(output), installer.password);
  writeOut("Post-installation output: ");
  writeOut(output.view());
  writeOut("\n");
  return StepResult::success();
}
