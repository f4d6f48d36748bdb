// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/status_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>

#include "runner/password_forms.h"
#include "support/reference_masker.h"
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
            "alis \xc2\xb7 0:04 \xc2\xb7 10 B \xc2\xb7 ROOT=******** bold end");
}

// What a terminal draws of a line: whole escape sequences go, and a tab
// moves to the next multiple of 8 columns of the line's own text.
TEST(StatusText, DropsWholeEscapeSequencesAndExpandsTabs) {
  struct Case {
    std::string line;
    std::string shown;
  };
  const Case cases[] = {
      // alis's own step line, from print_step.
      {"\033[0;96m# partition step\033[0m", "# partition step"},
      {"\033[38;5;208mfg\033[48:2::1:2:3m\033[?25lbg\033[ q", "fgbg"},
      {"\033]0;title\007after", "after"},
      {"\033]8;;https://example.org/\033\\link\033]8;;\033\\ end", "link end"},
      {"\033Pq#0;2;0;0;0\033\\dcs gone", "dcs gone"},
      {"\033(Bplain\033=\0337\033>\0338 text", "plain text"},
      {"\033#8double", "double"},
      // CAN cuts a sequence short; an ESC inside one starts the next.
      {"\033[12\030kept", "kept"},
      {"\033[1\033[2mnext", "next"},
      // A plain ESC before a byte past ASCII is dropped alone.
      {"\033\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
      // Cut off at the end of the kept text: nothing of it is shown.
      {"step\033", "step"},
      {"step\033[0;9", "step"},
      {"step\033]0;half a title", "step"},
      {"step\033]8;;url\033", "step"},
      {"step\033(", "step"},
      {"a\tb", "a       b"},
      {"\tx", "        x"},
      {"12345678\tx", "12345678        x"},
      {"\033[1m1234567\033[0m\tx", "1234567 x"},
      // Wide and combining characters count as the terminal draws them.
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\tx", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e  x"},
      {"e\xcc\x81\xf0\x9f\x98\x80\tx", "e\xcc\x81\xf0\x9f\x98\x80     x"},
  };
  const Masker none;
  const std::string head = "alis \xc2\xb7 0:04 \xc2\xb7 28 B \xc2\xb7 ";
  for (const Case& c : cases)
    EXPECT_EQ(statusText("alis", std::chrono::seconds(4), 28, c.line, none, 200), head + c.shown) << c.line;
}

// A tab past the last free column fills what is left, and nothing follows.
TEST(StatusText, CutsATabAtTheEdge) {
  const Masker none;
  const std::string text = statusText("alis", std::chrono::seconds(4), 28, "ab\tcd", none, 28);
  EXPECT_EQ(text, "alis \xc2\xb7 0:04 \xc2\xb7 28 B \xc2\xb7 ab    ");
  EXPECT_EQ(columnsTaken(text), 27u);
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

// The line is cut to the terminal's width after it is masked, so wherever
// the cut falls, in an occurrence or in the mask, what is shown is the
// start of the masked line: the reference masker's, over bash's forms.
TEST(StatusText, CutsTheLineOnlyOnceItIsMasked) {
  const std::string password = "it's-a-pw";
  const std::vector<std::string> forms = passwordForms(password);
  const Masker masker(forms);
  const std::string line = "+ ROOT_PASSWORD='it'\\''s-a-pw' USER=" + password + password + " end";
  const std::string head = "alis \xc2\xb7 0:04 \xc2\xb7 10 B \xc2\xb7 ";
  const std::string whole = head + referenceMask(line, forms);
  for (std::size_t columns = 25; columns <= 90; ++columns) {
    const std::string text = statusText("alis", std::chrono::seconds(4), 10, line, masker, columns);
    // Each of the three separators takes two bytes for its column.
    const std::size_t bytes = std::min(whole.size(), columns - 1 + 3);
    EXPECT_EQ(text, whole.substr(0, bytes)) << columns << " columns";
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

}  // namespace
