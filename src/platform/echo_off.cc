#include "platform/echo_off.h"

#include <unistd.h>

#include <cerrno>

namespace {

// Read by the signal handler, so plain globals set before it is installed.
struct termios gSaved;
volatile sig_atomic_t gRestoreOnSignal = 0;

void restoreTerminal() {
  while (::tcsetattr(STDIN_FILENO, TCSANOW, &gSaved) != 0 && errno == EINTR) {
  }
}

void onSignal(int sig) {
  const int savedErrno = errno;
  // Restore before re-raising, or the shell is left without echo.
  if (gRestoreOnSignal != 0) restoreTerminal();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  // The signal is blocked while its handler runs; it lands on return.
  (void)::raise(sig);
  errno = savedErrno;
}

}  // namespace

EchoOff::EchoOff() {
  if (::isatty(STDIN_FILENO) == 0 || ::tcgetattr(STDIN_FILENO, &gSaved) != 0) return;

  struct sigaction handler {};
  handler.sa_handler = onSignal;
  sigemptyset(&handler.sa_mask);
  for (int sig : kSignals) sigaddset(&handler.sa_mask, sig);
  for (int i = 0; i < 4; ++i) {
    struct sigaction old {};
    if (::sigaction(kSignals[i], nullptr, &old) != 0) continue;
    // A signal the caller chose to ignore stays ignored.
    if (old.sa_handler == SIG_IGN) continue;
    if (::sigaction(kSignals[i], &handler, &previous_[i]) == 0) installed_[i] = true;
  }
  gRestoreOnSignal = 1;

  struct termios quiet = gSaved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  int rc;
  while ((rc = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet)) != 0 && errno == EINTR) {
  }
  active_ = rc == 0;
}

EchoOff::~EchoOff() {
  if (active_) restoreTerminal();
  gRestoreOnSignal = 0;
  for (int i = 0; i < 4; ++i) {
    if (installed_[i]) ::sigaction(kSignals[i], &previous_[i], nullptr);
  }
}
