// SPDX-License-Identifier: GPL-3.0-or-later
#include "installer.h"

#include <gtest/gtest.h>

namespace {

// A fresh installer holds no answers and no packages, so the hardened choice is the one thing
// switched on beforehand.
TEST(NewVelnarInstaller, StartsEmptyAndHardened) {
  const VelnarInstaller installer = NewVelnarInstaller();
  EXPECT_EQ(installer.device, "");
  EXPECT_EQ(installer.username, "");
  EXPECT_EQ(installer.password, "");
  EXPECT_TRUE(installer.installHardened);
  EXPECT_TRUE(installer.installPackages.empty());
}

}  // namespace
