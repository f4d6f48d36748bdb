// SPDX-License-Identifier: GPL-3.0-or-later
// Starts one child with posix_spawn and owns it until it is reaped.
//
// Drive it as: spawnChild() with the program already resolved; hand the
// child's output() to a reader; then wait(). The child gets /dev/null as
// stdin, only fds 0-2, an empty signal mask, default dispositions, and a
// session of its own (so no controlling terminal). Never prints.
#pragma once

#include <sys/types.h>

#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "base/step_result.h"
#include "base/unique_fd.h"

// The pipe behind a child's output holds this much, where the kernel allows.
inline constexpr int kPipeSize = 1024 * 1024;

enum class OutputMode {
  kCaptureStdout,    // a pipe behind stdout; stderr goes to /dev/null
  kCaptureCombined,  // one pipe behind both, so their write order is kept
  kDiscard,          // both to /dev/null
};

struct SpawnRequest {
  // Resolved: the file to execute, and the argument vector.
  std::string program;
  std::vector<std::string> argv;
  // Unset: the caller's own.
  std::optional<std::string> workingDirectory;
  // Unset: the caller's own environment. Set: exactly these entries.
  std::optional<std::vector<std::string>> environment;
  OutputMode output = OutputMode::kCaptureStdout;
};

// A started child: its pid and the read end of its output pipe. If nobody
// waited, the destructor closes the pipe and then waits, so a child still
// writing is never left blocked on a pipe nobody reads.
class Child {
 public:
  Child() = default;
  Child(pid_t pid, UniqueFd output) : pid_(pid), output_(std::move(output)) {}
  Child(Child&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)),
        status_(std::exchange(other.status_, -1)),
        output_(std::move(other.output_)) {}
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // Non-blocking; -1 without a pipe.
  int output() const { return output_.get(); }
  // Closes the pipe, then reaps. The raw wait status, or -1 with errno set.
  // Called again, it gives the same status without waiting.
  int wait();

 private:
  pid_t pid_ = -1;
  // The wait status once reaped.
  int status_ = -1;
  UniqueFd output_;
};

// Fails with "chdir DIR: reason" or "start ARGV0: reason".
Result<Child> spawnChild(const SpawnRequest& request);
