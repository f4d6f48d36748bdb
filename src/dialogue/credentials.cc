// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogue/credentials.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>

namespace {

// glibc's LOGIN_NAME_MAX, for a system that does not say.
constexpr long kLoginNameMaxFallback = 256;

bool isNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-';
}

// The files themselves, not the name service: they hold what the base
// system brings, which the new system's files will hold too, and no module
// of the live system (users made up on the fly, a network directory) answers.
constexpr const char* kUserDatabase = "/etc/passwd";
constexpr const char* kGroupDatabase = "/etc/group";

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

StepResult notRegular(const char* path) {
  return StepResult::failure(std::string(path) + " is not a regular file");
}

// A database that cannot be read names nobody: useradd judges in the new
// system all the same. One that is not a regular file is not the base
// system's, and is not read at all: a FIFO would hold the dialogue for as
// long as it has no writer, a device could answer anything. Looked at
// before it is opened, so no device is opened either; opened without
// blocking and looked at again, for a file put there in between.
Result<File> openDatabase(const char* path) {
  File none(nullptr, &std::fclose);
  struct stat before {};
  if (::stat(path, &before) != 0) return none;
  if (!S_ISREG(before.st_mode)) return Result<File>(notRegular(path));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return none;
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    ::close(fd);
    return none;
  }
  if (!S_ISREG(opened.st_mode)) {
    ::close(fd);
    return Result<File>(notRegular(path));
  }
  File file(::fdopen(fd, "r"), &std::fclose);
  if (!file) ::close(fd);
  return file;
}

// glibc's reader of one entry, given a buffer of its caller's: 0, ERANGE
// for a buffer too small, or another error number.
template <typename Entry>
using NextEntry = int (*)(std::FILE*, Entry*, char*, std::size_t, Entry**);

// Whether glibc's reader takes `line` as an entry; `fields` says how many
// of its fields it checks. Only those are handed over: the rest (a group's
// members) can be megabytes long. The buffer is the line's size at once:
// the reader that grows its own reads a long line again for every
// kibibyte it grows by.
template <typename Entry>
bool glibcTakes(std::string_view line, std::size_t fields, NextEntry<Entry> next) {
  for (std::size_t from = 0, seen = 0; seen < fields; ++seen) {
    const std::size_t colon = line.find(':', from);
    if (colon == std::string_view::npos) break;
    if (seen + 1 == fields) line = line.substr(0, colon);
    from = colon + 1;
  }
  std::string copy(line);
  // The line, its NUL and room for the reader's list of no members.
  std::string buffer(copy.size() + 64, '\0');
  while (true) {
    const File file(::fmemopen(copy.data(), copy.size(), "r"), &std::fclose);
    if (!file) return false;
    Entry entry{};
    Entry* taken = nullptr;
    const int err = next(file.get(), &entry, buffer.data(), buffer.size(), &taken);
    if (err != ERANGE) return err == 0 && taken != nullptr;
    buffer.resize(buffer.size() * 2);
  }
}

// Whether a line of the database names `name` as glibc's reader (and with
// it useradd, through the name service) finds it: the first field of each
// line, read once, and glibc's own reading of the few fields it checks on
// a line that names it. Blanks before an entry are skipped as glibc skips
// them; a comment never starts with a name. Only a line that names it is
// kept: any other is passed over a byte at a time, in no memory however
// long.
template <typename Entry>
Result<bool> databaseNames(const char* path, const std::string& name, std::size_t fields,
                           NextEntry<Entry> next) {
  Result<File> opened = openDatabase(path);
  if (!opened.ok()) return Result<bool>(opened.status());
  const File file = std::move(opened.value());
  if (!file) return false;
  std::FILE* in = file.get();
  constexpr std::string_view kBlanks = " \t\n\v\f\r";
  const auto blank = [&](int c) {
    return c != 0 && kBlanks.find(static_cast<char>(c)) != std::string_view::npos;
  };
  int c = ::getc_unlocked(in);
  while (c != EOF) {
    while (blank(c)) c = ::getc_unlocked(in);
    std::size_t matched = 0;
    while (c != EOF && matched < name.size() && c == static_cast<unsigned char>(name[matched])) {
      ++matched;
      c = ::getc_unlocked(in);
    }
    if (matched == name.size() && c == ':') {
      std::string line = name;
      for (; c != EOF && c != '\n'; c = ::getc_unlocked(in)) line += static_cast<char>(c);
      if (glibcTakes(line, fields, next)) return true;
    }
    while (c != EOF && c != '\n') c = ::getc_unlocked(in);
  }
  return false;
}

// name:password:uid:gid, and name:password:gid.
Result<bool> hasUser(const std::string& name) {
  return databaseNames(kUserDatabase, name, 4, ::fgetpwent_r);
}

Result<bool> hasGroup(const std::string& name) {
  return databaseNames(kGroupDatabase, name, 3, ::fgetgrent_r);
}

StepResult refused(std::string_view name, std::string_view why) {
  return StepResult::failure("invalid user name " + quotedForDisplay(name) + ": " +
                             std::string(why));
}

}  // namespace

std::size_t longestUserName() {
  long limit = ::sysconf(_SC_LOGIN_NAME_MAX);
  if (limit < 2) limit = kLoginNameMaxFallback;
  return static_cast<std::size_t>(limit - 1);
}

StepResult checkUserName(const Word& word, std::size_t longest) {
  if (word.length > longest)
    return StepResult::failure("invalid user name: " + std::to_string(word.length) +
                               " bytes long, the system takes at most " + std::to_string(longest));
  const std::string_view name = word.text;
  if (name == "." || name == "..") return refused(name, R"("." and ".." are not names)");
  if (name.starts_with('-')) return refused(name, "it starts with \"-\"");
  // useradd wants a first byte other than "$", even when it is the last.
  if (name == "$") return refused(name, R"("$" may end a name, not be one)");
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (isNameByte(name[i])) continue;
    if (name[i] == '$') {
      if (i + 1 == name.size()) continue;
      return refused(name, "\"$\" may stand only at its end");
    }
    return refused(name, quotedForDisplay(name.substr(i, 1)) +
                             R"( is not an ASCII letter, digit, "_", "." or "-")");
  }
  if (std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return refused(name, "it is made only of digits");
  return StepResult::success();
}

NameLookup liveSystemNames() {
  return {.userExists = hasUser, .groupExists = hasGroup};
}

StepResult checkUserNameIsFree(const std::string& name, const NameLookup& names) {
  const Result<bool> user = names.userExists(name);
  if (!user.ok()) return user.status().wrapped("failed to check username");
  if (user.value()) return refused(name, "the base system already has a user of that name");
  const Result<bool> group = names.groupExists(name);
  if (!group.ok()) return group.status().wrapped("failed to check username");
  if (group.value()) return refused(name, "the base system already has a group of that name");
  return StepResult::success();
}

StepResult checkPassword(const Word& word) {
  if (word.length > kLongestPassword)
    return StepResult::failure("invalid password: longer than " + std::to_string(kLongestPassword) +
                               " bytes");
  return StepResult::success();
}

std::string quotedForDisplay(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      shown += '\\';
      shown += c;
    } else if (byte < 0x20 || byte >= 0x7f) {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xf];
    } else {
      shown += c;
    }
  }
  return shown + "\"";
}
