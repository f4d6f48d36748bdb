// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "support/transcript.h"
#include "support/test_files.h"

namespace {


using DialogueTest = InstallerTest;

TEST_F(DialogueTest, ShowsTheMenuAndConfirmsTheAnswers) {
  const InstallerRun r = run("2\nanna\nS3cret-pw\n");
  const std::string expected = kTwoDiskMenu +
                               "Enter username: Enter password: "
                               "Installing to /dev/sdb with user anna\n"
                               "Starting Arch Linux installation with alis...\n";
  EXPECT_EQ(r.out.substr(0, expected.size()), expected);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(readFile(cwd() + "/alis.conf").find("DEVICE=\"/dev/sdb\"\n"), std::string::npos);
  expectSecretKept(r, "S3cret-pw");
}

TEST_F(DialogueTest, OneDiskOffersOnlyOne) {
  setStub("lsblk", "printf 'vda 8G disk \\nvda1 8G part /\\n'");
  InstallerRun r = run("1\nanna\npw\n");
  EXPECT_TRUE(r.out.starts_with(
      kBanner + "Available disks:\n1. /dev/vda\nSelect disk (1-1): Enter username: "))
      << r.out;
  EXPECT_EQ(r.status, 0);
  r = run("2\nanna\npw\n");
  EXPECT_EQ(r.out, kBanner +
                       "Available disks:\n1. /dev/vda\nSelect disk (1-1): "
                       "Error getting user input: invalid disk selection\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(DialogueTest, RejectsEveryBadDiskAnswer) {
  for (const char* answer : {"0", "-1", "3", "x", "", " ", "9223372036854775808", "+"}) {
    const InstallerRun r = run(std::string(answer) + "\nanna\npw\n");
    EXPECT_EQ(r.out, kTwoDiskMenu + "Error getting user input: invalid disk selection\n") << answer;
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(pathExists(cwd() + "/alis.conf"));
  }
}

TEST_F(DialogueTest, ReportsAnswersThatCannotBeRead) {
  struct Case {
    std::string answers;
    std::string tail;
  };
  const Case cases[] = {
      {"1\n\npw\n", "Enter username: Error getting user input: failed to read username: unexpected newline\n"},
      {"1\n", "Enter username: Error getting user input: failed to read username: EOF\n"},
      {"1\nanna\n", "Enter username: Enter password: "
                    "Error getting user input: failed to read password: EOF\n"},
      {"1\nanna\n\n", "Enter username: Enter password: "
                      "Error getting user input: failed to read password: unexpected newline\n"},
      // The second word of the user name must not become the password.
      {"1\nanna smith\n", "Enter username: Enter password: "
                          "Error getting user input: failed to read password: EOF\n"},
  };
  for (const Case& c : cases) {
    const InstallerRun r = run(c.answers);
    EXPECT_EQ(r.out, kTwoDiskMenu + c.tail) << c.answers;
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(pathExists(cwd() + "/alis.conf"));
  }
}

TEST_F(DialogueTest, KeepsTheFirstWordOfEachAnswer) {
  const InstallerRun r = run("2 extra\r\nanna smith\r\nfirst second\r\n");
  EXPECT_NE(r.out.find("Installing to /dev/sdb with user anna\n"), std::string::npos);
  EXPECT_EQ(r.status, 0);
  const std::string conf = readFile(cwd() + "/alis.conf");
  EXPECT_NE(conf.find("USER_NAME=\"anna\"\n"), std::string::npos);
  EXPECT_NE(conf.find("USER_PASSWORD=\"first\"\n"), std::string::npos);
  EXPECT_EQ(conf.find("second"), std::string::npos);
  expectSecretKept(r, "first");
}

TEST_F(DialogueTest, ReportsDiskDiscoveryFailures) {
  struct Case {
    std::string lsblk;
    std::string line;
  };
  const Case cases[] = {
      {"echo 'sda 1G disk'; echo 'lsblk: boom' >&2; exit 32",
       "Error getting user input: failed to detect disks: exit status 32\n"},
      {"printf 'loop0 1G loop \\nsr0 1G rom \\n'", "Error getting user input: no disks detected\n"},
      {"printf '\\n  \\n'", "Error getting user input: no disks detected\n"},
  };
  for (const Case& c : cases) {
    setStub("lsblk", c.lsblk);
    const InstallerRun r = run("1\nanna\npw\n");
    EXPECT_EQ(r.out, kBanner + c.line);
    EXPECT_EQ(r.status, 1);
  }
}

}  // namespace
