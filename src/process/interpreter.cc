// SPDX-License-Identifier: GPL-3.0-or-later
#include "process/interpreter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/io.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace {

// The kernel looks no further for the #! line.
constexpr std::size_t kHeadSize = 256;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string inDirectory(const std::string& path, const std::optional<std::string>& dir) {
  if (path.starts_with('/') || !dir) return path;
  return *dir + "/" + path;
}

// The first bytes of a regular file, or empty.
std::string headOf(const std::string& path) {
  const UniqueFd fd(retryOnEintr(
      [&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::array<char, kHeadSize> head{};
  const ssize_t n = retryOnEintr([&] { return ::read(fd.get(), head.data(), head.size()); });
  return n > 0 ? std::string(head.data(), static_cast<std::size_t>(n)) : std::string();
}

void appendHex(std::string& out, unsigned char byte) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0xF];
}

}  // namespace

std::string shebangInterpreter(std::string_view head) {
  if (!head.starts_with("#!")) return {};
  head.remove_prefix(2);
  const std::string_view line = head.substr(0, head.find('\n'));
  std::size_t start = 0;
  while (start < line.size() && isBlank(line[start])) ++start;
  std::size_t end = start;
  while (end < line.size() && !isBlank(line[end]) && line[end] != '\0') ++end;
  return std::string(line.substr(start, end - start));
}

std::string missingInterpreter(const std::string& program, const std::optional<std::string>& dir) {
  const std::string interpreter = shebangInterpreter(headOf(inDirectory(program, dir)));
  if (interpreter.empty()) return {};
  // An interpreter that is there failed for a reason of its own.
  struct stat st {};
  if (::stat(inDirectory(interpreter, dir).c_str(), &st) == 0 || errno != ENOENT) return {};
  return "bad interpreter " + quotedVisibly(interpreter) + ": " + systemReason(ENOENT);
}

std::string quotedVisibly(std::string_view text) {
  // Each is shown as a backslash and the letter in the same place below.
  constexpr std::string_view kEscaped = "\"\\\t\n\r";
  constexpr std::string_view kLetters = "\"\\tnr";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (const std::size_t k = kEscaped.find(text[i]); k != std::string_view::npos) {
      out += '\\';
      out += kLetters[k];
      continue;
    }
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      continue;
    }
    const std::size_t len = utf8SequenceAt(text, i);
    // C1 controls (U+0080 to U+009F) act on a terminal as ESC sequences do.
    if (len > 1 && decodeUtf8(text, i, len) >= 0xA0) {
      out.append(text.substr(i, len));
      i += len - 1;
      continue;
    }
    appendHex(out, c);
  }
  return out + "\"";
}
