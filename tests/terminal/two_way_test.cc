// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/two_way.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/random_text.h"

namespace {

// Judged by std::string::find: the first start at `from` or after, if the
// form then fits before `stop`.
std::size_t expectedFind(const std::string& text, const std::string& form, std::size_t from,
                         std::size_t stop) {
  const std::size_t at = text.find(form, from);
  return at < stop ? at : std::string::npos;
}

// Forms that recur within themselves (the periodic case, which remembers
// what a move by a period kept) and forms that do not, over texts made of
// their own pieces so that near misses are everywhere, from every start and
// with every end of the range.
TEST(TwoWay, FindsWhatAPlainSearchFinds) {
  const std::string alphabets[] = {"ab", "abc", std::string("\0\xff", 2), "a'\\"};
  std::mt19937 random(20261226);
  auto draw = [&](const std::string& alphabet, std::size_t length) {
    return drawText(random, alphabet, length);
  };
  for (int round = 0; round < 4000; ++round) {
    const std::string& alphabet = alphabets[random() % std::size(alphabets)];
    // Long forms too: a window that ends on a byte the form lacks moves on
    // by its whole length.
    std::string form = draw(alphabet, random() % 8 == 0 ? random() % 80 + 30 : random() % 12 + 1);
    // A unit repeated, cut anywhere: a form with a short period.
    if (random() % 2 == 0) {
      const std::string unit = form.substr(0, random() % form.size() + 1);
      for (std::size_t n = random() % 6 + 2; n > 0; --n) form += unit;
      form.resize(random() % form.size() + 1);
    }
    std::string text;
    while (text.size() < 200 + 2 * form.size()) {
      // Now and then a byte of no form, which a window may end on.
      if (random() % 6 == 0) text += "xyz"[random() % 3];
      text += random() % 3 == 0 ? draw(alphabet, random() % 4)
                                : form.substr(random() % form.size(), random() % (form.size() + 1));
    }
    const TwoWay search(form);
    if (text.size() < form.size()) continue;
    const std::size_t fits = text.size() - form.size() + 1;
    for (std::size_t from = 0; from <= fits; ++from) {
      const std::size_t stop = random() % 4 == 0 ? from + random() % (fits - from + 1) : fits;
      ASSERT_EQ(search.find(form, text.data(), from, stop), expectedFind(text, form, from, stop))
          << testing::PrintToString(form) << " in " << testing::PrintToString(text) << " from "
          << from << " stop " << stop;
    }
  }
}

}  // namespace
