// SPDX-License-Identifier: GPL-3.0-or-later
#include "runner/password_forms.h"

#include <langinfo.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <cwctype>

#include "base/text.h"
#include "config/profile.h"

namespace {

// Which characters bash in a UTF-8 locale prints as they are: the C
// library's iswprint there. The children inherit the installer's locale, so
// that one is asked when it is UTF-8, else C.UTF-8; with neither, every
// character from U+00A0 on counts as printable.
class Utf8Printable {
 public:
  Utf8Printable() {
    locale_ = ::newlocale(LC_CTYPE_MASK, "", nullptr);
    if (locale_ != nullptr && std::strcmp(::nl_langinfo_l(CODESET, locale_), "UTF-8") != 0) {
      ::freelocale(locale_);
      locale_ = nullptr;
    }
    if (locale_ == nullptr) locale_ = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  }
  ~Utf8Printable() {
    if (locale_ != nullptr) ::freelocale(locale_);
  }
  Utf8Printable(const Utf8Printable&) = delete;
  Utf8Printable& operator=(const Utf8Printable&) = delete;

  bool operator()(char32_t c) const {
    if (locale_ == nullptr) return c >= 0xA0;
    return ::iswprint_l(static_cast<wint_t>(c), locale_) != 0;
  }

 private:
  locale_t locale_ = nullptr;
};

bool hasHighByte(std::string_view text) {
  return std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

bool hasControlByte(std::string_view text) {
  return std::ranges::any_of(
      text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

std::string singleQuotedBody(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out;
}

void appendOctal(std::string& out, unsigned char byte) {
  out += '\\';
  out += static_cast<char>('0' + ((byte >> 6) & 7));
  out += static_cast<char>('0' + ((byte >> 3) & 7));
  out += static_cast<char>('0' + (byte & 7));
}

// bash's $'...' body. With `printable` (a UTF-8 locale) a well-formed
// printable character above ASCII is kept as it is; the bytes of any other
// go octal, as do all high bytes in the C locale.
std::string ansiCBody(std::string_view text, const Utf8Printable* printable) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case 0x1B: out += "\\E"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      case '\\': out += "\\\\"; continue;
      case '\'': out += "\\'"; continue;
      default: break;
    }
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      continue;
    }
    const std::size_t len = printable != nullptr ? utf8SequenceAt(text, i) : 0;
    if (len > 1 && (*printable)(decodeUtf8(text, i, len))) {
      out.append(text.substr(i, len));
      i += len - 1;
      continue;
    }
    appendOctal(out, c);
  }
  return out;
}

// bash's printf %q for a word without control bytes: a backslash before
// each byte the shell would read specially. A ~ or # is special only at the
// start of the word (a ~ also after : or =); at the password's own start it
// is left bare, which still matches inside "\~..." and leaves only the
// backslash shown.
std::string backslashQuotedBody(std::string_view text) {
  constexpr std::string_view kSpecial = " !\"$&'()*,;<>?[\\]^`{|}";
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (kSpecial.find(c) != std::string_view::npos ||
        (c == '~' && i > 0 && (text[i - 1] == ':' || text[i - 1] == '=')))
      out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::vector<std::string> passwordForms(std::string_view password) {
  std::vector<std::string> forms = {std::string(password), escapeForDoubleQuotes(password),
                                    singleQuotedBody(password), ansiCBody(password, nullptr)};
  if (hasHighByte(password)) {
    const Utf8Printable printable;
    forms.push_back(ansiCBody(password, &printable));
  }
  // With a control byte, %q always takes the $'...' form.
  if (!hasControlByte(password)) forms.push_back(backslashQuotedBody(password));
  return forms;
}
