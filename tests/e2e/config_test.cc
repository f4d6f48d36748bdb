// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "support/test_files.h"
#include "support/transcript.h"

namespace {

using ConfigTest = InstallerTest;

// The menu and prompts come first in the output, so only its end is pinned down: the target is
// announced, then creating the config fails.
TEST_F(ConfigTest, ReportsAWorkingDirectoryThatCannotBeWritten) {
  // chmod does not stop root; a read-only bind mount does.
  const InstallerRun r =
      run("2\nanna\npw\n", {.inside = "mount --bind \"$PWD\" \"$PWD\" && mount -o remount,bind,ro \"$PWD\" && cd \"$PWD\""});
  EXPECT_TRUE(r.out.ends_with("Installing to /dev/sdb with user anna\n"
                              "Error creating config: open alis.conf: Read-only file system\n"))
      << r.out;
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(pathExists(records() + "/alis"));
  EXPECT_FALSE(pathExists(afterTmp() + "/velnar-username"));
}

TEST_F(ConfigTest, WritesTheGoldenProfileOwnerOnly) {
  // The old file is long and readable by others: a write that did not truncate it could leave a
  // tail of `#`, and one relying on the creation mode would keep 0644.
  writeFile(cwd() + "/alis.conf", std::string(300000, '#'), 0644);
  const InstallerRun r = run(kAnswers);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(readFile(cwd() + "/alis.conf"), readFile(FIXTURES_DIR "/alis_conf_sdb_anna.txt"));
  EXPECT_EQ(fileMode(cwd() + "/alis.conf"), 0600u);
}

}  // namespace
