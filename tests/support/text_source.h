// SPDX-License-Identifier: GPL-3.0-or-later
// A console reader over a string, handed over in chunks of at most `chunk`
// bytes, as a slow pipe or a terminal line by line would.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "terminal/console.h"

inline ConsoleReader readerOverText(std::string_view text, std::size_t chunk = std::string::npos) {
  auto rest = std::make_shared<std::string>(text);
  auto offset = std::make_shared<std::size_t>(0);
  return ConsoleReader([rest, offset, chunk](char* buf, std::size_t len) {
    const std::size_t n = std::min({len, chunk, rest->size() - *offset});
    rest->copy(buf, n, *offset);
    *offset += n;
    return static_cast<ssize_t>(n);
  });
}
