// SPDX-License-Identifier: GPL-3.0-or-later
#include "process/process.h"

#include <sys/wait.h>

#include <cstring>

#include "process/child_watch.h"
#include "process/path_lookup.h"
#include "process/signals.h"
#include "process/spawn.h"
#include "base/unique_fd.h"

namespace {

std::string signalName(int sig) {
  const char* abbrev = ::sigabbrev_np(sig);
  return abbrev != nullptr ? std::string("SIG") + abbrev : std::to_string(sig);
}

std::string describeStatus(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    return "signal: " + signalName(WTERMSIG(status));
  }
  return "wait status " + std::to_string(status);
}

// What a child's end means for the run. `forwarded` is a signal passed on to
// it, or 0: the operator asked the run to end, and a child that shrugged
// that off does not make it a success.
StepResult outcome(int status, int forwarded) {
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return StepResult::failure(describeStatus(status));
  if (forwarded != 0) return StepResult::failure("exit status 0 after " + signalName(forwarded));
  return StepResult::success();
}

}  // namespace

ProgramRun runProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  if (argv.empty() || argv[0].empty()) return {StepResult::failure("no program given"), {}};
  Result<std::string> program = resolveProgram(argv[0], options.workingDirectory.has_value());
  if (!program.ok()) return {program.status(), {}};

  // Recording from before the spawn: a signal that comes before the child
  // is known is still passed on to it.
  SignalInbox inbox;
  if (inbox.error() != 0) return {systemFailure("start " + argv[0] + ": wake-up pipe", inbox.error()), {}};
  Result<Child> started = spawnChild({.program = std::move(program.value()),
                                      .argv = argv,
                                      .workingDirectory = options.workingDirectory,
                                      .environment = options.environment,
                                      .output = options.output});
  if (!started.ok()) return {started.status(), {}};
  Child& child = started.value();

  CaptureBuffer output;
  const UniqueFd pidFd(openPidFd(child.pid()));
  ChildWatch watch(child.pid(), child.output(), pidFd.get(),
                   options.output == OutputMode::kDiscard ? nullptr : &output, options.observer, inbox);
  watch.run();
  const int status = child.wait();
  const int waitError = errno;
  if (options.observer != nullptr) options.observer->finished();
  watch.actAfterReaping(inbox.close());
  if (status < 0) return {systemFailure("wait " + argv[0], waitError), std::move(output)};
  StepResult result = outcome(status, watch.forwarded());
  if (watch.outputError() != 0) {
    // How the child ended comes first: an interrupt is the news.
    const StepResult lost = systemFailure("read output of " + argv[0], watch.outputError());
    result = result.ok() ? lost : StepResult::failure(result.error() + "; " + lost.error());
  }
  return {std::move(result), std::move(output)};
}
