// SPDX-License-Identifier: GPL-3.0-or-later
#include "installer.h"

// Gives main a record with empty answers, which getUserInput fills in later.
VelnarInstaller NewVelnarInstaller() {
  return VelnarInstaller{
      .device = {},
      .username = {},
      .password = {},
      .installHardened = true,
      .installPackages = {},
  };
}
