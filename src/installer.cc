#include "installer.h"

VelnarInstaller NewVelnarInstaller() {
  return VelnarInstaller{
      .device = {},
      .username = {},
      .password = {},
      .installHardened = true,
      .installPackages = {},
  };
}
