// SPDX-License-Identifier: GPL-3.0-or-later
// Everything the program says goes to standard output through here, and so
// does the one transient line (the status line), which may be shown on
// another descriptor of the same screen. Whatever is written here erases a
// transient line first, so no other byte can land beside or after it.
// Writes are unbuffered, so nothing is pending when standard input is read
// or a child is started.
#pragma once

#include <sys/uio.h>

#include <span>
#include <string>
#include <string_view>

void writeOut(std::string_view text);
// The pieces one after the other, gathered by the system; used up on the way.
void writeOut(std::span<iovec> pieces);

// The text and its line break in one write.
inline void writeLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  writeOut(line);
}

// Shows `text`, one line that fits the terminal, on the terminal `fd` in
// place of the transient line shown before; the cursor is left at the
// line's start, so a terminal that re-wraps it leaves it erasable. Never
// waits (`fd` is non-blocking): a draw that cannot be written at once is
// dropped, and the rest of one half written goes out first next time.
void showTransient(int fd, std::string_view text);
// Erases the transient line, waiting for the terminal if it must, also from
// the background. Nothing when none is shown.
void eraseTransient();
// Forgets the transient line without a byte written: another job owns the
// screen, and what it printed has taken the line's place.
void leaveTransient();
