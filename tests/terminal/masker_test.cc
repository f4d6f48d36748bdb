// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/masker.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "support/random_text.h"
#include "support/reference_masker.h"
#include "support/rows.h"
#include "support/test_files.h"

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

// The text is scanned a window at a time, of a size this test does not
// know. At every multiple of 512 bytes an occurrence or a run of them
// straddles the boundary at a random split, so whatever whole number of
// such blocks a window is, each way of cutting a form across its ends
// comes up many times over the rounds.
TEST(Masker, MasksAcrossTheScanWindowsWhateverTheirSize) {
  constexpr std::size_t kBlock = 512;
  constexpr std::size_t kTextSize = 3 << 20;
  const std::string pieces[] = {"secret", "abababab", "ababab", "secretsecret", "s", "t$ecret"};
  // One form alone is searched apart from several; a form with a byte that
  // is rare in the text apart from one without.
  const std::vector<std::string> formSets[] = {{"secret", "abab"}, {"secret"}, {"abab"},
                                                {"s"}, {"s", "secrets"}, {"$ecret"},
                                                {"$ecret", "t$"}};
  std::mt19937 random(20260101);
  for (const std::vector<std::string>& forms : formSets) {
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
      EXPECT_TRUE(Masker(forms).mask(text) == referenceMask(text, forms))
          << testing::PrintToString(forms) << " round " << round;
    }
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

// Texts of every length up to a few hundred bytes, so that an occurrence
// falls on every offset of a block the search takes at once and on the
// text's last bytes; alphabets of two or three bytes, NUL and high bytes
// among them, so occurrences overlap, touch and run into each other; forms
// that are prefixes of each other or of one byte.
TEST(Masker, AgreesWithMaskingEveryOccurrenceOverBytesOfAnyKind) {
  const std::string alphabets[] = {"a", "ab", std::string("\0\x80\xff", 3), "\xfe\xff", "a\n'"};
  std::mt19937 random(20261225);
  auto draw = [&](const std::string& alphabet, std::size_t length) {
    return drawText(random, alphabet, length);
  };
  for (int round = 0; round < 6000; ++round) {
    const std::string& alphabet = alphabets[random() % std::size(alphabets)];
    const std::string text = draw(alphabet, random() % 400);
    std::vector<std::string> forms;
    for (unsigned n = random() % 4 + 1; n > 0; --n) {
      std::string form = draw(alphabet, random() % 6 + 1);
      forms.push_back(form);
      if (random() % 3 == 0) forms.push_back(form.substr(0, random() % form.size() + 1));
    }
    const std::size_t limit = random() % 2 == 0 ? std::string::npos : random() % (text.size() + 1);
    EXPECT_EQ(Masker(forms).mask(text, limit), referenceMask(text, forms, limit))
        << testing::PrintToString(text) << " " << testing::PrintToString(forms) << " limit "
        << limit;
  }
}

// Forms that overlap themselves, over runs of their period: whole and cut
// periods, a break by a byte that fits elsewhere in the form or by one
// that does not, runs that touch, and padding of every length before them
// so that a run starts at every offset of a block the search takes at once.
// One form and several, as a password's forms are.
TEST(Masker, MasksRunsOfFormsThatOverlapThemselves) {
  struct Case {
    std::vector<std::string> forms;
    // What the runs repeat, and the bytes that break them.
    std::string unit;
    std::string breaks;
  };
  const Case cases[] = {
      {{"aaa"}, "a", "b"},
      {{std::string(40, 'a')}, "a", "ab"},
      {{"ababab"}, "ab", "abc"},
      {{"abaabaab"}, "aba", "abc"},
      // Periods 3 and 4: occurrences four apart, which no run holds.
      {{"aabaa"}, "aab", "ab"},
      {{"abcabcab"}, "abc", "abcx"},
      {{"'\\'''\\'''\\''"}, "'\\''", "'\\"},
      {{"\\377\\377\\377", "\xff\xff\xff"}, "\\377", "\\37\xff"},
      {{"aaa", "aa"}, "a", "ab"},
      // A password of quotes: as typed, single-quoted, ANSI-C quoted.
      {{"'''", "'\\'''\\'''\\''", "\\'\\'\\'"}, "'", "'\\x"},
      {{"!!!!", "\\!\\!\\!\\!"}, "!", "!\\"},
      {{"abab", "baba"}, "ab", "abc"},
      {{std::string(8, 'a'), "aab"}, "a", "ab"},
  };
  std::mt19937 random(20261227);
  for (const Case& c : cases) {
    const std::string alphabet = c.unit + c.breaks;
    std::size_t longest = 0;
    for (const std::string& form : c.forms) longest = std::max(longest, form.size());
    for (int round = 0; round < 300; ++round) {
      std::string text;
      for (auto run = random() % 5 + 1; run > 0; --run) {
        for (std::size_t pad = random() % 70; pad > 0; --pad)
          text += alphabet[random() % alphabet.size()];
        for (std::size_t n = random() % (3 * longest / c.unit.size() + 2); n > 0; --n)
          text += c.unit;
        text += c.unit.substr(0, random() % c.unit.size());
        if (random() % 4 != 0) text += c.breaks[random() % c.breaks.size()];
      }
      ASSERT_EQ(Masker(c.forms).mask(text), referenceMask(text, c.forms))
          << testing::PrintToString(c.forms) << " " << testing::PrintToString(text);
    }
  }
}

// Candidates that fail late, many and dense enough to make the search give
// up sifting for a linear one, with occurrences right after them, so that
// the search is judged on both sides of the switch, wherever in a block of
// starts it falls.
TEST(Masker, MasksTheSameAfterATextMakesTheSearchLinear) {
  std::string ab;
  for (int i = 0; i < 200; ++i) ab += "ab";
  // (ab)^200 c: in a run of ab, every other start is a candidate that
  // fails at the c, until the one that ends on a c.
  const std::vector<std::string> formSets[] = {
      {ab + "c"}, {ab + "c", "c" + ab}, {ab + "c" + ab}, {ab + "c", "bc"}};
  std::mt19937 random(20261228);
  for (const std::vector<std::string>& forms : formSets) {
    for (int round = 0; round < 40; ++round) {
      std::string text;
      while (text.size() < 30000) {
        if (random() % 8 == 0) text += "ba"[random() % 2];
        for (std::size_t n = 200 + random() % 60; n > 0; --n) text += "ab";
        text += random() % 3 == 0 ? 'd' : 'c';
      }
      ASSERT_TRUE(Masker(forms).mask(text) == referenceMask(text, forms))
          << testing::PrintToString(forms) << " round " << round;
    }
  }
}

// Long texts are searched by what a sample of them says is rare; these
// make the sample and the usual guess disagree, or leave nothing rare.
// Just long enough to be sampled (1 MiB and more).
constexpr std::size_t kSampled = std::size_t{1} << 20;
constexpr std::size_t kLong = kSampled + kSampled / 4;
constexpr std::size_t kAll = std::string::npos;

std::string longText(char fill) {
  std::string text(kLong, fill == 'q' ? 'Z' : fill);
  // 'q': mostly Z, with a rare "Zq=" now and then.
  if (fill == 'q')
    for (std::size_t at = 1000; at < kLong; at += 100000) text.replace(at, 3, "Zq=");
  return text;
}

struct LongRow : Row {
  char fill;
  std::vector<std::string> forms;
  std::size_t limit;
};

class LongText : public ::testing::TestWithParam<LongRow> {};

TEST_P(LongText, IsMaskedAsEveryOccurrenceWould) {
  const LongRow& row = GetParam();
  const std::string text = longText(row.fill);
  EXPECT_TRUE(Masker(row.forms).mask(text, row.limit) == referenceMask(text, row.forms, row.limit))
      << testing::PrintToString(row.forms) << " limit " << row.limit;
}

INSTANTIATE_TEST_SUITE_P(
    OfOneByte, LongText,
    ::testing::Values(LongRow{{"a_in_a"}, 'a', {"a"}, kAll},
                      LongRow{{"a_in_a_cut"}, 'a', {"a"}, kSampled + 1},
                      LongRow{{"aa_in_a"}, 'a', {"aa"}, kAll},
                      LongRow{{"aaa_aa_in_a_cut"}, 'a', {"aaa", "aa"}, kSampled},
                      LongRow{{"ab_in_a"}, 'a', {"ab"}, kAll},
                      LongRow{{"high_bytes"}, '\xff', {"\xff\xff\xff", "\xfe"}, kAll},
                      LongRow{{"Zq_in_Z"}, 'q', {"Zq"}, kAll},
                      LongRow{{"Zq_ZZZ_in_Z_cut"}, 'q', {"Zq=", "ZZZ"}, kLong - 1},
                      LongRow{{"q_in_Z"}, 'q', {"q"}, kAll}),
    rows::ByName());

// Runs of forms that overlap themselves over long texts: runs across the
// scan's windows and beyond a limit, broken near a window's end or not at
// all, for one form and for a password's several.
struct LongRunRow : Row {
  // Repeated to the text's length.
  std::string unit;
  // Bytes set at these positions.
  char breakByte;
  std::vector<std::size_t> breaks;
  std::vector<std::string> forms;
  std::size_t limit;
};

std::string repeated(const std::string& unit, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += unit;
  return text;
}

class LongRun : public ::testing::TestWithParam<LongRunRow> {};

TEST_P(LongRun, IsMaskedAsEveryOccurrenceWould) {
  const LongRunRow& row = GetParam();
  std::string text = repeated(row.unit, kLong / row.unit.size());
  for (std::size_t at : row.breaks) text[at] = row.breakByte;
  EXPECT_TRUE(Masker(row.forms).mask(text, row.limit) == referenceMask(text, row.forms, row.limit))
      << testing::PrintToString(row.name) << " limit " << row.limit;
}

constexpr std::size_t kWindowEnd = std::size_t{256} * 1024;

INSTANTIATE_TEST_SUITE_P(
    OfASelfOverlappingForm, LongRun,
    ::testing::Values(
        LongRunRow{{"a512_in_a"}, "a", 'b', {}, {std::string(512, 'a')}, kAll},
        LongRunRow{{"a512_in_a_cut"}, "a", 'b', {}, {std::string(512, 'a')}, kSampled + 100},
        LongRunRow{{"a512_in_a_broken"},
                   "a",
                   'b',
                   {kWindowEnd - 1, kWindowEnd + 300, 700000, kLong - 2},
                   {std::string(512, 'a')},
                   kAll},
        LongRunRow{{"ab256_broken_by_a"},
                   "ab",
                   'a',
                   {kWindowEnd + 1, 2 * kWindowEnd, 900001},
                   {repeated("ab", 256)},
                   kAll},
        LongRunRow{{"quotes_in_quotes"},
                   "'",
                   'x',
                   {300000, 300600},
                   {repeated("'", 512), repeated("'\\''", 512), repeated("\\'", 512)},
                   kAll},
        LongRunRow{{"octal_broken_by_ff"},
                   "\\377",
                   '\xff',
                   {400001, kWindowEnd * 3 + 2},
                   {repeated("\\377", 512), repeated("\xff", 512)},
                   kSampled}),
    rows::ByName());

// A long text whose sample sees none of the byte that fills it: 'a'
// everywhere but over the slices the sample reads, which are 'b'. The form
// is then found from its 'a's, each a candidate that fails at its end,
// until the search turns linear; one occurrence ends at each slice.
TEST(Masker, MasksATextWhoseSampleMissesItsCommonByte) {
  std::string text(kLong, 'a');
  const std::size_t step = kLong / 16;
  for (std::size_t slice = 0; slice < 16; ++slice) text.replace(slice * step, 4096, 4096, 'b');
  const std::vector<std::string> forms = {std::string(511, 'a') + "b"};
  EXPECT_TRUE(Masker(forms).mask(text) == referenceMask(text, forms));
}

// What goes to standard output.
std::string writtenMasked(const Masker& masker, std::string_view text,
                          TextEnd end = TextEnd::kWhole) {
  return writtenToStdout([&] { masker.writeMasked(text, end); });
}

// Output goes in blocks, and a long unmasked piece goes on its own: masks
// and pieces that end a block, cross it, or are longer than one.
TEST(Masker, WritesTheSameBytesAsItReturns) {
  std::mt19937 random(20261226);
  std::string text;
  for (int i = 0; i < 400; ++i) {
    const std::size_t gap = std::size_t{1} << (random() % 18);
    text.append(gap + random() % 3, "xy"[random() % 2]);
    text += random() % 4 == 0 ? "pwpw" : "pw";
  }
  for (const std::vector<std::string>& forms : {std::vector<std::string>{"pw"},
                                                std::vector<std::string>{"pw", "wp"},
                                                std::vector<std::string>{}}) {
    const Masker masker(forms);
    EXPECT_TRUE(writtenMasked(masker, text) == referenceMask(text, forms))
        << testing::PrintToString(forms);
  }
  EXPECT_EQ(writtenMasked(Masker({"pw"}), ""), "");
  // What a failed step with no output kept writes: a view of no bytes at
  // all, from a masker of nothing.
  EXPECT_EQ(writtenMasked(Masker(), std::string_view()), "");
  EXPECT_EQ(writtenMasked(Masker({"pw"}), std::string_view()), "");
}

// Runs that collapse into one mask, between pieces of every size, so that
// masks and pieces end a 64 KiB output block, cross it, or fill several:
// the bytes written are the bytes returned, judged by masking every
// occurrence.
TEST(Masker, WritesRunsAcrossTheOutputBlocks) {
  std::mt19937 random(20261229);
  std::string text;
  for (int i = 0; i < 400; ++i) {
    text.append((std::size_t{1} << (random() % 18)) + random() % 9, "xy"[random() % 2]);
    text += repeated(random() % 2 == 0 ? "ab" : "a", random() % 700);
  }
  for (const std::vector<std::string>& forms :
       {std::vector<std::string>{"aaaa"}, std::vector<std::string>{"ababab", "aa"},
        std::vector<std::string>{repeated("ab", 200)}}) {
    EXPECT_TRUE(writtenMasked(Masker(forms), text) == referenceMask(text, forms))
        << testing::PrintToString(forms);
  }
}

// A text cut short may end inside an occurrence: from the first byte where
// what is left begins a form, it is masked, whatever the form and wherever
// the cut falls. Judged by the reference masker, and by what is left after
// the last mask: no piece of a form. Forms that overlap themselves, several
// that share a start, one inside another; a cut inside, at and past an
// occurrence, with limits before and after it, and through the 64 KiB
// block the output is written in.
TEST(Masker, MasksThePieceOfAFormThatACutTextEndsIn) {
  const std::vector<std::vector<std::string>> formSets = {
      {"pw"},
      {"abab"},
      {"aab"},
      {"it'\\''s-a-pw", "it's-a-pw", "it\\'s-a-pw"},
      {"secret", "secretive", "cret"},
      {std::string(300, 'x')},
      {"q" + std::string(40, '\\')},
  };
  for (const std::vector<std::string>& forms : formSets) {
    const Masker masker(forms);
    std::string text = "+ x=" + forms[0] + " y=" + forms.back() + forms.back() + " " + forms[0] + "\n";
    for (const std::string& form : forms) text += "+ z='" + form.substr(0, form.size() / 2) + form + "'";
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      const std::string kept = text.substr(0, cut);
      const std::string masked = masker.mask(kept, std::string::npos, TextEnd::kCut);
      ASSERT_TRUE(masked == referenceMask(kept, forms, std::string::npos, TextEnd::kCut))
          << forms[0] << ", cut at " << cut << ": " << masked;
      const std::string left = masked.substr(masked.rfind(kMask) == std::string::npos
                                                 ? 0 : masked.rfind(kMask) + kMask.size());
      for (std::size_t from = left.size() - std::min<std::size_t>(left.size(), 300);
           from < left.size(); ++from)
        for (const std::string& form : forms)
          ASSERT_FALSE(form.starts_with(left.substr(from))) << forms[0] << ", cut at " << cut;
      for (const std::size_t limit : {cut / 2, cut > 3 ? cut - 3 : 0, cut - cut % 7})
        ASSERT_TRUE(masker.mask(kept, limit, TextEnd::kCut) ==
                    referenceMask(kept, forms, limit, TextEnd::kCut))
            << forms[0] << ", cut at " << cut << ", limit " << limit;
    }
    // Written in blocks: a cut piece that starts before, at and after the
    // end of the first.
    for (const std::size_t before : {std::size_t{64} * 1024 - 9, std::size_t{64} * 1024 - 1,
                                     std::size_t{64} * 1024, std::size_t{64} * 1024 + 5}) {
      const std::string kept = std::string(before, '.') + forms[0].substr(0, forms[0].size() - 1);
      EXPECT_TRUE(writtenMasked(masker, kept, TextEnd::kCut) ==
                  referenceMask(kept, forms, std::string::npos, TextEnd::kCut))
          << forms[0] << " after " << before;
    }
  }
}

