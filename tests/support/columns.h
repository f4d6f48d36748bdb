// SPDX-License-Identifier: GPL-3.0-or-later
// How many terminal columns a drawn status text takes, by the status line's
// rule of one column a code point and two for a wide one.
#pragma once

#include <string_view>

#include "platform/text.h"

// Invalid UTF-8 is never drawn, so it counts as too wide for any terminal.
inline std::size_t columnsTaken(std::string_view text) {
  std::size_t columns = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = utf8SequenceAt(text, i);
    if (len == 0) return 9999;
    columns += static_cast<std::size_t>(columnsOf(decodeUtf8(text, i, len)));
    i += len;
  }
  return columns;
}
