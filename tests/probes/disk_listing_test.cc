// SPDX-License-Identifier: GPL-3.0-or-later
#include "probes/disk_listing.h"

#include <gtest/gtest.h>

#include "support/stub_path.h"
#include "support/test_files.h"

namespace {

using Disks = std::vector<std::string>;

// A line counts when its third field is exactly "disk", and its first field then gets "/dev/" in
// front. "sda disk" has only two fields, so it is dropped even though it ends in the right word.
TEST(ParseDiskListing, KeepsOnlyWholeDisksInListingOrder) {
  struct Case {
    const char* name;
    std::string listing;
    Disks expected;
  };
  const Case cases[] = {
      {"disk among part, loop and rom",
       "loop0 50M loop /snap/core\nsda 100G disk \nsda1 512M part /boot\nsda2 99G part /\n"
       "sr0 1024M rom \n",
       {"/dev/sda"}},
      {"two disks keep their order", "sdb 20G disk \nsda 10G disk \n", {"/dev/sdb", "/dev/sda"}},
      {"mounted disk has four fields", "nvme0n1 1T disk /data\n", {"/dev/nvme0n1"}},
      {"two-field line skipped", "sda disk\nsdb 1G disk\n", {"/dev/sdb"}},
      {"case and plural do not match", "sda 1G Disk\nsdb 1G disks\nsdc 1G DISK\n", {}},
      {"empty output", "", {}},
      {"white space only", " \n\t\r\n  \n", {}},
      {"tabs, CR and blank lines", "\n\tsda\t1G\tdisk\r\n\n  sdb  2G  disk  \n", {"/dev/sda", "/dev/sdb"}},
      {"other white space separates fields", "sda\xc2\xa0" "1G\xe2\x80\x83" "disk\n", {"/dev/sda"}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseDiskListing(c.listing), c.expected) << c.name;
}

using DetectDisksTest = StubPathTest;

TEST_F(DetectDisksTest, AsksForTheListFormAndParsesIt) {
  // The stub writes each argument followed by '|', so the record shows where one ends: the column
  // list must arrive as a single argument. Its listing puts a partition between two disks, to show
  // that the output goes through the same filter and keeps its order.
  writeStub("lsblk",
            "printf '%s|' \"$@\" >\"" + stubs() + "/args\"\n"
            "printf 'sdb 1G disk\\nsdb1 1G part\\nsda 2G disk\\n'");
  const Result<Disks> disks = detectDisks();
  ASSERT_TRUE(disks.ok());
  EXPECT_EQ(disks.value(), (Disks{"/dev/sdb", "/dev/sda"}));
  EXPECT_EQ(readFile(stubs() + "/args"), "-o|NAME,SIZE,TYPE,MOUNTPOINT|-n|-l|");
}

TEST_F(DetectDisksTest, PassesTheRunnerErrorOnUnwrapped) {
  // A usable disk line is printed before the failure, so a non-zero exit must win over output that
  // would parse. The text on stderr stays out of the error.
  writeStub("lsblk", "echo 'sda 1G disk'\necho oops >&2\nexit 32");
  const Result<Disks> disks = detectDisks();
  EXPECT_FALSE(disks.ok());
  EXPECT_EQ(disks.error(), "exit status 32");
}

}  // namespace
