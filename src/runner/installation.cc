// SPDX-License-Identifier: GPL-3.0-or-later
#include "runner/installation.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "terminal/output.h"
#include "process/process.h"
#include "terminal/status_line.h"
#include "runner/password_forms.h"

namespace {

// "WHAT: runner text\nOutput: ", which the captured output is to follow.
StepResult failureWithOutput(std::string_view what, std::string program, ProgramRun& run,
                             const Masker& masker, FailedOutput& failed) {
  failed.keep(std::move(run.output), masker, std::move(program));
  return StepResult::failure(std::string(what) + ": " + run.error() + "\nOutput: ");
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
ProgramRun runWatched(const std::vector<std::string>& argv, RunOptions options, const char* label,
                      const Masker& masker) {
  StatusLine status(label, masker);
  if (status.enabled()) options.observer = &status;
  return runProgram(argv, options);
}

constexpr const char* kStagedScript = "/mnt/velnar-post-install.sh";

struct FileIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identityOf(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

StepResult stagePostInstallScript() {
  const RunOptions quiet{.output = OutputMode::kDiscard};
  const StepResult r = runProgram({"cp", "velnar-post-install.sh", kStagedScript}, quiet).status;
  if (!r.ok()) return StepResult::failure("failed to copy post-install script: " + r.error());
  return StepResult::success();
}

}  // namespace

std::size_t FailedOutput::rows(std::size_t columns, std::size_t limit) const {
  columns = std::max<std::size_t>(columns, 1);
  std::string_view text = output_.view();
  // Only the last line ends where the capture does.
  TextEnd lineEnd = end();
  std::size_t rows = 0;
  if (text.ends_with('\n')) {
    rows = 1;
    text.remove_suffix(1);
  }
  // No form of the password holds a line break (the password holds no
  // white space), so each line masks on its own: only the lines that reach
  // the limit from the end are masked, each no further than the rows left.
  while (rows < limit) {
    const std::size_t lineBreak = text.rfind('\n');
    const std::size_t start = lineBreak == std::string_view::npos ? 0 : lineBreak + 1;
    const std::string_view line = text.substr(start);
    const std::size_t wanted = (limit - rows) * columns;
    for (std::size_t shown = wanted;; shown *= 2) {
      const std::string masked = masker_.mask(line, shown, lineEnd);
      if (masked.size() >= wanted) {
        rows = limit;
        break;
      }
      if (shown >= line.size()) {
        rows += masked.empty() ? 1 : (masked.size() + columns - 1) / columns;
        break;
      }
    }
    if (lineBreak == std::string_view::npos) break;
    text.remove_suffix(text.size() - lineBreak);
    lineEnd = TextEnd::kWhole;
  }
  return std::min(rows, limit);
}

StepResult runInstallation(const VelnarInstaller& installer, FailedOutput& failed) {
  StepResult r = checkAlisSeesTheConfig();
  if (!r.ok()) return r;

  // Later scripts look the user up here; never through a planted link,
  // FIFO or hard link.
  r = writeRegularFile("/tmp/velnar-username", installer.username, 0644);
  if (!r.ok()) return StepResult::failure("failed to create username file: " + r.error());

  const RunOptions quiet{.output = OutputMode::kDiscard};
  r = runProgram({"cp", "alis-packages.conf", "alis/alis-packages.conf"}, quiet).status;
  if (!r.ok()) return StepResult::failure("failed to copy packages config: " + r.error());

  r = stagePostInstallScript();
  if (!r.ok()) return r;
  const std::optional<FileIdentity> staged = identityOf(kStagedScript);

  const Masker masker = passwordMasker(installer.password);
  const RunOptions alis{
      .output = OutputMode::kCaptureCombined,
      .workingDirectory = "./alis",
      .environment = environmentWith({"WARNING_CONFIRM=false", "ALIS_CONF_FILE=../alis.conf"}),
  };
  writeLine("Starting Arch Linux installation with alis...");
  {
    ProgramRun run = runWatched({"./alis.sh"}, alis, "alis", masker);
    if (!run.ok()) return failureWithOutput("installation failed", "alis", run, masker, failed);
    // Dropped unseen when this scope ends, so never scanned.
  }

  writeLine("Installation completed. Applying Velnar OS configurations...");
  // alis leaves the new system mounted on /mnt, over the copy made before it.
  if (!staged || identityOf(kStagedScript) != staged) {
    r = stagePostInstallScript();
    if (!r.ok()) return r;
  }
  writeLine("Running post-installation setup...");
  ProgramRun post = runWatched({"bash", kStagedScript}, {.output = OutputMode::kCaptureCombined},
                               "post-install", masker);
  if (!post.ok())
    return failureWithOutput("post-installation failed", "the post-install script", post, masker,
                             failed);

  writeOut("Post-installation output: ");
  masker.writeMasked(post.output.view());
  writeOut("\n");
  return StepResult::success();
}
