// SPDX-License-Identifier: GPL-3.0-or-later
// Names the interpreter a script asks for on its `#!` line, so that a start
// refused with ENOENT for a script that is there can say what is missing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The interpreter on the `#!` line that `head` (a file's first bytes)
// starts with, read as the kernel reads it: after blanks, up to a blank, tab,
// NUL or the line's end, so a CR before the line feed stays in it. Empty when
// `head` has no such line.
std::string shebangInterpreter(std::string_view head);

// For a program whose start failed with ENOENT: `bad interpreter "NAME": `
// and the reason, when `program` is a script whose interpreter is missing;
// empty otherwise. Relative names are taken in `dir` when it is set, as the
// child sees them.
std::string missingInterpreter(const std::string& program, const std::optional<std::string>& dir);

// `text` in double quotes with control bytes, stray high bytes, quotes and
// backslashes escaped, so a CR or an escape sequence shows as what it is.
std::string quotedVisibly(std::string_view text);
