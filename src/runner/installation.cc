#include "runner/installation.h"

#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/output.h"
#include "platform/process.h"
#include "runner/redact.h"

namespace {

// "WHAT: runner text\nOutput: captured", built inside the capture buffer so
// a large output is not copied into a second string.
StepResult failureWithOutput(std::string_view what, const StepResult& run, std::string output,
                             std::string_view password) {
  redactInPlace(output, password);
  std::string prefix = std::string(what) + ": " + run.error() + "\nOutput: ";
  output.insert(0, prefix);
  return StepResult::failure(std::move(output));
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
  std::string output;
  r = runProgram({"./alis.sh"}, alis, &output);
  if (!r.ok()) return failureWithOutput("installation failed", r, std::move(output), installer.password);
  output = std::string();

  writeOut("Installation completed. Applying Velnar OS configurations...\n");
  writeLine("Running post-installation setup...");
  r = runProgram({"bash", "/mnt/velnar-post-install.sh"}, {.output = OutputMode::kCaptureCombined},
                 &output);
  if (!r.ok())
    return failureWithOutput("post-installation failed", r, std::move(output), installer.password);

  redactInPlace(output, installer.password);
  writeOut("Post-installation output: ");
  writeOut(output);
  writeOut("\n");
  return StepResult::success();
}
