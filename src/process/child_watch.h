// SPDX-License-Identifier: GPL-3.0-or-later
// Watches one started child to its end: reads its output, acts on the
// signals the inbox records, and keeps the observer told.
//
// Drive it as: start the child inside a SignalInbox's life; run() until the
// child has exited; reap it; tell the observer finished(); then
// actAfterReaping(inbox.close()).
// forwarded() says whether a signal was passed on, which makes the run a
// failure whatever the child's status; outputError() whether the output
// could not be read or kept in full.
//
// run() returns only once the child has exited, whatever failed on the way:
// every signal recorded meanwhile is acted on. Output that cannot be kept
// (the capture cannot grow) is read on into a sink, so the child never
// blocks on a full pipe.
//
// The run ends when the child has exited, after the pipe has given what was
// queued at that moment: a process the child left behind with the pipe open
// can neither hold the run nor be captured without end. The exit is seen on
// a pidfd, or, where the kernel has none, on SIGCHLD (and a check at least
// every half second).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string_view>
#include <vector>

#include "process/capture_buffer.h"
#include "process/signals.h"

// Told how a run goes, from the wait loop.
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
  // The child has been reaped; signals are still the run's. A wait here
  // (a frozen screen) ends in the run's own answer to what came meanwhile.
  virtual void finished() {}
};

class ChildWatch {
 public:
  // `fd` is the non-blocking read end of the child's output, or -1;
  // `pidFd` a pidfd of the child, or -1. Neither is owned. With no buffer
  // the output is read and dropped.
  ChildWatch(pid_t pid, int fd, int pidFd, CaptureBuffer* out, RunObserver* observer,
             SignalInbox& inbox);

  void run();
  void actAfterReaping(const std::vector<int>& signals);
  // The first signal passed on to the child, or 0.
  int forwarded() const { return forwarded_; }
  // The errno of the first failure to read or keep the output, or 0.
  int outputError() const { return outputError_; }

 private:
  void waitOnce(bool* woken);
  void readOnce();
  void outputFailed(int err);
  bool exitedByNow() const;
  void noteExit();
  std::string_view captured() const;
  void toGroup(int sig) const;
  void act(int sig);
  void pause(int sig);
  void resume();

  pid_t pid_;
  int fd_;
  int pidFd_;
  CaptureBuffer* out_;
  RunObserver* observer_;
  SignalInbox& inbox_;
  bool keeping_;
  int outputError_ = 0;
  bool exited_ = false;
  bool reaped_ = false;
  bool groupStopped_ = false;
  int forwarded_ = 0;
  // Bytes still to take once the child has exited.
  std::size_t left_ = 0;
};

// A descriptor that becomes readable when the child exits, or -1 where the
// kernel has none.
int openPidFd(pid_t pid);
