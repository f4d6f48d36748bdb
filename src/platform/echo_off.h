// SPDX-License-Identifier: GPL-3.0-or-later
// Switches terminal echo off for as long as it lives, when standard input is
// a terminal; otherwise does nothing. ECHONL is on, so the line break that
// ends the hidden answer is still echoed by the terminal itself. The saved
// settings come back on every way out, signals and stops included
// (TerminalModes).
#pragma once

#include <termios.h>
#include <unistd.h>

#include "platform/terminal.h"

class EchoOff {
 public:
  EchoOff() : modes_(STDIN_FILENO, ECHO, ECHONL) {}

 private:
  TerminalModes modes_;
};
