// SPDX-License-Identifier: GPL-3.0-or-later
#include "runner/password_forms.h"

#include <langinfo.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <optional>

#include "base/text.h"
#include "config/profile.h"

namespace {

// bash in a UTF-8 locale: which characters it prints as they are (the C
// library's iswprint there) and where a character ends (its mbrlen, which
// takes some sequences past U+10FFFF as one). The children inherit the
// installer's locale, so that one is asked when it is UTF-8, else C.UTF-8;
// with neither, every well-formed character from U+00A0 on counts as
// printable.
class Utf8Locale {
 public:
  Utf8Locale() {
    locale_ = ::newlocale(LC_CTYPE_MASK, "", nullptr);
    if (locale_ != nullptr && std::strcmp(::nl_langinfo_l(CODESET, locale_), "UTF-8") != 0) {
      ::freelocale(locale_);
      locale_ = nullptr;
    }
    if (locale_ == nullptr) locale_ = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  }
  ~Utf8Locale() {
    if (locale_ != nullptr) ::freelocale(locale_);
  }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

  bool printable(char32_t c) const {
    if (locale_ == nullptr) return c >= 0xA0;
    return ::iswprint_l(static_cast<wint_t>(c), locale_) != 0;
  }

  // The bytes of the character at text[pos]: 1 for a byte that starts none.
  std::size_t characterAt(std::string_view text, std::size_t pos) const {
    if (locale_ == nullptr) return std::max<std::size_t>(1, utf8SequenceAt(text, pos));
    const locale_t old = ::uselocale(locale_);
    std::mbstate_t state{};
    const std::size_t len = std::mbrlen(text.data() + pos, text.size() - pos, &state);
    ::uselocale(old);
    // 0 for a NUL, and (size_t)-1 or -2 for what is no character.
    return len == 0 || len > text.size() - pos ? 1 : len;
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

// bash's $'...' body. With `utf8` (a UTF-8 locale) a well-formed
// printable character above ASCII is kept as it is; the bytes of any other
// go octal, as do all high bytes in the C locale.
std::string ansiCBody(std::string_view text, const Utf8Locale* utf8) {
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
    const std::size_t len = utf8 != nullptr ? utf8SequenceAt(text, i) : 0;
    if (len > 1 && utf8->printable(decodeUtf8(text, i, len))) {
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

// How bash traces an element of a compound array assignment in declare,
// local or export: when the value holds a 0x01, each 0x01 and 0x7F gets a
// 0x01 before it, as bash quotes those bytes internally.
std::string arrayElementBody(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\x01' || c == '\x7f') out += '\x01';
    out += c;
  }
  return singleQuotedBody(out);
}

// A quoted word on the right of == in [[ ]], as bash traces it: a pattern
// with a backslash before each character but 0x01 and 0x7F, the bytes bash
// quotes with internally. A character is a byte in the C locale, and one
// as the locale's mbrlen has it in a UTF-8 locale.
std::string patternBody(std::string_view text, const Utf8Locale* utf8) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = utf8 != nullptr ? utf8->characterAt(text, i) : 1;
    if (text[i] != '\x01' && text[i] != '\x7f') out += '\\';
    out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

// A quoted word on the right of =~, as bash traces it: a backslash before
// each byte an extended regular expression reads specially.
std::string regexBody(std::string_view text) {
  constexpr std::string_view kSpecial = "$()*+.?[\\^{|";
  std::string out;
  for (const char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

// bash quotes the value itself in most traces, and in [[ ]] as a pattern or
// a regular expression. ${password@Q} is itself a quoted form, single or
// $'...', that a trace quotes again in the same ways.
std::vector<std::string> passwordForms(std::string_view password) {
  std::vector<std::string> values = {std::string(password), singleQuotedBody(password),
                                     ansiCBody(password, nullptr)};
  std::optional<Utf8Locale> utf8;
  if (hasHighByte(password)) {
    utf8.emplace();
    values.push_back(ansiCBody(password, &*utf8));
  }
  // With a control byte, %q always takes the $'...' form. printf -v keeps
  // the %q form in a variable, which a trace then quotes again.
  if (!hasControlByte(password)) {
    std::string quoted = backslashQuotedBody(password);
    if (quoted != password) values.push_back(std::move(quoted));
  }
  std::vector<std::string> forms = {escapeForDoubleQuotes(password)};
  if (password.find('\x01') != std::string_view::npos) forms.push_back(arrayElementBody(password));
  // A password of one character is in its pattern already, after the
  // backslash: that form would only cost the masker a second search, and
  // leave the backslash shown all the same.
  std::string escapedAlone(1, '\\');
  escapedAlone += password;
  const auto addQuoted = [&](std::string form) {
    if (form != escapedAlone) forms.push_back(std::move(form));
  };
  for (const std::string& value : values) {
    forms.push_back(value);
    addQuoted(patternBody(value, nullptr));
    if (utf8 && hasHighByte(value)) addQuoted(patternBody(value, &*utf8));
    addQuoted(regexBody(value));
    if (value != password) forms.push_back(singleQuotedBody(value));
  }
  return forms;
}
