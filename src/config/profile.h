// SPDX-License-Identifier: GPL-3.0-or-later
// alis.conf: the fixed installation profile with the operator's answers in
// its six open slots.
#pragma once

#include <string>
#include <string_view>

#include "installer.h"
#include "base/step_result.h"

// Backslash before every backslash, double quote, dollar sign and
// backquote, so bash reads the value back inside double quotes as typed.
std::string escapeForDoubleQuotes(std::string_view value);

// The whole file text. Pure.
std::string renderProfile(const VelnarInstaller& installer);

// Writes "alis.conf" in the working directory as a new file, mode 0600 from
// its first byte, that replaces whatever was there. Fails with the file
// system's text.
StepResult createTempConfig(const VelnarInstaller& installer);
