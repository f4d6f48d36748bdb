// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/text.h"

#include <clocale>
#include <cstring>
#include <cwchar>

namespace {

// Classifies and cuts up UTF-8 text by byte position. Trimming and splitting return views into the
// caller's bytes, which must outlive them, and both step by the lengths that whiteSpaceAt reports.
// utf8SequenceAt checks a character and gives the length that decodeUtf8 then relies on without
// checking. Bytes are read as unsigned, since comparisons with 0x80 and above would fail where
// char is signed.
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
  // Tries lengths from one to three and accepts only a character that ends exactly at `end`. For
  // E3 80 80 (U+3000), lengths 1 and 2 start on 0x80, which is no lead byte, and length 3 matches.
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
  // C0 and C1 are left out because they could only begin overlong forms.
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
  // A character cut off by the end of the text counts as malformed, which also keeps the reads
  // below in bounds.
  if (pos + len > text.size()) return 0;
  const unsigned char b1 = byteAt(text, pos + 1);
  if (b1 < low || b1 > high) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if (!isContinuationByte(byteAt(text, pos + k))) return 0;
  }
  return len;
}

char32_t decodeUtf8(std::string_view text, std::size_t pos, std::size_t len) {
  const unsigned char b0 = byteAt(text, pos);
  if (len == 1) return b0;
  // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. E2 82 AC goes
  // from 0x2 to 0x82 to 0x20AC.
  char32_t c = b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (byteAt(text, pos + k) & 0x3F);
  return c;
}

std::size_t whiteSpaceLengthFromLead(unsigned char lead) {
  if (lead == ' ' || (lead >= '\t' && lead <= '\r')) return 1;
  if (lead == 0xC2) return 2;
  // These leads cover U+1000 to U+3FFF, which holds every three-byte entry of isUnicodeWhiteSpace.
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
  // Stopping at `begin` makes text of nothing but white space come out empty.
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
    // The check drops the empty field that trailing white space would otherwise add.
    if (pos > start) fields.push_back(text.substr(start, pos - start));
  }
  return fields;
}

std::string systemReason(int err) {
  char buf[256];
  // The GNU strerror_r returns the text, which may not live in buf.
  return ::strerror_r(err, buf, sizeof buf);
}

namespace {

// The C library's built-in UTF-8 locale, whatever the process's own, for
// as long as the process runs.
class Utf8Locale {
 public:
  Utf8Locale() : locale_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{})) {}
  ~Utf8Locale() {
    if (locale_ != locale_t{}) ::freelocale(locale_);
  }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;
  locale_t get() const { return locale_; }

 private:
  locale_t locale_;
};

}  // namespace

int columnsOf(char32_t c) {
  // Built on the first call and then shared by later ones.
  static const Utf8Locale utf8;
  // Without one, too wide rather than too narrow: a line cut early never
  // wraps.
  if (utf8.get() == locale_t{}) return c < 0x1100 ? 1 : 2;
  // uselocale switches the calling thread only, so other threads keep their locale while wcwidth
  // runs.
  const locale_t saved = ::uselocale(utf8.get());
  const int width = ::wcwidth(static_cast<wchar_t>(c));
  ::uselocale(saved);
  return width;
}
