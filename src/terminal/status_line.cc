// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/status_line.h"

#include <algorithm>
#include <cstdio>

#include "terminal/output.h"
#include "base/text.h"

namespace {

constexpr auto kFirstDraw = std::chrono::seconds(3);
constexpr auto kRedraw = std::chrono::seconds(1);
// How soon to look again while standard output's reader lags.
constexpr auto kLagCheck = std::chrono::milliseconds(100);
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

// Escape sequences as a terminal takes them (ECMA-48): a CSI runs to its
// final byte, a control string (OSC, DCS, SOS, PM, APC) to ST or, for an
// OSC, to BEL; any other escape is ESC, its intermediate bytes and one
// final byte. CAN and SUB cut a sequence short, and an ESC in it starts
// the next one; so does a byte past ASCII after a plain ESC. Each returns
// where the sequence ends, or the text's end when it does not end there.
bool cutsSequence(unsigned char c) { return c == 0x18 || c == 0x1A; }

std::size_t csiEnd(std::string_view text, std::size_t i) {
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0x1B) return i;
    if (cutsSequence(c) || (c >= 0x40 && c <= 0x7E)) return i + 1;
  }
  return i;
}

std::size_t controlStringEnd(std::string_view text, std::size_t i, bool bellEnds) {
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (cutsSequence(c) || (bellEnds && c == 0x07)) return i + 1;
    if (c != 0x1B) continue;
    const bool st = i + 1 < text.size() && text[i + 1] == '\\';
    return st ? i + 2 : i;
  }
  return i;
}

std::size_t plainEscapeEnd(std::string_view text, std::size_t i) {
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0x1B || c >= 0x80) return i;
    if (cutsSequence(c) || (c >= 0x30 && c <= 0x7E)) return i + 1;
  }
  return i;
}

// `pos` is an ESC.
std::size_t escapeEnd(std::string_view text, std::size_t pos) {
  const std::size_t kind = pos + 1;
  if (kind >= text.size()) return kind;
  switch (text[kind]) {
    case '[':
      return csiEnd(text, kind + 1);
    case ']':
      return controlStringEnd(text, kind + 1, true);
    case 'P':
    case 'X':
    case '^':
    case '_':
      return controlStringEnd(text, kind + 1, false);
    default:
      return plainEscapeEnd(text, kind);
  }
}

constexpr std::size_t kTabStop = 8;

// Appends the printable characters of `text` while they fit in `*room`
// columns; control bytes, whole escape sequences, what a terminal does not
// draw and invalid UTF-8 are left out. A tab is the spaces up to the next
// multiple of 8 columns of `text`'s own.
void appendFitting(std::string& out, std::string_view text, std::size_t* room) {
  std::size_t column = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\x1b') {
      i = escapeEnd(text, i);
      continue;
    }
    if (text[i] == '\t') {
      const std::size_t spaces = kTabStop - column % kTabStop;
      const std::size_t fit = std::min(spaces, *room);
      out.append(fit, ' ');
      *room -= fit;
      if (fit < spaces) return;
      column += spaces;
      ++i;
      continue;
    }
    const std::size_t len = utf8SequenceAt(text, i);
    if (len == 0) {
      ++i;
      continue;
    }
    const char32_t c = decodeUtf8(text, i, len);
    const int columns = columnsOf(c);
    if (columns < 0 || c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      i += len;
      continue;
    }
    const auto width = static_cast<std::size_t>(columns);
    if (width > *room) {
      *room = 0;
      return;
    }
    out.append(text.substr(i, len));
    *room -= width;
    column += width;
    i += len;
  }
}

}  // namespace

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
  // A line drawn now would be written over by what the reader still owes
  // the screen, and a piece of it would stay.
  if (!terminal_.outputTaken()) return kLagCheck;
  redrawNow_ = false;
  draw(now, captured);
  return duration_cast<milliseconds>(kRedraw);
}

void StatusLine::pausing() {
  // Stopped from the background (with `bg` after an outside stop), the
  // screen is the shell's: nothing is written to it.
  if (terminal_.foreground())
    eraseTransient();
  else
    leaveTransient();
  if (quiet_) quiet_->putBack();
  pausedAt_ = Clock::now();
}

void StatusLine::resumed() {
  if (quiet_) quiet_->changeAgain();
  if (pausedAt_) {
    const Clock::duration stopped = Clock::now() - *pausedAt_;
    start_ += stopped;
    lastDraw_ += stopped;
    pausedAt_.reset();
  }
  redrawNow_ = drawn_;
}

void StatusLine::resized() { redrawNow_ = drawn_; }

// Erased before the run stops taking signals: a Ctrl-C or Ctrl-Z while a
// frozen screen (Ctrl-S) holds the erase up is the run's, and is answered
// on a clean screen.
void StatusLine::finished() { eraseTransient(); }

void StatusLine::draw(Clock::time_point now, std::string_view captured) {
  // In the background the screen is someone else's.
  if (!terminal_.foreground()) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - start_);
  showTransient(terminal_.fd(), statusText(label_, elapsed, captured.size(), latestLine(captured),
                                           masker_, terminal_.columns()));
  drawn_ = true;
  lastDraw_ = now;
}
