// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>

#include "base/io.h"
#include "base/sys.h"
#include "process/signals.h"

namespace {

constexpr std::size_t kDefaultColumns = 80;

// Whether this process may change the terminal's modes and draw on it:
// it is the foreground job, or the terminal is not its controlling one
// (`setsid`, a tty handed over by a service manager), where no job control
// applies and ENOTTY says so. Another job owning the terminal is the only
// "no".
bool inForeground(int fd) {
  const pid_t owner = ::tcgetpgrp(fd);
  return owner == ::getpgrp() || (owner < 0 && errno == ENOTTY);
}

// A change made just as the job went to the background must not stop the
// process half-way.
void setModes(int fd, const struct termios& modes) {
  const TerminalSignalHeld held;
  (void)retryOnEintr([&] { return sys().tcsetattr(fd, TCSANOW, &modes); });
}

bool termWanted() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

}  // namespace

TerminalSignalHeld::TerminalSignalHeld() {
  sigset_t ttou;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::sigprocmask(SIG_BLOCK, &ttou, &old_);
}

TerminalSignalHeld::~TerminalSignalHeld() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

TerminalModes::TerminalModes(int fd, tcflag_t clear, tcflag_t set) : fd_(fd) {
  if (fd < 0 || ::isatty(fd) == 0 || ::tcgetattr(fd, &saved_) != 0) return;
  changed_ = saved_;
  changed_.c_lflag &= ~clear;
  changed_.c_lflag |= set;
  // Registered in the background too: brought to the foreground, the
  // process changes the modes then.
  registerTerminalModes(fd_, &saved_, &changed_);
  active_ = true;
  changeAgain();
}

TerminalModes::~TerminalModes() {
  if (!active_) return;
  putBack();
  unregisterTerminalModes();
}

void TerminalModes::putBack() {
  if (active_ && inForeground(fd_)) setModes(fd_, saved_);
}

void TerminalModes::changeAgain() {
  if (active_ && inForeground(fd_)) setModes(fd_, changed_);
}

void TerminalModes::discardInput() const {
  if (!active_ || !inForeground(fd_)) return;
  const TerminalSignalHeld held;
  (void)sys().tcflush(fd_, TCIFLUSH);
}

OperatorTerminal OperatorTerminal::open() {
  OperatorTerminal t;
  if (!termWanted() || screenReaderRunning()) return t;
  // A description of its own, so that O_NONBLOCK does not reach the
  // standard output others share.
  constexpr int kFlags = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  const char* path = ::isatty(STDOUT_FILENO) == 1 ? "/proc/self/fd/1" : "/dev/tty";
  t.fd_.reset(retryOnEintr([&] { return sys().open(path, kFlags, 0); }));
  if (t.fd_.valid() && ::isatty(t.fd_.get()) == 0) t.fd_.reset();
  struct stat out {};
  t.stdoutIsPipe_ = ::fstat(STDOUT_FILENO, &out) == 0 && S_ISFIFO(out.st_mode);
  return t;
}

bool OperatorTerminal::outputTaken() const {
  if (!stdoutIsPipe_) return true;
  // On Linux FIONREAD works on either end of a pipe.
  int queued = 0;
  return sys().bytesQueued(STDOUT_FILENO, &queued) != 0 || queued == 0;
}

bool OperatorTerminal::foreground() const { return valid() && inForeground(fd_.get()); }

std::size_t OperatorTerminal::columns() const {
  winsize size{};
  if (::ioctl(fd_.get(), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kDefaultColumns;
  return size.ws_col;
}

std::optional<ScreenSize> screenSize(int fd) {
  if (::isatty(fd) == 0) return std::nullopt;
  constexpr std::size_t kDefaultRows = 24;
  winsize size{};
  const bool known = ::ioctl(fd, TIOCGWINSZ, &size) == 0;
  return ScreenSize{known && size.ws_row != 0 ? size.ws_row : kDefaultRows,
                    known && size.ws_col != 0 ? size.ws_col : kDefaultColumns};
}

std::size_t rowsTaken(std::string_view text, std::size_t columns, std::size_t limit) {
  columns = std::max<std::size_t>(columns, 1);
  // The last line break ends the last row rather than starting one.
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::size_t rows = 0;
  while (rows < limit) {
    const std::size_t lineBreak = text.rfind('\n');
    const std::size_t start = lineBreak == std::string_view::npos ? 0 : lineBreak + 1;
    const std::size_t length = text.size() - start;
    rows += length == 0 ? 1 : (length + columns - 1) / columns;
    if (lineBreak == std::string_view::npos) break;
    text.remove_suffix(text.size() - lineBreak);
  }
  return std::min(rows, limit);
}

bool screenReaderRunning() { return ::access("/sys/accessibility/speakup", F_OK) == 0; }
