// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "support/rows.h"
#include "support/sandbox.h"
#include "support/test_files.h"
#include "support/transcript.h"

namespace {

using DialogueTest = InstallerTest;

TEST_F(DialogueTest, ShowsTheMenuAndConfirmsTheAnswers) {
  const InstallerRun r = run("2\nanna\nS3cret-pw\n");
  const std::string expected = kUntilAlis + kAlisStarted;
  EXPECT_EQ(r.out.substr(0, expected.size()), expected);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(readFile(cwd() + "/alis.conf").find("DEVICE=\"/dev/sdb\"\n"), std::string::npos);
  expectSecretKept(r, "S3cret-pw");
}

struct OneDiskRow : Row {
  std::string answers;
  std::string tail;
  int status;
};

class OneDisk : public DialogueTest, public ::testing::WithParamInterface<OneDiskRow> {};

TEST_P(OneDisk, OffersOnlyOne) {
  setStub("lsblk", "printf 'vda 8G disk \\nvda1 8G part /\\n'");
  const InstallerRun r = run(GetParam().answers);
  const std::string expected = kBanner + "Available disks:\n1. /dev/vda\nSelect disk (1-1): " + GetParam().tail;
  if (GetParam().status == 0)
    EXPECT_TRUE(r.out.starts_with(expected)) << r.out;
  else
    EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.status, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, OneDisk,
    ::testing::Values(OneDiskRow{{"first"}, "1\nanna\npw\n", "Enter username: ", 0},
                      OneDiskRow{{"second"}, "2\nanna\npw\n", "Error getting user input: invalid disk selection\n", 1}),
    rows::ByName());

struct AnswerRow : Row {
  std::string answer;
};

class BadDiskAnswer : public DialogueTest, public ::testing::WithParamInterface<AnswerRow> {};

TEST_P(BadDiskAnswer, IsRejected) {
  const InstallerRun r = run(GetParam().answer + "\nanna\npw\n");
  EXPECT_EQ(r.out, kTwoDiskMenu + "Error getting user input: invalid disk selection\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(pathExists(cwd() + "/alis.conf"));
}

INSTANTIATE_TEST_SUITE_P(Answers, BadDiskAnswer,
                         ::testing::Values(AnswerRow{{"zero"}, "0"}, AnswerRow{{"negative"}, "-1"},
                                           AnswerRow{{"past_the_last"}, "3"}, AnswerRow{{"letter"}, "x"},
                                           AnswerRow{{"empty"}, ""}, AnswerRow{{"blank"}, " "},
                                           AnswerRow{{"overflow"}, "9223372036854775808"},
                                           AnswerRow{{"lone_sign"}, "+"}),
                         rows::ByName());

struct UnreadableRow : Row {
  std::string answers;
  std::string tail;
};

class UnreadableAnswer : public DialogueTest, public ::testing::WithParamInterface<UnreadableRow> {};

TEST_P(UnreadableAnswer, IsReported) {
  const InstallerRun r = run(GetParam().answers);
  EXPECT_EQ(r.out, kTwoDiskMenu + GetParam().tail);
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(pathExists(cwd() + "/alis.conf"));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, UnreadableAnswer,
    ::testing::Values(
        UnreadableRow{{"empty_user_name"}, "1\n\npw\n",
                      "Enter username: Error getting user input: failed to read username: unexpected newline\n"},
        UnreadableRow{{"no_user_name"}, "1\n", "Enter username: Error getting user input: failed to read username: EOF\n"},
        UnreadableRow{{"no_password"}, "1\nanna\n",
                      "Enter username: Enter password: Error getting user input: failed to read password: EOF\n"},
        UnreadableRow{{"empty_password"}, "1\nanna\n\n",
                      "Enter username: Enter password: "
                      "Error getting user input: failed to read password: unexpected newline\n"},
        // The second word of the user name must not become the password.
        UnreadableRow{{"second_word_of_the_user_name"}, "1\nanna smith\n",
                      "Enter username: Enter password: Error getting user input: failed to read password: EOF\n"}),
    rows::ByName());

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

struct ListingRow : Row {
  std::string lsblk;
  std::string line;
};

class DiskDiscoveryFailure : public DialogueTest, public ::testing::WithParamInterface<ListingRow> {};

TEST_P(DiskDiscoveryFailure, IsReported) {
  setStub("lsblk", GetParam().lsblk);
  const InstallerRun r = run("1\nanna\npw\n");
  EXPECT_EQ(r.out, kBanner + GetParam().line);
  EXPECT_EQ(r.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Listings, DiskDiscoveryFailure,
    ::testing::Values(ListingRow{{"failed_lsblk"}, "echo 'sda 1G disk'; echo 'lsblk: boom' >&2; exit 32",
                                 "Error getting user input: failed to detect disks: exit status 32\n"},
                      ListingRow{{"no_whole_disk"}, "printf 'loop0 1G loop \\nsr0 1G rom \\n'",
                                 "Error getting user input: no disks detected\n"},
                      ListingRow{{"white_space_only"}, "printf '\\n  \\n'",
                                 "Error getting user input: no disks detected\n"}),
    rows::ByName());

}  // namespace
