// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "base/io.h"
#include "base/sys.h"
#include "base/text.h"

namespace {
constexpr std::size_t kChunk = 4096;
}

ConsoleReader ConsoleReader::overFd(int fd) {
  return ConsoleReader([fd](char* buf, std::size_t len) -> ssize_t {
    while (true) {
      const ssize_t n = retryOnEintr([&] { return sys().read(fd, buf, len); });
      // A stream someone else made non-blocking has no answer yet, not none.
      if (n >= 0 || errno != EAGAIN) return n;
      if (const int err = waitReady(fd, POLLIN); err != 0) {
        errno = err;
        return -1;
      }
    }
  });
}

bool ConsoleReader::fill(std::size_t need) {
  // What is left unread moves to the front: never more than the few bytes
  // of one character, so the buffer stays one chunk long whatever the line.
  if (available() < need && pos_ > 0) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  // A terminal hands over one line per read; asking only when bytes are
  // missing keeps a read from blocking on the next line.
  while (available() < need && !atEnd_) {
    const std::size_t old = buffer_.size();
    buffer_.resize(old + kChunk);
    const ssize_t n = source_(buffer_.data() + old, kChunk);
    buffer_.resize(old + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n <= 0) {
      atEnd_ = true;
      if (n < 0) readError_ = errno;
    }
  }
  return available() >= need;
}

std::size_t ConsoleReader::whiteSpaceHere() {
  if (!fill(1)) return 0;
  // A lead byte of a multi-byte white-space character needs the bytes after
  // it, but only while they can still continue it: a line break after the
  // lead ends the answer at once.
  const std::size_t len = whiteSpaceLengthFromLead(peek());
  for (std::size_t have = 1; have < len && fill(have + 1); ++have) {
    if (!isContinuationByte(static_cast<unsigned char>(buffer_[pos_ + have]))) break;
  }
  return whiteSpaceAt(std::string_view(buffer_).substr(pos_), 0);
}

StepResult ConsoleReader::skipToItem() {
  // The LF of a CR LF whose CR already ended the previous line.
  if (std::exchange(afterCr_, false) && fill(1) && peek() == '\n') pos_ += 1;
  while (std::size_t n = whiteSpaceHere()) {
    if (peek() == '\n' || peek() == '\r') {
      endLineHere();
      return StepResult::failure("unexpected newline");
    }
    pos_ += n;
  }
  if (available() == 0) {
    return StepResult::failure(readError_ != 0 ? systemReason(readError_) : "EOF");
  }
  return StepResult::success();
}

void ConsoleReader::endLineHere() {
  // Enter may send CR alone; waiting for a LF here would hang the dialogue.
  afterCr_ = peek() == '\r';
  pos_ += 1;
}

bool ConsoleReader::dropRestOfLine() {
  bool more = false;
  while (std::size_t n = whiteSpaceHere()) {
    if (peek() == '\n' || peek() == '\r') {
      endLineHere();
      return false;
    }
    pos_ += n;
  }
  while (fill(1)) {
    if (peek() == '\n' || peek() == '\r') {
      endLineHere();
      return true;
    }
    more = true;
    pos_ += 1;
  }
  return more;
}

Result<std::int64_t> ConsoleReader::readInteger() {
  using Integer = Result<std::int64_t>;
  StepResult r = skipToItem();
  if (!r.ok()) return Integer(r);

  bool negative = false;
  if (peek() == '+' || peek() == '-') {
    negative = peek() == '-';
    pos_ += 1;
  }
  // Accumulate towards the negative side: its range is one larger.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t acc = 0;
  bool anyDigit = false;
  bool overflow = false;
  while (fill(1) && peek() >= '0' && peek() <= '9') {
    const int digit = peek() - '0';
    pos_ += 1;
    anyDigit = true;
    if (acc < (kMin + digit) / 10) overflow = true;
    if (!overflow) acc = acc * 10 - digit;
  }
  if (!anyDigit) {
    dropRestOfLine();
    return Integer(StepResult::failure("expected integer"));
  }
  if (!negative && acc == kMin) overflow = true;
  dropRestOfLine();
  if (overflow) return Integer(StepResult::failure("value out of range"));
  return negative ? acc : -acc;
}

Result<Word> ConsoleReader::readWord(std::size_t keep) {
  StepResult r = skipToItem();
  if (!r.ok()) return Result<Word>(r);

  Word word;
  while (fill(1) && whiteSpaceHere() == 0) {
    if (word.text.size() < keep) word.text.push_back(static_cast<char>(peek()));
    word.length += 1;
    pos_ += 1;
  }
  word.moreOnLine = dropRestOfLine();
  return word;
}
