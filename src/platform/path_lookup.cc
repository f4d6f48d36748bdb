// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/path_lookup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace {

// The regular-file test matters because a searchable directory also passes access(X_OK); stat
// follows symbolic links, so a link to a program counts.
bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A bare name is found the way execvp would find it; an empty PATH entry
// means the current directory.
std::optional<std::string> lookUpInPath(const std::string& name) {
  const char* env = std::getenv("PATH");
  // The default list applies only when PATH is unset; a PATH that is set but empty searches just
  // the current directory.
  const std::string_view path = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = path.find(':', start);
    const std::string_view dir =
        path.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    std::string candidate = std::string(dir.empty() ? "." : dir) + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
    // Tested after the candidate, so the last entry is tried too.
    if (colon == std::string_view::npos) return std::nullopt;
    start = colon + 1;
  }
}

}  // namespace

// A name containing a slash is returned as given, without checking that the file exists.
Result<std::string> resolveProgram(const std::string& name, bool changesDirectory) {
  if (name.find('/') != std::string::npos) return name;
  std::optional<std::string> found = lookUpInPath(name);
  if (!found) return StepResult::failure(name + ": executable not found in PATH");
  // A relative hit would stop resolving after a directory change: "bin/tool" found from /srv
  // becomes "/srv/bin/tool".
  if ((*found)[0] != '/' && changesDirectory) {
    std::array<char, 4096> cwd{};
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) return systemFailure("getcwd", errno);
    return std::string(cwd.data()) + "/" + *found;
  }
  return std::move(*found);
}

