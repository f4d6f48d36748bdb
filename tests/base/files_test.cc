// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "base/io.h"
#include "base/unique_fd.h"
#include "support/test_files.h"

namespace {

// Checks file writing against a real file system: the FilesTest cases work in a directory from
// testDirectory() and judge the outcome by reading back contents, mode bits, link counts and
// listings. Two ways of writing are held apart. writeRegularFile keeps an existing file and its
// mode, so it must refuse links and special files; replaceFile renames a new file over the name,
// so links there are simply replaced. The WriteAll cases need no directory and drive the
// descriptor-level writer through /dev/full and a pipe.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testDirectory(); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

TEST_F(FilesTest, NewRegularFileGetsTheModeLessTheUmask) {
  // The umask belongs to the whole process, so it is pinned here and put back afterwards: 0666
  // less 022 gives 0644.
  const mode_t old = ::umask(022);
  ASSERT_TRUE(writeRegularFile(path("a"), "abc", 0666).ok());
  ::umask(old);
  EXPECT_EQ(readFile(path("a")), "abc");
  EXPECT_EQ(fileMode(path("a")), 0644u);
}

TEST_F(FilesTest, RewritesAnExistingRegularFileWholeKeepingItsMode) {
  // The old content is longer than the new, so a missing truncation would leave a tail of 'o'. The
  // mode differs from the 0600 asked for below, which shows that an existing file keeps its own.
  writeFile(path("a"), std::string(5000, 'o'), 0640);
  ASSERT_TRUE(writeRegularFile(path("a"), "new", 0600).ok());
  EXPECT_EQ(readFile(path("a")), "new");
  EXPECT_EQ(fileMode(path("a")), 0640u);
}

TEST_F(FilesTest, RefusesAnythingButAPlainFileBeforeTouchingIt) {
  writeFile(path("target"), "untouched", 0644);
  ASSERT_EQ(::symlink("target", path("symlink").c_str()), 0);
  ASSERT_EQ(::link(path("target").c_str(), path("hardlink").c_str()), 0);
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
  std::filesystem::create_directory(path("dir"));
  struct Case {
    std::string at;
    std::string reason;
  };
  const Case cases[] = {
      {path("symlink"), "Too many levels of symbolic links"},
      {path("hardlink"), "has 2 links, not one"},
      // Never opened, so nothing blocks waiting for a reader.
      {path("fifo"), "is a FIFO, not a regular file"},
      {path("dir"), "Is a directory"},
      {"/dev/full", "is a device, not a regular file"},
      {path("missing/a"), "No such file or directory"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(writeRegularFile(c.at, "x", 0644).error(), "open " + c.at + ": " + c.reason);
  // The symlink and the hard link both lead to this file, so its content shows that neither
  // refusal came after a write.
  EXPECT_EQ(readFile(path("target")), "untouched");
}

// Opened without O_CREAT, so protected_regular does not stop the write.
TEST_F(FilesTest, RefusesAnotherUsersFileAndLeavesItAsItWas) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file another owner needs root";
  writeFile(path("theirs"), "theirs\n", 0666);
  // chmod ignores the umask, so the mode compared at the end is known exactly.
  ASSERT_EQ(::chmod(path("theirs").c_str(), 0666), 0);
  ASSERT_EQ(::chown(path("theirs").c_str(), 1000, 1000), 0) << "uid 1000 is not mapped here";
  EXPECT_EQ(writeRegularFile(path("theirs"), "x", 0644).error(),
            "open " + path("theirs") + ": owned by uid 1000, not by the installer");
  struct stat st {};
  ASSERT_EQ(::stat(path("theirs").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1000u);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_EQ(readFile(path("theirs")), "theirs\n");
}

TEST_F(FilesTest, ReplaceFileIsOwnerOnlyWhateverTheUmaskAndLeavesNoTemporary) {
  writeFile(path("conf"), std::string(200000, '#'), 0644);
  // With no umask to take bits away, 0600 can only come from replaceFile itself.
  const mode_t old = ::umask(0);
  ASSERT_TRUE(replaceFile(path("conf"), "fresh", 0600).ok());
  ::umask(old);
  EXPECT_EQ(readFile(path("conf")), "fresh");
  EXPECT_EQ(fileMode(path("conf")), 0600u);
  // Comparing the whole listing finds a leftover temporary under any name.
  EXPECT_EQ(listDirectory(dir_), std::vector<std::string>{"conf"});
}

TEST_F(FilesTest, ReplaceFileReplacesLinksAndNeverWritesThroughThem) {
  writeFile(path("target"), "untouched", 0644);
  ASSERT_EQ(::symlink("target", path("symlink").c_str()), 0);
  ASSERT_EQ(::link(path("target").c_str(), path("hardlink").c_str()), 0);
  for (const char* name : {"symlink", "hardlink"}) {
    ASSERT_TRUE(replaceFile(path(name), "fresh", 0600).ok()) << name;
    struct stat st {};
    // lstat, because stat would follow a surviving symlink and report its regular target.
    ASSERT_EQ(::lstat(path(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    // A name still tied to the old file would count 2 links here.
    EXPECT_EQ(st.st_nlink, 1u) << name;
    EXPECT_EQ(readFile(path(name)), "fresh");
  }
  EXPECT_EQ(readFile(path("target")), "untouched");
}

TEST_F(FilesTest, ReplaceFileNamesThePathWhenADirectoryStandsThere) {
  std::filesystem::create_directory(path("conf"));
  // The failure comes at the rename, when the temporary already exists, so the listing below also
  // proves its removal.
  EXPECT_EQ(replaceFile(path("conf"), "x", 0600).error(),
            "rename " + path("conf") + ": Is a directory");
  EXPECT_EQ(listDirectory(dir_), std::vector<std::string>{"conf"});
  EXPECT_EQ(replaceFile(path("missing/conf"), "x", 0600).error(),
            "open " + path("missing/conf") + ": No such file or directory");
}

TEST(WriteAll, ReportsAFullDevice) {
  const UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full.valid());
  // writeAll returns the errno value itself, and 0 once everything is written.
  EXPECT_EQ(writeAll(full.get(), "x"), ENOSPC);
}

TEST(WriteAll, WaitsOutANonBlockingPipeInsteadOfDroppingBytes) {
  int fds[2];
  // O_NONBLOCK makes a write to a full pipe fail with EAGAIN instead of waiting, which is the case
  // writeAll has to wait out.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);
  const std::string bytes(1 << 20, 'b');  // more than the pipe holds
  std::string got;
  const pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    // The child's own copy of the write end would keep the pipe open, and its loop would never see
    // end of file.
    writeEnd.reset();
    // Reads only once the pipe is full but for a page, so the writer has
    // met a full pipe by then.
    const long full = ::fcntl(readEnd.get(), F_GETPIPE_SZ) - ::sysconf(_SC_PAGESIZE);
    // With a 64 KiB pipe and 4 KiB pages this waits for 65536 - 4096 = 61440 queued bytes.
    for (int queued = 0; ::ioctl(readEnd.get(), FIONREAD, &queued) == 0 && queued < full;) ::sched_yield();
    char buf[4096];
    std::size_t total = 0;
    while (true) {
      // A negative result is mostly EAGAIN, the pipe being empty while the writer is still open,
      // so the loop tries again; 0 means that the write end is closed.
      const ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
      if (n == 0) break;
      if (n > 0) total += static_cast<std::size_t>(n);
    }
    ::_exit(total == bytes.size() ? 0 : 1);
  }
  // Leaves the child as the only reader, so that its early death breaks the pipe rather than
  // leaving the writer waiting for room.
  readEnd.reset();
  EXPECT_EQ(writeAll(writeEnd.get(), bytes), 0);
  // Must come before waitpid: the child exits only at end of file, and each process would
  // otherwise wait for the other.
  writeEnd.reset();
  int status = 0;
  ASSERT_EQ(::waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "bytes lost";
}

}  // namespace
