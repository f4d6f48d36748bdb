// SPDX-License-Identifier: GPL-3.0-or-later
// A one-line sign of life for a long-running child, drawn on standard output
// only when it is a terminal whose TERM is set and is not "dumb":
//
//   LABEL · 12:47 · 38.2 MiB · latest complete output line
//
// Nothing is drawn until the child has run for 3 s, then it is redrawn
// about once a second. The latest line is masked first, then stripped of
// control bytes and invalid UTF-8, then cut to fit the terminal's width. It
// is drawn as CR, text, erase-to-end-of-line, and erased when the guard goes
// away, so the screen ends as it would have without it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/masker.h"

class StatusLine {
 public:
  StatusLine(std::string label, const Masker& masker);
  ~StatusLine();
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  // Whether anything will ever be drawn.
  bool enabled() const { return enabled_; }
  // Draws if one is due, given all the child has written so far. Returns
  // how long until the next one is due.
  std::chrono::milliseconds update(std::string_view captured);

 private:
  using Clock = std::chrono::steady_clock;

  std::string label_;
  const Masker& masker_;
  bool enabled_;
  Clock::time_point start_;
  Clock::time_point lastDraw_{};
  bool drawn_ = false;
};

// The text of a status line, cut to fit `columns`. Pure.
std::string statusText(std::string_view label, std::chrono::seconds elapsed, std::size_t bytes,
                       std::string_view latestLine, const Masker& masker, std::size_t columns);

// Display width of one code point: 2 for East Asian wide and emoji, else 1.
int columnsOf(char32_t c);
