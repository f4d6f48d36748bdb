// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/masker.h"

#include <gtest/gtest.h>

namespace {

TEST(Masker, MasksEveryOccurrenceAndNothingElse) {
  struct Case {
    std::string text;
    std::vector<std::string> forms;
    std::string expected;
  };
  const Case cases[] = {
      {"+ ROOT_PASSWORD=pw\n", {"pw"}, "+ ROOT_PASSWORD=********\n"},
      {"pwpw pw", {"pw"}, "**************** ********"},
      {"a-long-secret-value!", {"long-secret-value"}, "a-********!"},
      {"exactly8 exactly8", {"exactly8"}, "******** ********"},
      // Overlapping occurrences are one run: no piece stays between them.
      {"aaaa", {"aa"}, "********"},
      {"xabab", {"abab"}, "x********"},
      {"no match here", {"zz"}, "no match here"},
      {"", {"pw"}, ""},
      {"keep", {""}, "keep"},
      {"keep", {}, "keep"},
      {std::string("a\0pw\0b", 6), {"pw"}, std::string("a\0********\0b", 12)},
      {"p\"$`\\ and p\"$`\\", {"p\"$`\\"}, "******** and ********"},
      // Forms that start together: the longest wins.
      {"x ab\\\\ y", {"ab\\", "ab\\\\"}, "x ******** y"},
      // Forms that overlap without sharing a start: masked as one.
      {"-abcdef-", {"abcd", "cdef"}, "-********-"},
      {"abcd cdef", {"abcd", "cdef"}, "******** ********"},
      // One-letter secrets blot out every such letter.
      {"banana", {"a"}, "b********n********n********"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Masker(c.forms).mask(c.text), c.expected) << c.text;
}

TEST(Masker, MasksALargeTextWithShortFormsInOneGo) {
  std::string text;
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    text += "line " + std::to_string(i) + " s3 ";
    expected += "line " + std::to_string(i) + " ******** ";
  }
  EXPECT_EQ(Masker({"s3"}).mask(text), expected);
}

// The text is scanned a window at a time; occurrences and runs of them that
// straddle a window's end must be masked like any other.
TEST(Masker, MasksAcrossTheScanWindows) {
  constexpr std::size_t kWindow = 256 * 1024;
  for (std::size_t before = kWindow - 8; before <= kWindow + 1; ++before) {
    const std::string pad(before, '.');
    EXPECT_EQ(Masker({"secret"}).mask(pad + "secret!"), pad + "********!") << before;
    EXPECT_EQ(Masker({"abab"}).mask(pad + "abababab-"), pad + "********-") << before;
  }
}

}  // namespace
