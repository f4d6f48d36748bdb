// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/masker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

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

// Every occurrence of every form, as intervals; overlapping ones merge into
// one masked run, touching ones stay apart.
std::string referenceMask(const std::string& text, const std::vector<std::string>& forms) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const std::string& form : forms) {
    if (form.empty()) continue;
    for (std::size_t at = text.find(form); at != std::string::npos; at = text.find(form, at + 1))
      spans.emplace_back(at, at + form.size());
  }
  std::sort(spans.begin(), spans.end());
  std::string out;
  std::size_t shown = 0;
  for (std::size_t i = 0; i < spans.size();) {
    const std::size_t start = spans[i].first;
    std::size_t end = spans[i].second;
    for (++i; i < spans.size() && spans[i].first < end; ++i) end = std::max(end, spans[i].second);
    out += text.substr(shown, start - shown);
    out += kMask;
    shown = end;
  }
  return out + text.substr(shown);
}

TEST(Masker, AgreesWithMaskingEveryOccurrence) {
  std::mt19937 random(20261222);
  auto word = [&](std::size_t maxLength) {
    std::string w(random() % maxLength + 1, 'a');
    for (char& c : w) c = "ab\\'"[random() % 4];
    return w;
  };
  for (int round = 0; round < 3000; ++round) {
    const std::string text = word(60);
    std::vector<std::string> forms;
    for (unsigned n = random() % 4; n > 0; --n) forms.push_back(word(5));
    EXPECT_EQ(Masker(forms).mask(text), referenceMask(text, forms))
        << testing::PrintToString(text) << " " << testing::PrintToString(forms);
  }
}

}  // namespace
