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
    std::string text = c.text;
    redactInPlace(text, c.secret);
    EXPECT_EQ(text, c.expected) << c.text << " / " << c.secret;
  }
}

TEST(RedactInPlace, HandlesALargeOutput) {
  std::string text;
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    text += "line " + std::to_string(i) + " s3 ";
    expected += "line " + std::to_string(i) + " ******** ";
  }
  redactInPlace(text, "s3");
  EXPECT_EQ(text, expected);
}

}  // namespace
