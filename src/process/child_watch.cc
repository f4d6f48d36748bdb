// SPDX-License-Identifier: GPL-3.0-or-later
#include "process/child_watch.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <ctime>

#include "base/io.h"
#include "base/sys.h"
#include "process/spawn.h"

namespace {

// A read takes at most what a full pipe holds.
constexpr auto kReadChunk = static_cast<std::size_t>(kPipeSize);
// Without a pidfd the exit is seen on SIGCHLD; this bounds a wait should
// that never come.
constexpr int kExitCheckMs = 500;

// Where output goes that is not kept. One run at a time; its pages cost
// nothing until a capture fails.
std::array<char, std::size_t{64} * 1024> gSink;

}  // namespace

ChildWatch::ChildWatch(pid_t pid, int fd, int pidFd, CaptureBuffer* out, RunObserver* observer,
                       SignalInbox& inbox)
    : pid_(pid), fd_(fd), pidFd_(pidFd), out_(out), observer_(observer), inbox_(inbox),
      keeping_(out != nullptr) {}

void ChildWatch::run() {
  // Taken at once: what came before the spawn.
  bool woken = true;
  while (true) {
    if (woken) {
      for (int sig : inbox_.take()) act(sig);
    }
    if (pidFd_ < 0 && !exited_ && exitedByNow()) noteExit();
    if (exited_ && (fd_ < 0 || left_ == 0)) return;
    woken = false;
    waitOnce(&woken);
  }
}

// Acts on what came after the child was reaped: it cannot be passed on.
void ChildWatch::actAfterReaping(const std::vector<int>& signals) {
  reaped_ = true;
  for (int sig : signals) act(sig);
}

void ChildWatch::waitOnce(bool* woken) {
  const std::chrono::milliseconds limit =
      observer_ != nullptr ? observer_->progress(captured()) : std::chrono::milliseconds(-1);
  int timeout = static_cast<int>(limit.count());
  if (pidFd_ < 0 && (timeout < 0 || timeout > kExitCheckMs)) timeout = kExitCheckMs;
  pollfd p[3] = {{inbox_.wakeFd(), POLLIN, 0}, {pidFd_, POLLIN, 0}, {fd_, POLLIN, 0}};
  if (sys().poll(p, 3, timeout) < 0) {
    // The inbox is looked at all the same. A poll that keeps failing
    // (ENOMEM) must not spin, and cannot say when the child exits.
    *woken = true;
    if (errno != EINTR) {
      const timespec pause{0, 50'000'000};
      (void)::nanosleep(&pause, nullptr);
      if (!exited_ && exitedByNow()) noteExit();
    }
    return;
  }
  *woken = (p[0].revents & POLLIN) != 0;
  if ((p[1].revents & POLLIN) != 0 && !exited_) noteExit();
  if ((p[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) readOnce();
}

// One read(2). At EOF the pipe is done with, but the run goes on until
// the child exits.
void ChildWatch::readOnce() {
  std::size_t want = kReadChunk;
  if (keeping_) want = std::clamp(out_->size(), kFirstCaptureSize, kReadChunk);
  // Once the child has gone, no room is asked for beyond what is queued.
  if (exited_) want = std::min(want, left_);
  char* to = nullptr;
  if (keeping_ && (to = out_->spare(want)) == nullptr) outputFailed(errno);
  if (!keeping_) {
    to = gSink.data();
    want = std::min(want, gSink.size());
  }
  const ssize_t n = retryOnEintr([&] { return sys().read(fd_, to, want); });
  if (n < 0 && errno == EAGAIN) return;
  if (n <= 0) {
    // A pipe that cannot be read is let go; the child is still watched.
    if (n < 0) outputFailed(errno);
    fd_ = -1;
    return;
  }
  if (exited_) left_ -= static_cast<std::size_t>(n);
  if (keeping_) out_->commit(static_cast<std::size_t>(n));
}

// What was kept stays; the rest goes to the sink.
void ChildWatch::outputFailed(int err) {
  if (outputError_ == 0) outputError_ = err;
  if (keeping_) out_->markCut();
  keeping_ = false;
}

bool ChildWatch::exitedByNow() const {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid_;
}

void ChildWatch::noteExit() {
  exited_ = true;
  int queued = 0;
  if (fd_ >= 0 && sys().bytesQueued(fd_, &queued) == 0) left_ = static_cast<std::size_t>(queued);
}

std::string_view ChildWatch::captured() const { return out_ != nullptr ? out_->view() : std::string_view{}; }

// Until it is reaped the child's group cannot be another's, even once
// the child has exited: its pid stays taken.
void ChildWatch::toGroup(int sig) const {
  if (!reaped_) (void)sys().kill(-pid_, sig);
}

void ChildWatch::act(int sig) {
  if (sig == SIGCONT) {
    resume();
  } else if (sig == SIGWINCH) {
    if (observer_ != nullptr) observer_->resized();
  } else if (isStopSignal(sig)) {
    pause(sig);
  } else if (isEndingSignal(sig)) {
    // A bash script killed alone leaves its current command running, so
    // the whole group gets it; the run then ends as a failure. A group
    // that someone else stopped only takes it once continued.
    toGroup(sig);
    toGroup(SIGCONT);
    if (forwarded_ == 0) forwarded_ = sig;
  }
}

// Ctrl-Z: the child's group stops first (SIGSTOP, which a script cannot
// ignore), the terminal is left as the operator had it, then this
// process stops. Continued, all goes on where it was.
void ChildWatch::pause(int sig) {
  toGroup(SIGSTOP);
  groupStopped_ = !reaped_;
  if (observer_ != nullptr) observer_->pausing();
  stopAsDefault(sig);
  resume();
}

void ChildWatch::resume() {
  if (groupStopped_) toGroup(SIGCONT);
  groupStopped_ = false;
  if (observer_ != nullptr) observer_->resumed();
}

int openPidFd(pid_t pid) { return sys().pidfdOpen(pid); }
