/*
 * Calls writeWholeFile on real paths, then reads back content and mode or compares the error text.
 * The cases separate a new file, which takes the mode argument, from an existing one, which keeps
 * its own unless forceMode is set. Errors are matched whole: failing call, path, system reason.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_files.h"

namespace {

class WriteWholeFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testDirectory(); }
  std::string dir_;
};

TEST_F(WriteWholeFileTest, NewFileGetsTheModeLessTheUmask) {
  // The umask is set here so that the result doesn't depend on the caller's: 0666 without 022 is
  // 0644.
  const mode_t old = ::umask(022);
  ASSERT_TRUE(writeWholeFile(dir_ + "/a", "abc", 0666, {}).ok());
  ::umask(old);
  EXPECT_EQ(readFile(dir_ + "/a"), "abc");
  EXPECT_EQ(fileMode(dir_ + "/a"), 0644u);
}

TEST_F(WriteWholeFileTest, ReplacesALongerFileWhole) {
  // Much longer than the new text, so a missing truncation would leave a tail of 'o'.
  writeFile(dir_ + "/a", std::string(5000, 'o'), 0640);
  ASSERT_TRUE(writeWholeFile(dir_ + "/a", "new", 0600, {}).ok());
  EXPECT_EQ(readFile(dir_ + "/a"), "new");
  EXPECT_EQ(fileMode(dir_ + "/a"), 0640u) << "an existing file keeps its mode";
}

TEST_F(WriteWholeFileTest, ForcedModeHoldsForAnExistingFile) {
  writeFile(dir_ + "/a", "old", 0644);
  ASSERT_TRUE(writeWholeFile(dir_ + "/a", "new", 0600, {.forceMode = true}).ok());
  EXPECT_EQ(fileMode(dir_ + "/a"), 0600u);
}

TEST_F(WriteWholeFileTest, RefusesASymlinkAndLeavesItsTarget) {
  writeFile(dir_ + "/target", "untouched", 0644);
  ASSERT_EQ(::symlink("target", (dir_ + "/link").c_str()), 0);
  EXPECT_EQ(writeWholeFile(dir_ + "/link", "x", 0644, {.noFollow = true}).error(),
            "open " + dir_ + "/link: Too many levels of symbolic links");
  EXPECT_EQ(readFile(dir_ + "/target"), "untouched");
}

TEST_F(WriteWholeFileTest, NamesThePathAndTheReason) {
  EXPECT_EQ(writeWholeFile(dir_ + "/missing/a", "x", 0600, {}).error(),
            "open " + dir_ + "/missing/a: No such file or directory");
}

// /dev/full can be opened but refuses data, so this reaches the write error, not the open error.
TEST(WriteWholeFile, ReportsAFullDevice) {
  EXPECT_EQ(writeWholeFile("/dev/full", "x", 0600, {}).error(),
            "write /dev/full: No space left on device");
}

}  // namespace
