// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogue/prompts.h"

#include <gtest/gtest.h>

namespace {

// Runs validateDisk on a new installer for each case: an empty device has its own message, while
// "sda" and "/dev", neither naming an entry below /dev/, are refused with the path repeated.
TEST(ValidateDisk, AcceptsOnlyDevicePaths) {
  struct Case {
    const char* device;
    std::string expected;
  };
  for (const Case& c : {Case{"", "no device selected"}, Case{"sda", "invalid device path: sda"},
                        Case{"/dev", "invalid device path: /dev"},
                        Case{"/dev/sdb", ""}, Case{"/dev/nvme0n1", ""}}) {
    VelnarInstaller installer = NewVelnarInstaller();
    installer.device = c.device;
    const StepResult r = validateDisk(installer);
    EXPECT_EQ(r.ok() ? "" : r.error(), c.expected) << c.device;
  }
}

}  // namespace
