// SPDX-License-Identifier: GPL-3.0-or-later
// Runs one program to the end and returns its output.
// Stdin is /dev/null; the child inherits only fds 0-2, a clean signal mask
// and default signal handlers, and runs in a session of its own, with no
// controlling terminal. No shell is involved. Never prints: failures come
// back as text ("exit status 3", "signal: SIGKILL", ...).
//
// The run ends when the child has exited, even if something it left behind
// still holds its output open. While it runs (signals.h):
// - a signal that would end the caller is passed to the child's whole
//   group instead, and the run fails even if the child then exits 0;
// - a stop (Ctrl-Z) stops the child's group and then the caller; once the
//   caller is continued, so is the group.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/capture_buffer.h"
#include "process/child_watch.h"
#include "process/environment.h"
#include "process/spawn.h"
#include "base/step_result.h"

struct RunOptions {
  OutputMode output = OutputMode::kCaptureStdout;
  // Unset: the installer's own working directory.
  std::optional<std::string> workingDirectory;
  // Unset: the installer's own environment. Set: exactly these entries.
  std::optional<std::vector<std::string>> environment;
  // Unset: waits have no limit.
  RunObserver* observer = nullptr;
};

// How a run ended, and what the child printed: a failed run keeps its
// output too, to be shown after the failure. Move-only, like the capture.
struct ProgramRun {
  StepResult status;
  CaptureBuffer output;

  bool ok() const { return status.ok(); }
  const std::string& error() const { return status.error(); }
};

// argv[0] is a bare name looked up in PATH, or a path containing a slash,
// which is taken relative to the working directory. Blocks until the child
// has exited.
ProgramRun runProgram(const std::vector<std::string>& argv, const RunOptions& options);
