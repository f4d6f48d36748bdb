#include "runner/redact.h"

#include <gtest/gtest.h>

namespace {

TEST(RedactInPlace, MasksEveryOccurrenceAndNothingElse) {
  struct Case {
    std::string text;
    std::string secret;
    std::string expected;
  };
  const Case cases[] = {
      {"+ ROOT_PASSWORD=pw\n", "pw", "+ ROOT_PASSWORD=********\n"},
      {"pwpw pw", "pw", "**************** ********"},
      {"a-long-secret-value!", "long-secret-value", "a-********!"},
      {"exactly8 exactly8", "exactly8", "******** ********"},
      {"aaaa", "aa", "****************"},
      {"no match here", "zz", "no match here"},
      {"", "pw", ""},
      {"keep", "", "keep"},
      {std::string("a\0pw\0b", 6), "pw", std::string("a\0********\0b", 12)},
      {"p\"$`\\ and p\"$`\\", "p\"$`\\", "******** and ********"},
  };
  for (const Case& c : cases) {
    CaptureBuffer text;
    ASSERT_TRUE(text.append(c.text));
    ASSERT_TRUE(redactInPlace(text, c.secret));
    EXPECT_EQ(text.view(), c.expected) << c.text << " / " << c.secret;
  }
}

TEST(RedactInPlace, HandlesALargeOutput) {
  // Large enough that the buffer must grow while being rewritten.
  CaptureBuffer text;
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    ASSERT_TRUE(text.append("line " + std::to_string(i) + " s3 "));
    expected += "line " + std::to_string(i) + " ******** ";
  }
  ASSERT_TRUE(redactInPlace(text, "s3"));
  EXPECT_EQ(text.view(), expected);
}

}  // namespace
