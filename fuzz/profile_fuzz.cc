// SPDX-License-Identifier: GPL-3.0-or-later
// The alis.conf renderer on arbitrary answers (device, user name and
// password split at NUL bytes). The rendered text is read back with bash's
// rules for double quotes: no unescaped "$" or "`" (no expansion can
// happen), and each value unescapes to exactly what was put in.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "config/profile.h"

namespace {

// Reads a double-quoted word starting after its opening quote; `pos` ends
// after the closing quote.
std::string readDoubleQuoted(std::string_view text, std::size_t& pos) {
  std::string value;
  while (true) {
    if (pos >= text.size()) std::abort();  // unterminated
    const char c = text[pos++];
    if (c == '"') return value;
    if (c == '$' || c == '`') std::abort();  // would expand
    if (c == '\\' && pos < text.size()) {
      const char next = text[pos];
      if (next == '\\' || next == '"' || next == '$' || next == '`') {
        value += next;
        ++pos;
        continue;
      }
      if (next == '\n') std::abort();  // a line continuation would eat the break
    }
    value += c;
  }
}

// KEY -> value for scalar lines; list lines are checked for shape only.
std::map<std::string, std::string> readAssignments(std::string_view text) {
  std::map<std::string, std::string> values;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == '#' || text[pos] == '\n') {
      pos = text.find('\n', pos);
      if (pos == std::string_view::npos) std::abort();
      ++pos;
      continue;
    }
    const std::size_t eq = text.find('=', pos);
    if (eq == std::string_view::npos) std::abort();
    const std::string key(text.substr(pos, eq - pos));
    pos = eq + 1;
    if (text[pos] == '(') {
      ++pos;
      while (text[pos] != ')') {
        if (text[pos] == ' ') ++pos;
        if (text[pos++] != '"') std::abort();
        readDoubleQuoted(text, pos);
      }
      ++pos;
    } else {
      if (text[pos++] != '"') std::abort();
      if (!values.emplace(key, readDoubleQuoted(text, pos)).second) std::abort();
    }
    if (pos >= text.size() || text[pos] != '\n') std::abort();
    ++pos;
  }
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t first = input.find('\0');
  const std::size_t second = first == std::string_view::npos ? first : input.find('\0', first + 1);
  VelnarInstaller installer = NewVelnarInstaller();
  installer.device = std::string(input.substr(0, first));
  if (first != std::string_view::npos)
    installer.username = std::string(input.substr(first + 1, second - first - 1));
  if (second != std::string_view::npos) installer.password = std::string(input.substr(second + 1));

  const std::map<std::string, std::string> values = readAssignments(renderProfile(installer));
  // 66 keys, of which 6 are lists.
  if (values.size() != 60) std::abort();
  if (values.at("DEVICE") != installer.device || values.at("USER_NAME") != installer.username)
    std::abort();
  for (const char* key :
       {"ROOT_PASSWORD", "ROOT_PASSWORD_RETYPE", "USER_PASSWORD", "USER_PASSWORD_RETYPE"})
    if (values.at(key) != installer.password) std::abort();
  if (!values.at("LUKS_PASSWORD").empty() || !values.at("LUKS_PASSWORD_RETYPE").empty())
    std::abort();
  return 0;
}
