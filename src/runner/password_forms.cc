// SPDX-License-Identifier: GPL-3.0-or-later
#include "runner/password_forms.h"

#include "config/profile.h"
#include "platform/text.h"

namespace {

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

// bash's $'...' body. In a UTF-8 locale a well-formed printable character
// above ASCII is kept as it is; C1 controls and stray bytes go octal, as do
// all high bytes in the C locale.
std::string ansiCBody(std::string_view text, bool utf8) {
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
    const std::size_t len = utf8 ? utf8SequenceAt(text, i) : 0;
    // U+0080 to U+009F are controls: C2 80 to C2 9F.
    const bool control = len == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if (len > 1 && !control) {
      out.append(text.substr(i, len));
      i += len - 1;
      continue;
    }
    appendOctal(out, c);
  }
  return out;
}

}  // namespace

std::vector<std::string> passwordForms(std::string_view password) {
  const std::string typed(password);
  return {typed, escapeForDoubleQuotes(password), singleQuotedBody(password),
          ansiCBody(password, false), ansiCBody(password, true)};
}
