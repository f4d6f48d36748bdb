// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/echo_off.h"

#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "platform/io.h"

namespace {

// Every catchable signal whose default action ends the process, and the
// three that stop it. Real-time signals are added at run time.
constexpr int kEnding[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS,
                           SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM,
                           SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,
                           SIGSYS};
constexpr int kStopping[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Read by the signal handler, so plain globals set before it is installed.
struct termios gSaved;
struct termios gQuiet;
volatile sig_atomic_t gActive = 0;
struct sigaction gHandler;

void setTerminal(const struct termios& t) {
  (void)retryOnEintr([&] { return ::tcsetattr(STDIN_FILENO, TCSANOW, &t); });
}

bool isStop(int sig) { return sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU; }

void onSignal(int sig) {
  const int savedErrno = errno;
  // Restore before the default action, or the shell is left without echo.
  if (gActive != 0) setTerminal(gSaved);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  // Unblocked, the raised signal takes effect here: the process ends, or
  // stops until SIGCONT and then carries on below.
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  (void)::raise(sig);
  if (isStop(sig)) {
    ::sigaction(sig, &gHandler, nullptr);
    // Resumed: hide the answer again. The terminal dropped the half-typed
    // line on the stop, so it is typed anew.
    if (gActive != 0) setTerminal(gQuiet);
  }
  errno = savedErrno;
}

std::vector<int> guardedSignals() {
  std::vector<int> signals(std::begin(kEnding), std::end(kEnding));
  signals.insert(signals.end(), std::begin(kStopping), std::end(kStopping));
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) signals.push_back(sig);
  return signals;
}

}  // namespace

EchoOff::EchoOff() {
  if (::isatty(STDIN_FILENO) == 0 || ::tcgetattr(STDIN_FILENO, &gSaved) != 0) return;
  gQuiet = gSaved;
  gQuiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  gQuiet.c_lflag |= ECHONL;

  const std::vector<int> signals = guardedSignals();
  gHandler = {};
  gHandler.sa_handler = onSignal;
  // SA_RESTART: the password read goes on after a stop and resume.
  gHandler.sa_flags = SA_RESTART;
  sigemptyset(&gHandler.sa_mask);
  for (int sig : signals) sigaddset(&gHandler.sa_mask, sig);
  for (int sig : signals) {
    Saved saved{sig, {}};
    // A signal the caller chose to ignore stays ignored.
    if (::sigaction(sig, nullptr, &saved.action) != 0 || saved.action.sa_handler == SIG_IGN)
      continue;
    if (::sigaction(sig, &gHandler, nullptr) == 0) previous_.push_back(saved);
  }
  gActive = 1;
  active_ = retryOnEintr([&] { return ::tcsetattr(STDIN_FILENO, TCSANOW, &gQuiet); }) == 0;
}

EchoOff::~EchoOff() {
  if (active_) setTerminal(gSaved);
  gActive = 0;
  for (const Saved& saved : previous_) ::sigaction(saved.signal, &saved.action, nullptr);
}
