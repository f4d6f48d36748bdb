/*
 * Checks that each occurrence of a secret in captured output becomes eight asterisks, whatever its
 * length, while other text stays as it was. The one-shot tests fill a buffer and rewrite it in
 * place. The scanner test works in two phases: a scan follows every append, and the buffer is
 * masked once all pieces are in.
 */
#include "runner/redact.h"

#include <gtest/gtest.h>

namespace {

TEST(RedactInPlace, MasksEveryOccurrenceAndNothingElse) {
  struct Case {
    std::string text;
    std::string secret;
    std::string expected;
  };
  // Matches do not overlap: "aaaa" holds "aa" twice and gives 16 asterisks. An empty secret
  // matches nothing, and NUL bytes are ordinary text.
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

// Output arrives in pieces; occurrences straddle them. Every way of cutting
// the text must find what one scan of the whole finds.
TEST(SecretScanner, PiecesFindWhatTheWholeFinds) {
  // The false starts "sec" and "secr" run straight into a real occurrence, which must still be
  // found.
  const std::string text = "xxsecretsecretsecsecretxsecrsecretsecret";
  const std::string expected = "xx****************sec********xsecr****************";
  for (std::size_t piece = 1; piece <= text.size(); ++piece) {
    SecretScanner scanner{"secret"};
    CaptureBuffer buffer;
    for (std::size_t at = 0; at < text.size(); at += piece) {
      // Marks where the new bytes begin; the scan still gets the whole buffer.
      const std::size_t fresh = buffer.size();
      ASSERT_TRUE(buffer.append(std::string_view(text).substr(at, piece)));
      scanner.scan(buffer.view(), fresh);
    }
    ASSERT_TRUE(scanner.mask(buffer));
    EXPECT_EQ(buffer.view(), expected) << "pieces of " << piece;
  }
}

}  // namespace
