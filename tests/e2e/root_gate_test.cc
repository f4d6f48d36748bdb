// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "support/test_files.h"

namespace {

using RootGateTest = InstallerTest;

TEST_F(RootGateTest, RefusesANonRootUserBeforeAnyPromptOrFile) {
  setStub("id", "printf '1000\\n'");
  const std::vector<std::string> before = listDirectory(cwd());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"--force", "/dev/sda", "-y"},
        std::vector<std::string>{"--help"}, std::vector<std::string>{"--version"}}) {
    const InstallerRun r = run("1\nanna\nsecret\n", {.args = args});
    EXPECT_EQ(r.out,
              "Velnar OS Installer\n"
              "===================\n"
              "Error: this installer must be run as root\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(listDirectory(cwd()), before);
    EXPECT_TRUE(listDirectory(afterTmp()).empty());
  }
  // id ran; the disk listing was never asked for.
  EXPECT_EQ(readFile(records() + "/calls.log"), "id -u\nid -u\nid -u\nid -u\n");
}

TEST_F(RootGateTest, ReportsAnIdThatCannotRun) {
  setStub("id", "exit 2");
  const InstallerRun r = run("");
  EXPECT_EQ(r.out,
            "Velnar OS Installer\n"
            "===================\n"
            "Error: failed to check privileges: exit status 2\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