// Several forms that share a pair of bytes are found through one search
// for the pair, listed ahead of the forms' own searches: a pair now and
// then (the list outgrows its first block and drops what every form has
// passed), a pair at every few bytes (too frequent to list: each form
// searches on its own from where it is), and both in one text, across the
// 256 KiB windows the text is taken in. Forms that overlap themselves and
// one inside another among them, and one form with no pair in common.
TEST(Masker, MasksFormsFoundThroughAPairTheyShare) {
  const std::vector<std::string> forms = {"xab1", "ab2x", "q\\ab3", "abab", "2abab", "\\a\\b", "zz"};
  std::mt19937 random(20270104);
  const std::string sparse = "xyq123\\z ";
  const std::string dense = "ab";
  auto part = [&](const std::string& alphabet, std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) {
      text += drawText(random, alphabet, random() % 40);
      if (random() % 3 == 0) text += "ab";
      if (random() % 5 == 0) text += forms[random() % forms.size()];
    }
    return text;
  };
  const std::string texts[] = {
      part(sparse, 400 * 1024),
      part(dense + "x", 300 * 1024),
      part(sparse, 200 * 1024) + part(dense, 100 * 1024) + part(sparse, 200 * 1024),
      // Every pair begins an occurrence of one form: a hit dropped before
      // that form has passed it would leave the form shown.
      [] {
        std::string text;
        for (std::size_t i = 0; text.size() < 600 * 1024; ++i) text += i % 7 == 0 ? "xab1  " : "xab1 ";
        return text;
      }(),
  };
  for (const std::string& text : texts) {
    const Masker masker(forms);
    ASSERT_TRUE(masker.mask(text) == referenceMask(text, forms)) << text.size();
    ASSERT_TRUE(writtenMasked(masker, text) == referenceMask(text, forms)) << text.size();
    const std::size_t cut = text.size() - 3;
    ASSERT_TRUE(masker.mask(text.substr(0, cut), std::string::npos, TextEnd::kCut) ==
                referenceMask(text.substr(0, cut), forms, std::string::npos, TextEnd::kCut));
  }
}

}  // namespace
