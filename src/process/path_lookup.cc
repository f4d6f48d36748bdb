// SPDX-License-Identifier: GPL-3.0-or-later
#include "process/path_lookup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The search path for an unset PATH: the C library's own (confstr's
// _CS_PATH, "/bin:/usr/bin" in glibc), which glibc's execvp uses too.
std::string defaultSearchPath() {
  std::array<char, 256> buf{};
  const std::size_t n = ::confstr(_CS_PATH, buf.data(), buf.size());
  return n > 0 && n <= buf.size() ? std::string(buf.data()) : std::string("/bin:/usr/bin");
}

// A bare name is looked up as execvp does: each PATH entry in turn, an empty
// one meaning the current directory, with the default above when PATH is
// unset. Only an executable regular file is taken.
std::optional<std::string> lookUpInPath(const std::string& name) {
  const char* env = std::getenv("PATH");
  const std::string fallback = env != nullptr ? std::string() : defaultSearchPath();
  const std::string_view path = env != nullptr ? std::string_view(env) : fallback;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = path.find(':', start);
    const std::string_view dir =
        path.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    std::string candidate = std::string(dir.empty() ? "." : dir) + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    start = colon + 1;
  }
}

}  // namespace

Result<std::string> resolveProgram(const std::string& name, bool changesDirectory) {
  if (name.find('/') != std::string::npos) return name;
  std::optional<std::string> found = lookUpInPath(name);
  if (!found) return Result<std::string>(StepResult::failure(name + ": executable not found in PATH"));
  if ((*found)[0] != '/' && changesDirectory) {
    std::array<char, 4096> cwd{};
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) return Result<std::string>(systemFailure("getcwd", errno));
    return std::string(cwd.data()) + "/" + *found;
  }
  return std::move(*found);
}

