// SPDX-License-Identifier: GPL-3.0-or-later
// Rows of a parameterised suite. A row derives from Row and is named once:
// that name is the test's name and what gtest prints for the parameter.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace rows {

struct Row {
  std::string name;
};

// Found through the base, so every row prints as its name.
inline std::ostream& operator<<(std::ostream& os, const Row& row) { return os << row.name; }

// For INSTANTIATE_TEST_SUITE_P: the row's name with every character that
// may not stand in a test name made '_'.
struct ByName {
  template <class R>
  std::string operator()(const ::testing::TestParamInfo<R>& info) const {
    std::string name = info.param.name;
    for (char& ch : name)
      if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
  }
};

}  // namespace rows

using rows::Row;
