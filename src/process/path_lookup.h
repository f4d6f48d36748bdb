// SPDX-License-Identifier: GPL-3.0-or-later
// Which file a program name starts.
#pragma once

#include <optional>
#include <string>

#include "base/step_result.h"

// A bare name is looked up in PATH; a name with a slash is taken as it is.
// A hit in a relative PATH entry is made absolute when `changesDirectory`,
// since the child changes directory before exec. Fails with "NAME:
// executable not found in PATH".
Result<std::string> resolveProgram(const std::string& name, bool changesDirectory);
