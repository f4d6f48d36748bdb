// SPDX-License-Identifier: GPL-3.0-or-later
// The environment a child is given.
#pragma once

#include <string>
#include <vector>

// The installer's environment as it is, in order and duplicates included,
// less every entry named in `additions` (NAME=value), which follow at the end.
std::vector<std::string> environmentWith(const std::vector<std::string>& additions);
