// SPDX-License-Identifier: GPL-3.0-or-later
// Everything the program says goes to standard output through here.
// Writes are unbuffered, so nothing is pending when standard input is read
// or a child is started.
#pragma once

#include <string>
#include <string_view>

void writeOut(std::string_view text);

// The text and its line break in one write.
inline void writeLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  writeOut(line);
}
