// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/output.h"

#include <unistd.h>

#include <cerrno>

#include "base/io.h"
#include "base/sys.h"
#include "process/signals.h"
#include "terminal/terminal.h"

namespace {

// Erases the line's row, then from its second column to the end of the
// screen: also the rows a narrowed terminal wrapped the line onto. Not
// from the top left corner, which tmux takes for a clear of the screen
// and copies into its history first.
constexpr std::string_view kErase = "\r\x1b[K\x1b[C\x1b[J\r";

struct Transient {
  int fd = -1;
  // Bytes of a draw the terminal did not take yet.
  std::string pending;
};
Transient gTransient;

// Writes what the terminal takes without waiting; returns false when some
// is left or the terminal is gone.
bool writeNow(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = retryOnEintr([&] { return sys().write(gTransient.fd, bytes.data(), bytes.size()); });
    if (n < 0 && errno != EAGAIN) {
      // The terminal is gone; nothing it was sent stays on any screen.
      (void)disarmStopErase();
      gTransient = {};
      return false;
    }
    if (n <= 0) {
      gTransient.pending.assign(bytes);
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  gTransient.pending.clear();
  return true;
}

}  // namespace

void writeOut(std::string_view text) {
  eraseTransient();
  // A closed or broken stdout leaves nobody to tell; the run goes on.
  (void)writeAll(STDOUT_FILENO, text);
}

void writeOut(std::span<iovec> pieces) {
  eraseTransient();
  (void)writeAll(STDOUT_FILENO, pieces);
}

void showTransient(int fd, std::string_view text) {
  if (gTransient.fd >= 0 && gTransient.fd != fd) eraseTransient();
  const TerminalSignalHeld held;
  // Half an erase a stop wrote is finished before anything else.
  std::string draw(kErase.substr(disarmStopErase()));
  if (draw.size() == kErase.size()) draw.clear();
  gTransient.fd = fd;
  if (!gTransient.pending.empty() && !writeNow(std::string(gTransient.pending))) return;
  // Autowrap off while drawing: a draw that races a narrowing stays on its
  // row instead of wrapping, so the CR still finds the line's start.
  draw += kErase;
  draw += "\x1b[?7l";
  draw += text;
  draw += "\x1b[?7h\r";
  // Half a draw is finished later; a whole one not taken is dropped. Only
  // a line drawn whole is erased by a stop's handler: the rest of half a
  // draw is not its to write.
  const std::size_t before = draw.size();
  if (writeNow(draw))
    armStopErase(fd, kErase);
  else if (gTransient.pending.size() == before)
    gTransient.pending.clear();
}

void eraseTransient() {
  if (gTransient.fd < 0) return;
  const TerminalSignalHeld held;
  // What a stop's handler wrote of the erase is not written again.
  std::string rest = std::move(gTransient.pending);
  rest += kErase.substr(disarmStopErase());
  if (!rest.empty()) (void)writeAll(gTransient.fd, rest);
  gTransient = {};
}

void leaveTransient() {
  (void)disarmStopErase();
  gTransient = {};
}
