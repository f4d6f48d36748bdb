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

#include "platform/capture_buffer.h"
#include "platform/step_result.h"

enum class OutputMode {
  kCaptureStdout,    // stderr goes to /dev/null
  kCaptureCombined,  // stdout and stderr into one buffer, in write order
  kDiscard,
};

// Told how a run goes, from the runner's wait loop.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // Once before each wait, with all that was captured so far. Returns how
  // long the wait may last at most; negative: no limit.
  virtual std::chrono::milliseconds progress(std::string_view captured) = 0;
  // The run is about to stop with the caller: leave the terminal as found.
  virtual void pausing() {}
  // Continued after a stop.
  virtual void resumed() {}
  // The terminal's size changed.
  virtual void resized() {}
};

struct RunOptions {
  OutputMode output = OutputMode::kCaptureStdout;
  // Unset: the installer's own working directory.
  std::optional<std::string> workingDirectory;
  // Unset: the installer's own environment. Set: exactly these entries.
  std::optional<std::vector<std::string>> environment;
  // Unset: waits have no limit.
  RunObserver* observer = nullptr;
};

// argv[0] is a bare name looked up in PATH, or a path containing a slash,
// which is taken relative to the working directory. Blocks until the child
// has exited. `output` receives what was captured, also on failure; it may
// be null when nothing is captured.
StepResult runProgram(const std::vector<std::string>& argv, const RunOptions& options,
                      CaptureBuffer* output);

// The installer's environment as it is, in order and duplicates included,
// less every entry named in `additions` (NAME=value), which follow at the end.
std::vector<std::string> environmentWith(const std::vector<std::string>& additions);
