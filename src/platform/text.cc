// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/text.h"

#include <cstring>

namespace {

// Walks byte strings as UTF-8 to validate, decode, trim, split and measure text, and builds error
// reasons and escaped text. Positions and lengths are in bytes, and a length of 0 means no match,
// which is what ends the white-space loops. utf8SequenceAt has to accept a sequence before
// decodeUtf8 may read it, while trimming and splitting rest on whiteSpaceAt, which does its own
// check. The views returned point into the caller's text and last only as long as it does.
unsigned char byteAt(std::string_view text, std::size_t pos) {
  return static_cast<unsigned char>(text[pos]);
}

bool isUnicodeWhiteSpace(char32_t c) {
  switch (c) {
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Length in bytes of the white-space character ending at text[end - 1], or 0.
std::size_t whiteSpaceBefore(std::string_view text, std::size_t end) {
  // The candidate must fill the gap to end exactly. With E3 80 80 last, lengths 1 and 2 start on a
  // continuation byte and give 0, and length 3 matches.
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    if (whiteSpaceAt(text, end - len) == len) return len;
  }
  return 0;
}

}  // namespace

std::size_t utf8SequenceAt(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  const unsigned char b0 = byteAt(text, pos);
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  // The second byte's range narrows for E0, ED, F0 and F4 (no overlong
  // forms, surrogates or code points past U+10FFFF).
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid, and this check keeps the reads
  // below in bounds.
  if (pos + len > text.size()) return 0;
  const unsigned char b1 = byteAt(text, pos + 1);
  if (b1 < low || b1 > high) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if (!isContinuationByte(byteAt(text, pos + k))) return 0;
  }
  return len;
}

// Checks nothing itself: len must be the nonzero result of utf8SequenceAt for the same position.
char32_t decodeUtf8(std::string_view text, std::size_t pos, std::size_t len) {
  const unsigned char b0 = byteAt(text, pos);
  if (len == 1) return b0;
  // The shift leaves the lead byte's payload bits: for E2 82 AC, len 3 gives mask 0x0F, and c goes
  // 0x2, 0x82, 0x20AC.
  char32_t c = b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (byteAt(text, pos + k) & 0x3F);
  return c;
}

// The length is only a candidate, since these leads also begin other characters; whiteSpaceAt
// looks at the bytes that follow.
std::size_t whiteSpaceLengthFromLead(unsigned char lead) {
  if (lead == ' ' || (lead >= '\t' && lead <= '\r')) return 1;
  if (lead == 0xC2) return 2;
  if (lead >= 0xE1 && lead <= 0xE3) return 3;
  return 0;
}

std::size_t whiteSpaceAt(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  const unsigned char b0 = byteAt(text, pos);
  const std::size_t len = whiteSpaceLengthFromLead(b0);
  if (len == 1) return 1;
  if (len == 0 || pos + len > text.size()) return 0;
  const unsigned char b1 = byteAt(text, pos + 1);
  if (len == 2) return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
  const unsigned char b2 = byteAt(text, pos + 2);
  if (!isContinuationByte(b1) || !isContinuationByte(b2)) return 0;
  const char32_t c = (char32_t{b0} & 0x0F) << 12 | (char32_t{b1} & 0x3F) << 6 | (char32_t{b2} & 0x3F);
  return isUnicodeWhiteSpace(c) ? 3 : 0;
}

std::string_view trimWhiteSpace(std::string_view text) {
  std::size_t begin = 0;
  while (std::size_t n = whiteSpaceAt(text, begin)) begin += n;
  std::size_t end = text.size();
  // For text that is all white space begin has already reached the end, so the result is empty.
  while (end > begin) {
    const std::size_t n = whiteSpaceBefore(text, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> splitFields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (std::size_t n = whiteSpaceAt(text, pos)) pos += n;
    const std::size_t start = pos;
    while (pos < text.size() && whiteSpaceAt(text, pos) == 0) ++pos;
    // Trailing white space leaves start at the end of the text, so no empty field is added.
    if (pos > start) fields.push_back(text.substr(start, pos - start));
  }
  return fields;
}

std::string systemReason(int err) {
  char buf[256];
  // The GNU strerror_r returns the text, which may not live in buf.
  return ::strerror_r(err, buf, sizeof buf);
}

std::string escapeForDoubleQuotes(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    // Only these four are escaped, so a$b becomes a\$b; the surrounding quotes are left to the
    // caller.
    if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out;
}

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
  // Stopping at the first range that starts above c needs the table in ascending order: 0x2330
  // passes 0x232A, falls short of 0x23E9 and gets 1.
  for (const Range& r : kWide) {
    if (c < r.first) return 1;
    if (c <= r.last) return 2;
  }
  return 1;
}
