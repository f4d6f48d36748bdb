// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/terminal.h"

#include <gtest/gtest.h>

#include <string>

#include "support/rows.h"

namespace {

// Checks how many terminal rows a text takes when it wraps at a given width, with the count capped
// at a limit. Each table entry holds the text, width, limit and expected count, and one
// parameterized test compares that count with what rowsTaken returns.
struct RowsCase : Row {
  std::string text;
  std::size_t columns;
  std::size_t limit;
  std::size_t rows;
};

class RowsTaken : public ::testing::TestWithParam<RowsCase> {};

TEST_P(RowsTaken, CountsWrappedLinesFromTheEnd) {
  const RowsCase& c = GetParam();
  EXPECT_EQ(rowsTaken(c.text, c.columns, c.limit), c.rows);
}

// At 80 columns, 200 bytes fill rows of 80, 80 and 40, and "short" makes the fourth. The 8000
// bytes would need 100 rows, so 24 there shows the limit holding inside a single wrapped line.
// Zero columns must act as a width of one, giving "abc" three rows.
INSTANTIATE_TEST_SUITE_P(
    Texts, RowsTaken,
    ::testing::Values(RowsCase{{"Nothing is one empty row"}, "", 80, 24, 1},
                      RowsCase{{"A closing line break starts no row"}, "a\n", 80, 24, 1},
                      RowsCase{{"An unended last line counts"}, "a\nb", 80, 24, 2},
                      RowsCase{{"Empty lines count"}, "a\n\n\nb\n", 80, 24, 4},
                      RowsCase{{"Exactly the width is one row"}, std::string(80, 'x'), 80, 24, 1},
                      RowsCase{{"One more byte wraps"}, std::string(81, 'x') + "\n", 80, 24, 2},
                      RowsCase{{"Long lines wrap"}, std::string(200, 'x') + "\nshort\n", 80, 24, 4},
                      RowsCase{{"Stops at the limit"}, std::string(1000, '\n'), 80, 24, 24},
                      RowsCase{{"A wrapped line past the limit"}, std::string(8000, 'x'), 80, 24,
                               24},
                      RowsCase{{"No columns counts as one"}, "abc", 0, 24, 3}),
    rows::ByName());

}  // namespace
