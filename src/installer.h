// SPDX-License-Identifier: GPL-3.0-or-later
// The one installer record of a run, owned by main and handed to each step.
#pragma once

#include <string>
#include <vector>

struct VelnarInstaller {
  std::string device;
  std::string username;
  // Held as typed and never printed. It reaches alis only inside alis.conf
  // (mode 0600), never on a command line or in an environment.
  std::string password;
  bool installHardened;
  std::vector<std::string> installPackages;
};

VelnarInstaller NewVelnarInstaller();
