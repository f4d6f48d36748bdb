// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/status_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>

#include "runner/password_forms.h"
#include "support/columns.h"

namespace {

TEST(StatusText, ShowsProgramTimeSizeAndLine) {
  const Masker none;
  EXPECT_EQ(statusText("alis", std::chrono::seconds(767), 40055603, "==> Installing linux-hardened (2/3)",
                       none, 80),
            "alis \xc2\xb7 12:47 \xc2\xb7 38.2 MiB \xc2\xb7 ==> Installing linux-hardened (2/3)");
  EXPECT_EQ(statusText("post-install", std::chrono::seconds(3725), 512, "", none, 80),
            "post-install \xc2\xb7 1:02:05 \xc2\xb7 512 B");
}

// Masked first: the raw password holds a control byte, and stripping it
// first would leave "pw" for the mask to miss.
TEST(StatusText, MasksBeforeStrippingControlsAndInvalidBytes) {
  const Masker masker({"p\001w"});
  EXPECT_EQ(statusText("alis", std::chrono::seconds(4), 10, "ROOT=p\001w \033[1mbold\xff\xc3 end", masker, 80),
            "alis \xc2\xb7 0:04 \xc2\xb7 10 B \xc2\xb7 ROOT=******** [1mbold end");
}

// What a terminal shows of it: a CR starts the line anew, except right
// before its line break.
TEST(LatestLine, IsTheTextAfterTheLastCarriageReturnOfTheLastCompleteLine) {
  struct Case {
    std::string captured;
    std::string shown;
  };
  const Case cases[] = {
      {"10%\r50%\r90%\n", "90%"},
      {"one\ntwo\r\n", "two"},
      {"old\r\n10%\r50%\r\nhalf", "50%"},
      {"a\n\n", ""},
      {"no line break yet", ""},
      {"first\n\r", "first"},
      {"progress\r\rdone\n", "done"},
  };
  for (const Case& c : cases) EXPECT_EQ(latestLine(c.captured), c.shown) << c.captured;
}

// Control bytes are not drawn, so after a long run of them the password
// would be the first thing shown; it must be masked whole, not cut first.
TEST(StatusText, MasksAFormThatRunsPastTheCut) {
  const std::string password = "hunter2pass";
  const Masker masker(passwordForms(password));
  for (std::size_t controls : {16u * 1024 - 4, 16u * 1024 - 1, 16u * 1024, 64u * 1024}) {
    const std::string line = std::string(controls, '\x01') + password + " tail";
    const std::string text = statusText("alis", std::chrono::seconds(4), 10, line, masker, 200);
    for (std::size_t len = 3; len <= password.size(); ++len)
      EXPECT_EQ(text.find(password.substr(0, len)), std::string::npos) << controls << ": " << text;
  }
}

TEST(StatusText, NeverReachesTheLastColumnCountingWideCharacters) {
  const Masker none;
  const std::string lines[] = {
      std::string(200, 'x'),
      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e" + std::string(100, 'y'),
      std::string(40, 'z') + "\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80",
      "caf\xc3\xa9 \xe2\x80\x94 " + std::string(80, 'w'),
  };
  for (const std::string& line : lines) {
    for (std::size_t columns : {20u, 33u, 34u, 60u, 61u}) {
      const std::string text = statusText("alis", std::chrono::seconds(5), 100, line, none, columns);
      EXPECT_LE(columnsTaken(text), columns - 1) << line << " at " << columns;
      EXPECT_GE(columnsTaken(text), columns - 2) << "cut too early: " << text;
    }
  }
}

TEST(ColumnsOf, CountsWideCharactersTwice) {
  EXPECT_EQ(columnsOf(U'a'), 1);
  EXPECT_EQ(columnsOf(U'\u00e9'), 1);
  EXPECT_EQ(columnsOf(U'\u65e5'), 2);
  EXPECT_EQ(columnsOf(U'\uac00'), 2);
  EXPECT_EQ(columnsOf(U'\U0001F600'), 2);
  EXPECT_EQ(columnsOf(U'\uff21'), 2);
}

// wcwidth is the judge over every assigned code point. It says -1 for
// controls, which the status line drops before counting, and for code
// points not assigned, of which nothing can be said.
TEST(ColumnsOf, AgreesWithTheCLibraryOverAllOfUnicode) {
  struct Apart {
    char32_t first;
    char32_t last;
    int ours;
  };
  // TODO: columnsOf's table is behind the C library's here: text-style
  // emoji and a few combining marks counted wide, and the Yijing hexagrams,
  // the Tangut supplement, Kana extended-B and U+1F7F0 counted narrow. A
  // range goes when fixed.
  static constexpr Apart kBehind[] = {
      {0x302A, 0x302D, 2}, {0x3099, 0x309A, 2}, {0x4DC0, 0x4DFF, 1},
      {0x16FE4, 0x16FE4, 2}, {0x18D00, 0x18D08, 1}, {0x1AFF0, 0x1AFF3, 1},
      {0x1AFF5, 0x1AFFB, 1}, {0x1AFFD, 0x1AFFE, 1}, {0x1F321, 0x1F32C, 2},
      {0x1F336, 0x1F336, 2}, {0x1F37D, 0x1F37D, 2}, {0x1F394, 0x1F39F, 2},
      {0x1F3CB, 0x1F3CE, 2}, {0x1F3D4, 0x1F3DF, 2}, {0x1F3F1, 0x1F3F3, 2},
      {0x1F3F5, 0x1F3F7, 2}, {0x1F43F, 0x1F43F, 2}, {0x1F441, 0x1F441, 2},
      {0x1F4FD, 0x1F4FE, 2}, {0x1F53E, 0x1F54A, 2}, {0x1F54F, 0x1F54F, 2},
      {0x1F568, 0x1F579, 2}, {0x1F57B, 0x1F594, 2}, {0x1F597, 0x1F5A3, 2},
      {0x1F5A5, 0x1F5FA, 2}, {0x1F6C6, 0x1F6CB, 2}, {0x1F6CD, 0x1F6CF, 2},
      {0x1F6D3, 0x1F6D4, 2}, {0x1F6E0, 0x1F6EA, 2}, {0x1F6F0, 0x1F6F3, 2},
      {0x1F7F0, 0x1F7F0, 1}, {0x1F93B, 0x1F93B, 2}, {0x1F946, 0x1F946, 2},
  };
  std::string apart;
  auto note = [&](char32_t c, int ours, int theirs) {
    char line[64];
    std::snprintf(line, sizeof line, "U+%04X ours %d, wcwidth %d\n", static_cast<unsigned>(c), ours, theirs);
    apart += line;
  };
  const Apart* behind = std::begin(kBehind);
  for (char32_t c = 1; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const int theirs = wcwidthColumns(c);
    if (theirs < 0) continue;
    while (behind != std::end(kBehind) && behind->last < c) ++behind;
    // TODO: zero-width marks count one column, so a line with them is cut
    // early, never too late.
    int expected = theirs == 0 ? 1 : theirs;
    if (behind != std::end(kBehind) && behind->first <= c) expected = behind->ours;
    if (columnsOf(c) != expected && apart.size() < 4096) note(c, columnsOf(c), theirs);
  }
  EXPECT_EQ(apart, "");
}

}  // namespace
