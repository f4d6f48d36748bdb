// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "support/rows.h"
#include "support/sandbox.h"
#include "support/test_files.h"
#include "support/transcript.h"

namespace {

using RootGateTest = InstallerTest;

struct ArgsRow : Row {
  std::vector<std::string> args;
};

// The expected output and status are the same for each row, so even --help and --version get the
// banner and the refusal.
class NonRootUser : public RootGateTest, public ::testing::WithParamInterface<ArgsRow> {};

TEST_P(NonRootUser, IsRefusedBeforeAnyPromptOrFile) {
  setStub("id", "printf '1000\\n'");
  // Listed before the run and compared after it, so an entry added to or removed from cwd() fails
  // the test.
  const std::vector<std::string> before = listDirectory(cwd());
  // Answers are supplied although none should be read; the exact match on the output fails if a
  // prompt follows the banner.
  const InstallerRun r = run("1\nanna\nsecret\n", {.args = GetParam().args});
  EXPECT_EQ(r.out, kBanner + "Error: this installer must be run as root\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(listDirectory(cwd()), before);
  EXPECT_TRUE(listDirectory(afterTmp()).empty());
  // id ran; the disk listing was never asked for.
  EXPECT_EQ(readFile(records() + "/calls.log"), "id -u\n");
}

INSTANTIATE_TEST_SUITE_P(Args, NonRootUser,
                         ::testing::Values(ArgsRow{{"none"}, {}},
                                           ArgsRow{{"ignored"}, {"--force", "/dev/sda", "-y"}},
                                           ArgsRow{{"help"}, {"--help"}},
                                           ArgsRow{{"version"}, {"--version"}}),
                         rows::ByName());

TEST_F(RootGateTest, ReportsAnIdThatCannotRun) {
  // The stub prints no id and fails: its status 2 goes into the message, while the installer
  // itself exits with 1.
  setStub("id", "exit 2");
  const InstallerRun r = run("");
  EXPECT_EQ(r.out, kBanner + "Error: failed to check privileges: exit status 2\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
