// SPDX-License-Identifier: GPL-3.0-or-later
// What the installer prints on a run with the standard stand-ins (two disks,
// the standard answers), piece by piece, for the end-to-end tests.
#pragma once

#include <string>

// The standard answers: the second disk, the user anna and a password.
inline const std::string kPassword = "Velnar-pass1";
inline const std::string kAnswers = "2\nanna\n" + kPassword + "\n";

inline const std::string kBanner = "Velnar OS Installer\n===================\n";
inline const std::string kTwoDiskMenu = kBanner +
                                        "Available disks:\n"
                                        "1. /dev/sda\n"
                                        "2. /dev/sdb\n"
                                        "Select disk (1-2): ";
// Up to the confirmation, with the standard answers.
inline const std::string kUntilAlis = kTwoDiskMenu +
                                      "Enter username: Enter password: "
                                      "Installing to /dev/sdb with user anna\n";
inline const std::string kAlisStarted = "Starting Arch Linux installation with alis...\n";
inline const std::string kAlisDone =
    "Installation completed. Applying Velnar OS configurations...\n"
    "Running post-installation setup...\n";
