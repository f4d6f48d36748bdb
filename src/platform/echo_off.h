// SPDX-License-Identifier: GPL-3.0-or-later
// Switches terminal echo off for as long as it lives, when standard input is
// a terminal; otherwise does nothing. ECHONL stays on, so the line break
// that ends the hidden answer is still echoed by the terminal itself.
//
// The saved settings come back on every way out: the destructor, and any
// signal whose default action ends the process (restored, then the signal
// is raised again with that action). A stop (Ctrl-Z, or a read from the
// background) restores them too; on resuming, echo goes off again.
// One guard at a time per process.
#pragma once

#include <termios.h>

#include <csignal>
#include <vector>

class EchoOff {
 public:
  EchoOff();
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  struct Saved {
    int signal;
    struct sigaction action;
  };

  bool active_ = false;
  std::vector<Saved> previous_;
};
