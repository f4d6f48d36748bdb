// SPDX-License-Identifier: GPL-3.0-or-later
// A run observer that sends the process SIGINT, as Ctrl-C would, the first
// time `ready` holds before one of the run loop's waits.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string_view>
#include <utility>

#include "process/child_watch.h"

class InterruptWhen : public RunObserver {
 public:
  explicit InterruptWhen(std::function<bool()> ready) : ready_(std::move(ready)) {}
  std::chrono::milliseconds progress(std::string_view) override {
    if (!sent_ && ready_()) {
      ::kill(::getpid(), SIGINT);
      sent_ = true;
    }
    return std::chrono::milliseconds(20);
  }

 private:
  std::function<bool()> ready_;
  bool sent_ = false;
};
