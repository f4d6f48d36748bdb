/*
 * Reads integers and words from a descriptor or a fixed text through one source callback. fill
 * appends chunks to buffer_, pos_ marks the next unread byte, and the parsers peek there and
 * advance. A read skips blanks with skipToItem, takes one item and drops the rest of its line, so
 * the next read starts on a fresh line. End of input or a read error is latched in atEnd_, after
 * which the source is not asked again.
 */
#include "platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>

#include "platform/text.h"

namespace {
constexpr std::size_t kChunk = 4096;
}

// Bytes read ahead stay in this reader's buffer, so successive answers from one descriptor must go
// through the same reader.
ConsoleReader ConsoleReader::overFd(int fd) {
  return ConsoleReader([fd](char* buf, std::size_t len) {
    ssize_t n;
    do {
      n = ::read(fd, buf, len);
    } while (n < 0 && errno == EINTR);
    return n;
  });
}

ConsoleReader ConsoleReader::overText(std::string_view text) {
  // Shared, so that copies of the callback advance one common offset. The text itself is copied
  // and need not outlive the call.
  auto rest = std::make_shared<std::string>(text);
  auto offset = std::make_shared<std::size_t>(0);
  return ConsoleReader([rest, offset](char* buf, std::size_t len) {
    const std::size_t n = std::min(len, rest->size() - *offset);
    rest->copy(buf, n, *offset);
    *offset += n;
    return static_cast<ssize_t>(n);
  });
}

bool ConsoleReader::fill(std::size_t need) {
  if (pos_ == buffer_.size()) {
    buffer_.clear();
    pos_ = 0;
  }
  // A terminal hands over one line per read; asking only when bytes are
  // missing keeps a read from blocking on the next line.
  while (available() < need && !atEnd_) {
    const std::size_t old = buffer_.size();
    buffer_.resize(old + kChunk);
    const ssize_t n = source_(buffer_.data() + old, kChunk);
    // Cut back to the bytes received; an end or error leaves the earlier bytes intact.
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
  // Only a lead byte of a multi-byte white-space character needs more; its
  // continuation bytes are on the same line.
  const unsigned char lead = peek();
  if (lead == 0xC2) fill(2);
  if (lead >= 0xE1 && lead <= 0xE3) fill(3);
  return whiteSpaceAt(std::string_view(buffer_).substr(pos_), 0);
}

StepResult ConsoleReader::skipToItem() {
  while (std::size_t n = whiteSpaceHere()) {
    if (peek() == '\n') {
      // The newline is consumed, so a retry starts on the following line.
      pos_ += 1;
      return StepResult::failure("unexpected newline");
    }
    pos_ += n;
  }
  if (available() == 0) {
    return StepResult::failure(readError_ != 0 ? systemReason(readError_) : "EOF");
  }
  return StepResult::success();
}

void ConsoleReader::dropRestOfLine() {
  while (fill(1)) {
    const unsigned char c = peek();
    pos_ += 1;
    if (c == '\n') return;
  }
}

StepResult ConsoleReader::readInteger(std::int64_t* value) {
  StepResult r = skipToItem();
  if (!r.ok()) return r;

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
    // Division truncates towards zero, which makes this bound exact: after 922337203685477580, a
    // digit 8 still fits and reaches kMin, while a 9 overflows.
    if (acc < (kMin + digit) / 10) overflow = true;
    if (!overflow) acc = acc * 10 - digit;
  }
  if (!anyDigit) {
    dropRestOfLine();
    return StepResult::failure("expected integer");
  }
  // Only a negative number may reach kMin; its positive counterpart does not fit.
  if (!negative && acc == kMin) overflow = true;
  dropRestOfLine();
  if (overflow) return StepResult::failure("value out of range");
  *value = negative ? acc : -acc;
  return StepResult::success();
}

StepResult ConsoleReader::readWord(std::string* word) {
  StepResult r = skipToItem();
  if (!r.ok()) return r;

  std::string result;
  while (fill(1) && whiteSpaceHere() == 0) {
    result.push_back(static_cast<char>(peek()));
    pos_ += 1;
  }
  dropRestOfLine();
  *word = std::move(result);
  return StepResult::success();
}
