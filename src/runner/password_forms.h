// SPDX-License-Identifier: GPL-3.0-or-later
// The forms in which the password can appear in alis's traced output, for
// masking what is shown. bash quotes whole words, so each form is the body
// inside the quotes: as typed; as written in alis.conf (set -v); single-
// quoted with '\'' for each quote (set -x); ANSI-C quoted ($'...', for
// control bytes), with high bytes as octal (C locale) and printable
// characters as they are (UTF-8 locale); backslash-escaped (printf %q); on
// the right of == or =~ in [[ ]], as a pattern or a regular expression; and
// each of these again for ${password@Q}, which is itself quoted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "terminal/masker.h"

std::vector<std::string> passwordForms(std::string_view password);

inline Masker passwordMasker(std::string_view password) { return Masker(passwordForms(password)); }
