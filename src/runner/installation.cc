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
CaptureBuffer shownOutput(CaptureBuffer output, const SecretScanner& scanner) {
  if (scanner.mask(output)) return output;
  CaptureBuffer withheld;
  (void)withheld.append("(output withheld: no memory to mask the password)\n");
  return withheld;
}

// "WHAT: runner text\nOutput: " followed by the captured output, which is
// attached rather than copied: it can be large.
StepResult failureWithOutput(std::string_view what, const StepResult& run, CaptureBuffer output,
                             const SecretScanner& scanner) {
  return StepResult::failure(std::string(what) + ": " + run.error() + "\nOutput: ",
                             shownOutput(std::move(output), scanner));
}

// Captures both streams together and looks for the password as the bytes
// arrive.
RunOptions capturing(SecretScanner& scanner) {
  return RunOptions{
      .output = OutputMode::kCaptureCombined,
      .onOutput = [&scanner](std::string_view captured,
                             std::size_t fresh) { scanner.scan(captured, fresh); },
  };
}

}  // namespace

// alis reads "../alis.conf" from inside alis/; through a symbolic link that
// is another file, perhaps one naming another disk. A missing alis/ is left
// to the copy that needs it.
StepResult checkAlisSeesTheConfig() {
  if (!isDirectory("alis") || sameFile("alis.conf", "alis/../alis.conf"))
    return StepResult::success();
  return StepResult::failure("alis/../alis.conf is not the alis.conf just written "
                             "(alis/ leads elsewhere)");
}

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

  SecretScanner alisScan{installer.password};
  RunOptions alis = capturing(alisScan);
  alis.workingDirectory = "./alis";
  alis.environment = environmentWith({"WARNING_CONFIRM=false", "ALIS_CONF_FILE=../alis.conf"});
  writeLine("Starting Arch Linux installation with alis...");
  CaptureBuffer output;
  r = runProgram({"./alis.sh"}, alis, &output);
  if (!r.ok()) return failureWithOutput("installation failed", r, std::move(output), alisScan);
  output.release();

  writeOut("Installation completed. Applying Velnar OS configurations...\n");
  writeLine("Running post-installation setup...");
  SecretScanner postScan{installer.password};
  r = runProgram({"bash", "/mnt/velnar-post-install.sh"}, capturing(postScan), &output);
  if (!r.ok()) return failureWithOutput("post-installation failed", r, std::move(output), postScan);

  output = shownOutput(std::move(output), postScan);
  writeOut("Post-installation output: ");
  writeOut(output.view());
  writeOut("\n");
  return StepResult::success();
}
