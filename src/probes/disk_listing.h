// SPDX-License-Identifier: GPL-3.0-or-later
// Finds the machine's whole disks through lsblk.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/step_result.h"

// Device paths ("/dev/" + NAME) of the lines whose third field is exactly
// "disk", in listing order. Pure: takes the lsblk list-form output.
std::vector<std::string> parseDiskListing(std::string_view listing);

// Runs `lsblk -o NAME,SIZE,TYPE,MOUNTPOINT -n -l`. On failure the list is
// empty and the runner's text comes back unwrapped.
Result<std::vector<std::string>> detectDisks();
