// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/test_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

// Reads, writes and lists files for tests, and gives each test process a work root that outlives
// none of its exits. Test directories nest under that root, which is made on first use together
// with a helper shell waiting on a pipe. ScopedTempDir and writtenToStdout both build on
// testDirectory(), which empties the directory on every call, so a later call in the same test
// discards what an earlier one left there.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& bytes, mode_t mode) {
  {
    // The inner block closes the stream, so the bytes are flushed before the mode is set.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out.good()) << "cannot write " << path;
    out << bytes;
  }
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// lstat does not follow links, so a dangling symbolic link counts as present.
bool pathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

mode_t fileMode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Drops the file type bits: 0100644 becomes 0644.
  return st.st_mode & 07777;
}

void freshDirectory(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  fs::create_directories(path);
}

std::vector<std::string> listDirectory(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

[[noreturn]] void giveUp(const char* what) {
  std::perror(what);
  std::abort();
}

// Starts `sh` in a session of its own (beyond a kill of this process's
// group) with standard input on a pipe whose write end stays open here,
// close-on-exec, so no program this process starts holds it.
void removeWhenThisProcessEnds(const std::string& path) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) giveUp("pipe2");
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (::posix_spawn_file_actions_init(&actions) != 0 || ::posix_spawnattr_init(&attr) != 0)
    giveUp("posix_spawn setup");
  ::posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // Blocked and ignored signals would pass through exec, so the helper starts with none blocked
  // and default actions.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &all);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // cat ends only at end of file, when the last write end closes. The path travels as $1, so it
  // needs no quoting in the script.
  const char* argv[] = {"sh", "-c", "cat >/dev/null; exec rm -rf -- \"$1\"", "sh", path.c_str(), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, const_cast<char* const*>(argv), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    // posix_spawn returns its error, while perror reads errno.
    errno = rc;
    giveUp("posix_spawn /bin/sh");
  }
  ::close(fds[0]);
  // fds[1] stays open for the rest of the process, on purpose.
}

}  // namespace

const std::string& processWorkRoot() {
  static const std::string root = [] {
    std::error_code ec;
    fs::create_directories(TEST_WORK_BASE, ec);
    std::string path = std::string(TEST_WORK_BASE) + "/velnar-test.XXXXXX";
    if (::mkdtemp(path.data()) == nullptr) giveUp(path.c_str());
    removeWhenThisProcessEnds(path);
    return path;
  }();
  return root;
}

std::string testDirectory() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  // Parameterised tests have slashes in their names, which would nest directories: "A/B.C/d"
  // becomes "A_B.C_d".
  std::replace(name.begin(), name.end(), '/', '_');
  const std::string dir = processWorkRoot() + "/" + name;
  freshDirectory(dir);
  return dir;
}

void ScopedTempDir::createAndEnter() {
  path_ = testDirectory();
  previous_ = fs::current_path();
  fs::current_path(path_);
}

ScopedTempDir::~ScopedTempDir() {
  // Empty when createAndEnter never ran; there is then nothing to leave or remove.
  if (path_.empty()) return;
  std::error_code ec;
  fs::current_path(previous_, ec);
  fs::remove_all(path_, ec);
}

std::string writtenToStdout(const std::function<void()>& write) {
  const std::string path = testDirectory() + "/stdout";
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(file, 0);
  // Text buffered earlier would otherwise land in the file.
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(file, STDOUT_FILENO);
  // `write` must flush any stdio output itself, since what is still buffered when it returns
  // misses the file.
  write();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(file);
  return readFile(path);
}
