// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/masker.h"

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

// The text is scanned a window at a time, of a size this test does not
// know. At every multiple of 512 bytes an occurrence or a run of them
// straddles the boundary at a random split, so whatever whole number of
// such blocks a window is, each way of cutting a form across its ends
// comes up many times over the rounds.
TEST(Masker, MasksAcrossTheScanWindowsWhateverTheirSize) {
  constexpr std::size_t kBlock = 512;
  constexpr std::size_t kTextSize = 3 << 20;
  const std::vector<std::string> forms = {"secret", "abab"};
  const std::string pieces[] = {"secret", "abababab", "ababab", "secretsecret"};
  std::mt19937 random(20260101);
  for (int round = 0; round < 6; ++round) {
    std::string text;
    text.reserve(kTextSize + kBlock);
    for (std::size_t boundary = kBlock; boundary < kTextSize; boundary += kBlock) {
      const std::string& piece = pieces[random() % std::size(pieces)];
      // From wholly before the boundary to starting right on it.
      const std::size_t before = random() % (piece.size() + 1);
      text.append(boundary - before - text.size(), '.');
      text += piece;
    }
    EXPECT_TRUE(Masker(forms).mask(text) == referenceMask(text, forms)) << "round " << round;
  }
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
