// SPDX-License-Identifier: GPL-3.0-or-later
// Small file helpers for tests; they fail the test instead of returning errors.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes, mode_t mode = 0644);
bool pathExists(const std::string& path);
mode_t fileMode(const std::string& path);
// Removes `path` if present and creates it anew, empty.
void freshDirectory(const std::string& path);
// Names in `dir`, sorted.
std::vector<std::string> listDirectory(const std::string& dir);

// This process's own directory for test files, made on first use under the
// build tree, or under /var/tmp where the sandbox would hide the build tree.
// It goes when the process ends, however it ends (a failed assertion, a
// crash, a SIGKILL on a timeout): a helper in a session of its own removes
// it once the pipe that only this process holds reaches end of file.
const std::string& processWorkRoot();

// A directory under processWorkRoot() named for the running test, made fresh.
std::string testDirectory();

// What `write` writes to standard output, gathered through a file in the
// running test's directory.
std::string writtenToStdout(const std::function<void()>& write);

// A fresh directory for the running test that the process enters, and
// leaves and removes again when this goes, whatever the test did.
class ScopedTempDir {
 public:
  ScopedTempDir() = default;
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  ~ScopedTempDir();

  void createAndEnter();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};
