// SPDX-License-Identifier: GPL-3.0-or-later
#include "process/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>

#include "base/sys.h"

namespace {

// Every catchable signal whose default action ends the process; real-time
// signals are added at run time. SIGPIPE is ignored instead.
constexpr int kEnding[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,
                           SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGALRM,   SIGTERM, SIGSTKFLT,
                           SIGXCPU, SIGXFSZ,   SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
// Raised by the process's own faults; those are never held back.
constexpr int kFaults[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};
constexpr int kStops[] = {SIGTSTP, SIGTTIN, SIGTTOU};
// Recorded while a child runs; otherwise they change nothing.
constexpr int kNotices[] = {SIGCONT, SIGWINCH, SIGCHLD};

// Read by the handler, so plain globals.
volatile sig_atomic_t gRecording = 0;
std::array<volatile sig_atomic_t, NSIG> gPending{};
volatile sig_atomic_t gWakeWrite = -1;

struct TerminalSlot {
  volatile sig_atomic_t active = 0;
  int fd = -1;
  struct termios saved {};
  struct termios changed {};
};
TerminalSlot gTerminal;

template <typename List>
bool listed(const List& list, int sig) {
  return std::find(std::begin(list), std::end(list), sig) != std::end(list);
}

bool isOwnFault(int sig, const siginfo_t* info) {
  // A positive si_code comes from the kernel (a bad access, a division by
  // zero); abort() raises SIGABRT at itself.
  return listed(kFaults, sig) &&
         (info == nullptr || info->si_code > 0 || info->si_pid == ::getpid());
}

// The erase a stop writes from the handler (armStopErase).
struct EraseSlot {
  volatile sig_atomic_t armed = 0;
  int fd = -1;
  const char* bytes = nullptr;
  std::size_t length = 0;
  volatile sig_atomic_t written = 0;
};
EraseSlot gErase;

// A terminal that is not the controlling one (ENOTTY) has no job control
// for this process: it is ours to write and its modes ours to put back.
bool inForeground(int fd) {
  const pid_t owner = ::tcgetpgrp(fd);
  return owner == ::getpgrp() || (owner < 0 && errno == ENOTTY);
}

bool terminalInForeground() { return gTerminal.active != 0 && inForeground(gTerminal.fd); }

// Only in the foreground: in the background the terminal's modes are the
// foreground job's business. SIGTTOU is blocked while a handler runs, so
// the call cannot stop the process.
void setRegisteredModes(const struct termios& modes) {
  if (!terminalInForeground()) return;
  while (::tcsetattr(gTerminal.fd, TCSANOW, &modes) != 0 && errno == EINTR) {
  }
}

void onSignal(int sig, siginfo_t* info, void* /*context*/);

struct sigaction ourAction() {
  struct sigaction action {};
  action.sa_sigaction = onSignal;
  // SA_RESTART: a read or write the signal interrupted goes on after a stop.
  action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
  sigemptyset(&action.sa_mask);
  for (int sig : kEnding) sigaddset(&action.sa_mask, sig);
  for (int sig : kStops) sigaddset(&action.sa_mask, sig);
  for (int sig : kNotices) sigaddset(&action.sa_mask, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&action.sa_mask, sig);
  return action;
}

// Raises `sig` with its default action, unblocked even inside its own
// handler, then puts back the disposition it had. Returns only after a stop
// (once continued) or for a signal whose default changes nothing.
void raiseAsDefault(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  struct sigaction mine {};
  ::sigaction(sig, &dfl, &mine);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  (void)::raise(sig);
  ::sigaction(sig, &mine, nullptr);
}

// The default action, with the terminal put back first.
void actAsDefault(int sig) {
  setRegisteredModes(gTerminal.saved);
  raiseAsDefault(sig);
  // Continued: the guard's modes again. A half-typed line was dropped by
  // the terminal on the stop, so it is typed anew.
  if (isStopSignal(sig)) setRegisteredModes(gTerminal.changed);
}

// A stop while a child runs: the line goes and the modes come back here,
// before the run loop wakes, while the terminal may still be ours. The
// job's leader may be a shell (`( velnar-installer; echo done )`) that
// stops at once and hands the terminal back to the operator's shell, which
// prints its report where the line is. One write that never waits: a
// terminal that takes none of it leaves the erase to the run loop.
void leaveTerminalOnStop() {
  if (gErase.armed != 0) {
    gErase.armed = 0;
    if (inForeground(gErase.fd)) {
      const ssize_t n = ::write(gErase.fd, gErase.bytes, gErase.length);
      gErase.written = n > 0 ? static_cast<sig_atomic_t>(n) : 0;
    }
  }
  setRegisteredModes(gTerminal.saved);
}

void onSignal(int sig, siginfo_t* info, void* /*context*/) {
  const int savedErrno = errno;
  if (gRecording != 0 && !isOwnFault(sig, info)) {
    if (isStopSignal(sig)) leaveTerminalOnStop();
    gPending[static_cast<std::size_t>(sig)] = 1;
    const char byte = 0;
    // A full pipe already wakes the reader.
    if (::write(gWakeWrite, &byte, 1) < 0) {
    }
  } else if (isEndingSignal(sig) || isStopSignal(sig)) {
    actAsDefault(sig);
  }
  errno = savedErrno;
}

void installOnce(int sig) {
  struct sigaction old {};
  if (::sigaction(sig, nullptr, &old) != 0) return;
  // Ignored by whoever started us, or already caught by someone else.
  const bool dflt = (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_DFL;
  if (!dflt) return;
  const struct sigaction action = ourAction();
  (void)::sigaction(sig, &action, nullptr);
}

void installHandlers() {
  static const bool installed = [] {
    for (int sig : kEnding) installOnce(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) installOnce(sig);
    for (int sig : kStops) installOnce(sig);
    for (int sig : kNotices) installOnce(sig);
    return true;
  }();
  (void)installed;
}

void drain(int fd) {
  char buf[64];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

std::vector<int> takePending() {
  std::vector<int> taken;
  auto takeOne = [&](int sig) {
    if (gPending[static_cast<std::size_t>(sig)] == 0) return;
    gPending[static_cast<std::size_t>(sig)] = 0;
    taken.push_back(sig);
  };
  // A continue first: a stop or an end that came with it then acts on a
  // running group.
  takeOne(SIGCONT);
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGCONT) takeOne(sig);
  return taken;
}

}  // namespace

bool isEndingSignal(int sig) {
  return listed(kEnding, sig) || (sig >= SIGRTMIN && sig <= SIGRTMAX);
}

bool isStopSignal(int sig) { return listed(kStops, sig); }

void setUpSignals() {
  // A reader of standard output that goes away must not stop a run
  // half-way; an ignored SIGCHLD would leave no child to wait for.
  (void)::signal(SIGPIPE, SIG_IGN);
  (void)::signal(SIGCHLD, SIG_DFL);
  installHandlers();
}

void stopAsDefault(int sig) { raiseAsDefault(sig); }

SignalInbox::SignalInbox() {
  installHandlers();
  int fds[2];
  if (sys().pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead_.reset(fds[0]);
    wakeWrite_.reset(fds[1]);
  } else {
    error_ = errno;
  }
  gWakeWrite = wakeWrite_.get();
  for (auto& pending : gPending) pending = 0;
  // The handler must see the pipe and the cleared record before it sees
  // that it records.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gRecording = 1;
}

SignalInbox::~SignalInbox() {
  if (!open_) return;
  // Raised again with nobody recording: each acts as it would have.
  for (int sig : close()) {
    if (isEndingSignal(sig) || isStopSignal(sig)) (void)::raise(sig);
  }
}

std::vector<int> SignalInbox::take() {
  drain(wakeRead_.get());
  return takePending();
}

std::vector<int> SignalInbox::close() {
  // Blocked, no handler can be half-way between seeing gRecording and
  // recording; one that comes later acts as the default.
  const struct sigaction all = ourAction();
  sigset_t old;
  ::sigprocmask(SIG_BLOCK, &all.sa_mask, &old);
  gRecording = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  open_ = false;
  std::vector<int> taken = takePending();
  gWakeWrite = -1;
  wakeRead_.reset();
  wakeWrite_.reset();
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  return taken;
}

void registerTerminalModes(int fd, const struct termios* saved, const struct termios* changed) {
  gTerminal.active = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gTerminal.fd = fd;
  gTerminal.saved = *saved;
  gTerminal.changed = *changed;
  // Whole before the handler may use it.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gTerminal.active = 1;
}

void unregisterTerminalModes() { gTerminal.active = 0; }

void armStopErase(int fd, std::string_view bytes) {
  gErase.armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gErase.fd = fd;
  gErase.bytes = bytes.data();
  gErase.length = bytes.size();
  gErase.written = 0;
  // Whole before the handler may use it.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gErase.armed = 1;
}

std::size_t disarmStopErase() {
  gErase.armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const auto written = static_cast<std::size_t>(gErase.written);
  gErase.written = 0;
  return written;
}
