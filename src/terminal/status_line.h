// SPDX-License-Identifier: GPL-3.0-or-later
// A one-line sign of life for a long-running child, drawn on the terminal
// the operator watches (terminal.h), while the process is its foreground
// job:
//
//   LABEL · 12:47 · 38.2 MiB · latest complete output line
//
// Nothing is drawn until the child has run for 3 s, then it is redrawn
// about once a second, and at once after a resize or a continue; the clock
// goes on while the child is silent or has closed its output, and stands
// still while the run is stopped (Ctrl-Z). Nothing is
// drawn while standard output is a pipe still holding bytes its reader has
// not taken. The latest line is masked first, then stripped of escape
// sequences, control bytes and invalid UTF-8 (a tab is spaces to the next
// multiple of 8 of its columns), then cut to fit the terminal's width.
// While it lives, the terminal does not echo typed keys; what was typed is
// dropped at the end, and the terminal's modes come back as found. The
// line is erased before any other output, and once the child has ended
// (finished()), so the screen ends as it would have without it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "terminal/masker.h"
#include "process/process.h"
#include "terminal/terminal.h"

class StatusLine : public RunObserver {
 public:
  StatusLine(std::string label, const Masker& masker);
  ~StatusLine() override;
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  // Whether anything will ever be drawn.
  bool enabled() const { return terminal_.valid(); }

  std::chrono::milliseconds progress(std::string_view captured) override;
  void pausing() override;
  void resumed() override;
  void resized() override;
  void finished() override;

 private:
  using Clock = std::chrono::steady_clock;
  void draw(Clock::time_point now, std::string_view captured);

  std::string label_;
  const Masker& masker_;
  OperatorTerminal terminal_;
  std::optional<TerminalModes> quiet_;
  // Moved on by the time spent stopped, so the clock shows running time.
  Clock::time_point start_;
  Clock::time_point lastDraw_{};
  std::optional<Clock::time_point> pausedAt_;
  bool drawn_ = false;
  // A resize or a continue: the next progress() draws at once.
  bool redrawNow_ = false;
};

// The text of a status line, cut to fit `columns`. Pure.
std::string statusText(std::string_view label, std::chrono::seconds elapsed, std::size_t bytes,
                       std::string_view latestLine, const Masker& masker, std::size_t columns);

// What a terminal would show of the latest complete line of `captured`:
// the text after its last CR. Empty when there is none near the end.
std::string_view latestLine(std::string_view captured);
