// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/text.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/columns.h"

namespace {

TEST(ColumnsOf, CountsWideCharactersTwiceAndMarksNotAtAll) {
  EXPECT_EQ(columnsOf(U'a'), 1);
  EXPECT_EQ(columnsOf(U'\u00e9'), 1);
  EXPECT_EQ(columnsOf(U'\u0301'), 0);
  EXPECT_EQ(columnsOf(U'\u65e5'), 2);
  EXPECT_EQ(columnsOf(U'\uac00'), 2);
  EXPECT_EQ(columnsOf(U'\U0001F600'), 2);
  EXPECT_EQ(columnsOf(U'\uff21'), 2);
  EXPECT_EQ(columnsOf(U'\x1b'), -1);
}

// wcwidth in C.UTF-8 is the judge over all of Unicode, also when the
// process runs in another locale.
TEST(ColumnsOf, AgreesWithTheCLibraryOverAllOfUnicode) {
  std::string apart;
  for (char32_t c = 1; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const int theirs = wcwidthColumns(c);
    if (columnsOf(c) == theirs || apart.size() >= 4096) continue;
    char line[64];
    std::snprintf(line, sizeof line, "U+%04X ours %d, wcwidth %d\n", static_cast<unsigned>(c), columnsOf(c),
                  theirs);
    apart += line;
  }
  EXPECT_EQ(apart, "");
}

}  // namespace
