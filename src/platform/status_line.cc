// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/status_line.h"

#include <cstdio>

#include "platform/output.h"
#include "platform/text.h"

namespace {

constexpr auto kFirstDraw = std::chrono::seconds(3);
constexpr auto kRedraw = std::chrono::seconds(1);
// Only the start of a long line can be seen; the rest is never looked at.
// Far more than any terminal's width.
constexpr std::size_t kLineBytes = std::size_t{16} * 1024;
constexpr std::size_t kMaxColumns = 1024;
constexpr std::string_view kSeparator = " \xc2\xb7 ";

std::string formatElapsed(std::chrono::seconds elapsed) {
  const long long total = elapsed.count();
  char buf[32];
  if (total >= 3600)
    (void)std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  else
    (void)std::snprintf(buf, sizeof buf, "%lld:%02lld", total / 60, total % 60);
  return buf;
}

std::string formatBytes(std::size_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  char buf[32];
  (void)std::snprintf(buf, sizeof buf, "%.1f %s", value, units[unit]);
  return buf;
}

}  // namespace

std::string_view latestLine(std::string_view captured) {
  // A line that starts further back is not shown at all.
  constexpr std::size_t kLookBack = std::size_t{1024} * 1024;
  const std::size_t floor = captured.size() > kLookBack ? captured.size() - kLookBack : 0;
  const std::size_t end = captured.rfind('\n');
  if (end == std::string_view::npos || end < floor || end == 0) return {};
  const std::size_t before = captured.rfind('\n', end - 1);
  if (before == std::string_view::npos && floor > 0) return {};
  if (before != std::string_view::npos && before < floor) return {};
  std::string_view line = captured.substr(0, end);
  if (before != std::string_view::npos) line.remove_prefix(before + 1);
  // CR LF ends a line; any other CR starts the line anew, as on a terminal.
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (const std::size_t cr = line.rfind('\r'); cr != std::string_view::npos) line.remove_prefix(cr + 1);
  return line;
}

namespace {

// Appends the printable characters of `text` while they fit in `*room`
// columns; control bytes and invalid UTF-8 are left out.
void appendFitting(std::string& out, std::string_view text, std::size_t* room) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = utf8SequenceAt(text, i);
    if (len == 0) {
      ++i;
      continue;
    }
    const char32_t c = decodeUtf8(text, i, len);
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      i += len;
      continue;
    }
    const auto width = static_cast<std::size_t>(columnsOf(c));
    if (width > *room) {
      *room = 0;
      return;
    }
    out.append(text.substr(i, len));
    *room -= width;
    i += len;
  }
}

}  // namespace

int columnsOf(char32_t c) {
  struct Range {
    char32_t first;
    char32_t last;
  };
  static constexpr Range kWide[] = {
      {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
      {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
      {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
      {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
      {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
      {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
      {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
      {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
      {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
      {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
      {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
      {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x18CFF},
      {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E},
      {0x1F191, 0x1F19A}, {0x1F200, 0x1F2FF}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
      {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD},
      {0x30000, 0x3FFFD},
  };
  for (const Range& r : kWide) {
    if (c < r.first) return 1;
    if (c <= r.last) return 2;
  }
  return 1;
}

std::string statusText(std::string_view label, std::chrono::seconds elapsed, std::size_t bytes,
                       std::string_view latestLine, const Masker& masker, std::size_t columns) {
  // Masked before anything is stripped or cut: set -v prints the password
  // raw, control bytes and all, and a form that runs past the cut is
  // masked whole.
  const std::string line = masker.mask(latestLine, kLineBytes);
  const std::string head = std::string(label) + std::string(kSeparator) + formatElapsed(elapsed) +
                           std::string(kSeparator) + formatBytes(bytes);
  // The last column stays free, or some terminals wrap.
  std::size_t room = std::min(columns, kMaxColumns);
  room = room > 0 ? room - 1 : 0;
  std::string out;
  appendFitting(out, head, &room);
  if (!line.empty() && room > 0) {
    appendFitting(out, kSeparator, &room);
    appendFitting(out, line, &room);
  }
  return out;
}

StatusLine::StatusLine(std::string label, const Masker& masker)
    : label_(std::move(label)), masker_(masker), terminal_(OperatorTerminal::open()), start_(Clock::now()) {
  // Keys typed during the run would land beside the line and reach the
  // shell afterwards; the keyboard's signals still work.
  if (terminal_.valid()) quiet_.emplace(terminal_.fd(), ECHO | ECHONL, 0);
}

StatusLine::~StatusLine() {
  eraseTransient();
  if (quiet_) quiet_->discardInput();
}

std::chrono::milliseconds StatusLine::progress(std::string_view captured) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  if (!enabled()) return milliseconds(-1);
  const Clock::time_point now = Clock::now();
  const Clock::time_point due = drawn_ ? lastDraw_ + kRedraw : start_ + kFirstDraw;
  if (now < due && !redrawNow_) return duration_cast<milliseconds>(due - now) + milliseconds(1);
  redrawNow_ = false;
  draw(now, captured);
  return duration_cast<milliseconds>(kRedraw);
}

void StatusLine::pausing() {
  eraseTransient();
  if (quiet_) quiet_->putBack();
}

void StatusLine::resumed() {
  if (quiet_) quiet_->changeAgain();
  redrawNow_ = drawn_;
}

void StatusLine::resized() { redrawNow_ = drawn_; }

void StatusLine::draw(Clock::time_point now, std::string_view captured) {
  // In the background the screen is someone else's.
  if (!terminal_.foreground()) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - start_);
  showTransient(terminal_.fd(), statusText(label_, elapsed, captured.size(), latestLine(captured),
                                           masker_, terminal_.columns()));
  drawn_ = true;
  lastDraw_ = now;
}
