// SPDX-License-Identifier: GPL-3.0-or-later
// Reads answers from a byte stream (standard input in the program; any
// source in tests) through its own buffer.
//
// Before an item, white space other than a line break is skipped; a line
// break there fails with "unexpected newline", end of input with "EOF".
// After an item, the rest of its line is dropped, so every read takes one
// line and a second word on it never becomes the next answer. A line ends at
// LF, CR, or CR LF; the reader never waits for a byte that could not
// continue what it has. A word is taken as it comes, NUL bytes included:
// what an answer may hold is the caller's business.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/step_result.h"

// One word of an answer, and what the rest of its line held.
struct Word {
  // The word, or its first `keep` bytes.
  std::string text;
  // The whole word's length in bytes, kept or not.
  std::size_t length = 0;
  // Another word stood on the same line after it (and was dropped).
  bool moreOnLine = false;
};

class ConsoleReader {
 public:
  // Returns bytes read, 0 at end of input, or -1 with errno set.
  using Source = std::function<ssize_t(char* buf, std::size_t len)>;

  explicit ConsoleReader(Source source) : source_(std::move(source)) {}

  static ConsoleReader overFd(int fd);

  // Decimal, optional sign, signed 64-bit; stops at the first character
  // that cannot continue the number.
  Result<std::int64_t> readInteger();
  // A run of bytes that are not white space, of which at most `keep` are
  // held: a line of any length is read through in fixed memory.
  Result<Word> readWord(std::size_t keep = std::string::npos);

 private:
  bool fill(std::size_t need);
  std::size_t available() const { return buffer_.size() - pos_; }
  unsigned char peek() const { return static_cast<unsigned char>(buffer_[pos_]); }
  std::size_t whiteSpaceHere();
  StepResult skipToItem();
  // Returns whether anything but white space stood there.
  bool dropRestOfLine();
  // Consumes the line break at pos_.
  void endLineHere();

  Source source_;
  std::string buffer_;
  std::size_t pos_ = 0;
  int readError_ = 0;
  bool atEnd_ = false;
  // The last line ended at a CR; a LF next belongs to it.
  bool afterCr_ = false;
};
