// SPDX-License-Identifier: GPL-3.0-or-later
// What the installer prints on a run with the standard stand-ins (two disks,
// answers 2, anna and a password), piece by piece, for the end-to-end tests.
#pragma once

#include <string>

inline const std::string kBanner = "Velnar OS Installer\n===================\n";
inline const std::string kTwoDiskMenu = kBanner +
                                        "Available disks:\n"
                                        "1. /dev/sda\n"
                                        "2. /dev/sdb\n"
                                        "Select disk (1-2): ";
// Up to the confirmation, with the answers "2", "anna" and a password.
inline const std::string kUntilAlis = kTwoDiskMenu +
                                      "Enter username: Enter password: "
                                      "Installing to /dev/sdb with user anna\n";
inline const std::string kAlisStarted = "Starting Arch Linux installation with alis...\n";
inline const std::string kAlisDone =
    "Installation completed. Applying Velnar OS configurations...\n"
    "Running post-installation setup...\n";
