// Switches terminal echo off for as long as it lives, when standard input is
// a terminal; otherwise does nothing. ECHONL stays on, so the line break
// that ends the hidden answer is still echoed by the terminal itself.
//
// The saved settings come back on every way out: the destructor, and
// SIGINT, SIGTERM, SIGHUP or SIGQUIT arriving while echo is off (restored,
// then the signal is raised again with its default action).
// One guard at a time per process.
#pragma once

#include <termios.h>

#include <csignal>

class EchoOff {
 public:
  EchoOff();
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

  bool active_ = false;
  struct sigaction previous_[4] = {};
  bool installed_[4] = {};
};
