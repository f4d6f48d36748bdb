// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/step_result.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// Checks that a Result carries either a value or an error, and that its status() tells which of
// the two it is.
TEST(Result, HoldsAValueOrAnErrorNeverBoth) {
  const Result<int> value = 7;
  EXPECT_TRUE(value.ok());
  EXPECT_EQ(value.value(), 7);
  EXPECT_TRUE(value.status().ok());

  const Result<int> failed(systemFailure("open x", ENOENT));
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "open x: No such file or directory");
  EXPECT_EQ(failed.status().wrapped("step").error(), "step: open x: No such file or directory");
}

// Each statement must die in a child process; the parentheses are escaped because the expected
// message is a regular expression.
TEST(ResultDeathTest, MisuseIsAProgrammingErrorNotADefaultValue) {
  EXPECT_DEATH((void)Result<int>(StepResult::failure("no")).value(), "value\\(\\) of a failed Result");
  EXPECT_DEATH((void)Result<int>(StepResult::success()), "from a success without a value");
}

}  // namespace
