// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal: a guard over its local modes, and the terminal the operator
// watches, for a line that is shown only there.
#pragma once

#include <termios.h>
#include <unistd.h>

#include <csignal>

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/unique_fd.h"

// SIGTTOU held for as long as it lives, around a write to, a flush of or a
// change of the operator's terminal. From the background such a call then
// goes through instead of raising SIGTTOU, which the run loop would only
// record while the restarted call raised it again, for good.
class TerminalSignalHeld {
 public:
  TerminalSignalHeld();
  ~TerminalSignalHeld();
  TerminalSignalHeld(const TerminalSignalHeld&) = delete;
  TerminalSignalHeld& operator=(const TerminalSignalHeld&) = delete;

 private:
  sigset_t old_{};
};

// Clears and sets local-mode flags of the terminal on `fd` while it lives,
// if `fd` is a terminal; otherwise does nothing. Only the foreground job
// changes a terminal's modes, so in the background it waits until it is
// continued in the foreground; a terminal that is not the controlling one
// has no jobs, and its modes are changed at once. What was found comes back on every way
// out: the destructor, a signal that ends the process, a stop (changed
// again on continue). One guard at a time per process.
class TerminalModes {
 public:
  TerminalModes(int fd, tcflag_t clear, tcflag_t set);
  ~TerminalModes();
  TerminalModes(const TerminalModes&) = delete;
  TerminalModes& operator=(const TerminalModes&) = delete;

  bool active() const { return active_; }
  // For normal code that stops the process itself: what was found, now.
  void putBack();
  // After being continued; nothing when in the background.
  void changeAgain();
  // Drops what was typed and not yet read.
  void discardInput() const;

 private:
  int fd_;
  bool active_ = false;
  struct termios saved_ {};
  struct termios changed_ {};
};

// The terminal the operator watches: standard output when it is a terminal,
// else the controlling terminal (as under `| tee log`). Invalid when there
// is none, when TERM is unset or "dumb", and when a console screen reader
// runs, which would read every redraw aloud. Writes to it never wait.
class OperatorTerminal {
 public:
  static OperatorTerminal open();

  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  // Whether the process is the terminal's foreground job, or the terminal
  // is not its controlling one and so has no jobs.
  bool foreground() const;
  std::size_t columns() const;
  // False while standard output is a pipe that holds bytes its reader has
  // not taken (a lagging `| tee`): they will still reach this screen, from
  // the column the cursor is in, over a line drawn now.
  bool outputTaken() const;

 private:
  UniqueFd fd_;
  bool stdoutIsPipe_ = false;
};

// Switches echo off on standard input for as long as it lives, when that is
// a terminal. ECHONL stays on, so the line break that ends the hidden answer
// is still echoed by the terminal itself.
class EchoOff {
 public:
  EchoOff() : modes_(STDIN_FILENO, ECHO, ECHONL) {}

 private:
  TerminalModes modes_;
};

struct ScreenSize {
  std::size_t rows;
  std::size_t columns;
};
// The size of the terminal on `fd`; none when `fd` is not a terminal. A
// terminal that does not know its size counts as 24 by 80.
std::optional<ScreenSize> screenSize(int fd);

// The rows `text` fills on a screen `columns` wide, a line break ending
// each, counted from its end and no further than `limit`. A byte counts as
// a column: an estimate that errs towards more rows for UTF-8 and colours.
// Pure.
std::size_t rowsTaken(std::string_view text, std::size_t columns, std::size_t limit);

// Whether a speech screen reader is loaded.
bool screenReaderRunning();
