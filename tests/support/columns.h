// SPDX-License-Identifier: GPL-3.0-or-later
// How many terminal columns a text takes, by the C library's wcwidth in a
// UTF-8 locale: the judge of the status line's own counting.
#pragma once

#include <locale.h>

#include <cwchar>
#include <string_view>

#include "base/text.h"

// The columns of one code point: 0, 1 or 2, or -1 for a control or a code
// point not assigned.
inline int wcwidthColumns(char32_t c) {
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  const locale_t saved = ::uselocale(utf8);
  const int width = ::wcwidth(static_cast<wchar_t>(c));
  ::uselocale(saved);
  return width;
}

// Invalid UTF-8, controls and unassigned code points are never drawn, so
// they count as too wide for any terminal.
inline std::size_t columnsTaken(std::string_view text) {
  std::size_t columns = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = utf8SequenceAt(text, i);
    const int width = len == 0 ? -1 : wcwidthColumns(decodeUtf8(text, i, len));
    if (width < 0) return 9999;
    columns += static_cast<std::size_t>(width);
    i += len;
  }
  return columns;
}
