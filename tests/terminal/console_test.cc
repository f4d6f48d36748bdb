// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/console.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "support/text_source.h"

namespace {

// Each case feeds `input` and performs `ops` in turn: 'i' reads an integer,
// 'w' a word. Results read "int:N", "word:W" or "err:TEXT".
struct ReaderCase {
  std::string input;
  std::string ops;
  std::vector<std::string> expected;
};

std::vector<std::string> perform(const ReaderCase& c) {
  ConsoleReader reader = readerOverText(c.input);
  std::vector<std::string> results;
  for (char op : c.ops) {
    StepResult r = StepResult::success();
    std::string text;
    if (op == 'i') {
      const Result<std::int64_t> value = reader.readInteger();
      r = value.status();
      if (r.ok()) text = "int:" + std::to_string(value.value());
    } else {
      const Result<Word> word = reader.readWord();
      r = word.status();
      if (r.ok()) text = "word:" + word.value().text;
    }
    results.push_back(r.ok() ? text : "err:" + r.error());
  }
  return results;
}

const ReaderCase kCases[] = {
    {"2\nanna\nsecret\n", "iww", {"int:2", "word:anna", "word:secret"}},
    {"2\r\nanna\r\nsecret\r\n", "iww", {"int:2", "word:anna", "word:secret"}},
    {" \t 2\n\tanna\n", "iw", {"int:2", "word:anna"}},
    {"+7\n", "i", {"int:7"}},
    {"-1\n", "i", {"int:-1"}},
    {"0003\n", "i", {"int:3"}},
    {"12abc\nanna\n", "iw", {"int:12", "word:anna"}},
    {"9223372036854775807\n", "i", {"int:9223372036854775807"}},
    {"-9223372036854775808\n", "i", {"int:-9223372036854775808"}},
    {"9223372036854775808\nanna\n", "iw", {"err:value out of range", "word:anna"}},
    {"-9223372036854775809\n", "i", {"err:value out of range"}},
    {"99999999999999999999999\n", "i", {"err:value out of range"}},
    {"a\nanna\n", "iw", {"err:expected integer", "word:anna"}},
    {"-\n", "i", {"err:expected integer"}},
    {"- 5\n", "i", {"err:expected integer"}},
    {"\n2\n", "ii", {"err:unexpected newline", "int:2"}},
    {"", "i", {"err:EOF"}},
    {"   ", "w", {"err:EOF"}},
    {"2\n\n", "iw", {"int:2", "err:unexpected newline"}},
    {"2\nanna\n", "iww", {"int:2", "word:anna", "err:EOF"}},
    // The rest of an answer's line never becomes the next answer.
    {"anna smith\nsecret\n", "ww", {"word:anna", "word:secret"}},
    {"pass word\n", "ww", {"word:pass", "err:EOF"}},
    {"2 3\nanna\n", "iw", {"int:2", "word:anna"}},
    {"last", "ww", {"word:last", "err:EOF"}},
    // Words are bytes; only Unicode white space ends them.
    {"caf\xc3\xa9\n", "w", {"word:caf\xc3\xa9"}},
    {"\xc2\xa0" "anna\xe2\x80\x83rest\n", "w", {"word:anna"}},
    {"p\"$`\\'!\n", "w", {"word:p\"$`\\'!"}},
    {"\xff\xfe\n", "w", {"word:\xff\xfe"}},
    // Enter may send CR alone; a LF after it belongs to the same line end.
    {"2\ranna\rsecret\r", "iww", {"int:2", "word:anna", "word:secret"}},
    {"2 extra\ranna\r\nsecret\n", "iww", {"int:2", "word:anna", "word:secret"}},
    {"2\r\ranna\r", "iww", {"int:2", "err:unexpected newline", "word:anna"}},
    {"2\r\n\r\nanna\n", "iww", {"int:2", "err:unexpected newline", "word:anna"}},
    // A NUL byte is the dialogue's business; the reader takes it as it comes.
    {std::string("an\0na\nsecret\n", 13), "ww", {std::string("word:an\0na", 10), "word:secret"}},
};

TEST(ConsoleReader, FollowsTheReadingRules) {
  for (const ReaderCase& c : kCases) {
    EXPECT_EQ(perform(c), c.expected) << "input: " << testing::PrintToString(c.input);
  }
}

TEST(ConsoleReader, ReadsAcrossSourceChunks) {
  // A source that hands over one byte at a time, like a slow pipe.
  const std::string input = "  42 tail\n" + std::string(10000, 'w') + "\n";
  std::size_t offset = 0;
  ConsoleReader reader([&](char* buf, std::size_t) -> ssize_t {
    if (offset == input.size()) return 0;
    buf[0] = input[offset++];
    return 1;
  });
  const Result<std::int64_t> value = reader.readInteger();
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value.value(), 42);
  const Result<Word> word = reader.readWord();
  ASSERT_TRUE(word.ok());
  EXPECT_EQ(word.value().text, std::string(10000, 'w'));
}

// A terminal hands over one line per read. Lead bytes of multi-byte white
// space (0xC2, 0xE1-0xE3; letters on a Latin-1 terminal) just before the line
// break must not make the reader ask for the next line.
TEST(ConsoleReader, NeverWaitsForAByteThatCannotContinueTheCharacter) {
  for (const char* lead : {"\xc2", "\xe1", "\xe2", "\xe3", "\xe2\x80"}) {
    const std::vector<std::string> lines = {std::string("2") + lead + "\n",
                                            std::string("anna") + lead + "\n"};
    std::size_t next = 0;
    bool askedTooEarly = false;
    std::size_t answered = 0;
    ConsoleReader reader([&](char* buf, std::size_t) -> ssize_t {
      if (next > answered) askedTooEarly = true;
      if (next == lines.size()) return 0;
      const std::string& line = lines[next++];
      line.copy(buf, line.size());
      return static_cast<ssize_t>(line.size());
    });
    EXPECT_TRUE(reader.readInteger().ok());
    answered = 1;
    const Result<Word> word = reader.readWord();
    EXPECT_TRUE(word.ok());
    EXPECT_EQ(word.value().text, std::string("anna") + lead);
    EXPECT_FALSE(askedTooEarly) << testing::PrintToString(std::string(lead));
  }
}

TEST(ConsoleReader, PassesOnAReadError) {
  ConsoleReader reader([](char*, std::size_t) -> ssize_t {
    errno = EIO;
    return -1;
  });
  EXPECT_EQ(reader.readWord().error(), "Input/output error");
}

}  // namespace
