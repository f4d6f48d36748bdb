// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogue/credentials.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Checks the rules for user names and passwords, and the quoting that makes input fit to show.
// Inputs are built as a Word, which carries the kept text and the full length separately, and
// results are flattened to strings, so that whole messages are compared and an empty one means
// accepted. Name lookups are passed in as functions, so fixed sets or a failing source can take
// the place of the system's databases.
Word wordOf(std::string text) {
  // Read before the move below, which may leave `text` empty.
  const std::size_t length = text.size();
  return Word{.text = std::move(text), .length = length};
}

// Success becomes the empty string, so a failure without a message would look like success here.
std::string errorOf(const StepResult& r) {
  return r.ok() ? "" : r.error();
}

// The reasons have an order where several could apply: "$" alone gets its own message, while "$$"
// fails on its first "$", which is not at the end. A final "$" also lifts the digits-only rule:
// "1" followed by "$" is taken, "1234" is not.
TEST(CheckUserName, RefusesExactlyWhatUseraddRefuses) {
  struct Case {
    std::string name;
    std::string expected;  // empty: taken
  };
  // The message names only the first offending byte, escaped: the two-byte letter in
  // "j\xc3\xbcrgen" is reported as "\xc3" alone.
  const std::string notANameByte = " is not an ASCII letter, digit, \"_\", \".\" or \"-\"";
  for (const Case& c : {
           Case{"anna", ""},
           Case{"Anna", ""},
           Case{"ANNA_2", ""},
           Case{"0anna", ""},
           Case{"an.na", ""},
           Case{".anna", ""},
           Case{"anna.", ""},
           Case{"an-na", ""},
           Case{"_", ""},
           Case{"...", ""},
           Case{"anna$", ""},
           Case{"$", "invalid user name \"$\": \"$\" may end a name, not be one"},
           Case{".$", ""},
           Case{"1.5", ""},
           Case{"0x10", ""},
           Case{std::string(40, 'a'), ""},
           Case{".", "invalid user name \".\": \".\" and \"..\" are not names"},
           Case{"..", "invalid user name \"..\": \".\" and \"..\" are not names"},
           Case{"-anna", "invalid user name \"-anna\": it starts with \"-\""},
           Case{"-", "invalid user name \"-\": it starts with \"-\""},
           Case{"-1", "invalid user name \"-1\": it starts with \"-\""},
           Case{"1234", "invalid user name \"1234\": it is made only of digits"},
           Case{"0", "invalid user name \"0\": it is made only of digits"},
           Case{"a;b", "invalid user name \"a;b\": \";\"" + notANameByte},
           Case{"a$b", "invalid user name \"a$b\": \"$\" may stand only at its end"},
           Case{"$$", "invalid user name \"$$\": \"$\" may stand only at its end"},
           Case{"1$", ""},
           Case{"j\xc3\xbcrgen", "invalid user name \"j\\xc3\\xbcrgen\": \"\\xc3\"" + notANameByte},
           Case{"ann\xff", "invalid user name \"ann\\xff\": \"\\xff\"" + notANameByte},
           Case{"+anna", "invalid user name \"+anna\": \"+\"" + notANameByte},
           Case{"~anna", "invalid user name \"~anna\": \"~\"" + notANameByte},
           Case{"an/na", "invalid user name \"an/na\": \"/\"" + notANameByte},
           Case{"a:b", "invalid user name \"a:b\": \":\"" + notANameByte},
           Case{"a\"b", "invalid user name \"a\\\"b\": \"\\\"\"" + notANameByte},
           Case{"a\\b", "invalid user name \"a\\\\b\": \"\\\\\"" + notANameByte},
           Case{"a\x1b[2Jb", "invalid user name \"a\\x1b[2Jb\": \"\\x1b\"" + notANameByte},
           Case{"a\x7f", "invalid user name \"a\\x7f\": \"\\x7f\"" + notANameByte},
       }) {
    EXPECT_EQ(errorOf(checkUserName(wordOf(c.name), 255)), c.expected) << c.name;
  }
}

// The "$" before the final "b" makes every name invalid whatever the byte between is, so there is
// a message to inspect for all 256 values, letters and NUL included.
TEST(CheckUserName, ShowsNoByteRawThatATerminalWouldActOn) {
  for (int b = 0; b < 256; ++b) {
    const std::string name = "a" + std::string(1, static_cast<char>(b)) + "$b";
    const std::string text = errorOf(checkUserName(wordOf(name), 255));
    ASSERT_FALSE(text.empty()) << b;
    for (const char c : text) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << b << ": " << text;
  }
}

// The limit is the second argument and is inclusive: 255 bytes pass, 256 do not. The message gives
// the length and leaves the name out.
TEST(CheckUserName, TakesNamesUpToTheLongestTheSystemTakes) {
  EXPECT_EQ(errorOf(checkUserName(wordOf(std::string(255, 'a')), 255)), "");
  EXPECT_EQ(errorOf(checkUserName(wordOf(std::string(256, 'a')), 255)),
            "invalid user name: 256 bytes long, the system takes at most 255");
  // The reader keeps only the first bytes of a long line; the whole length counts.
  const Word cut{.text = std::string(256, 'a'), .length = 1u << 20};
  // The count comes from `length`, 1 << 20 = 1048576, not from the 256 bytes held in `text`.
  EXPECT_EQ(errorOf(checkUserName(cut, 255)),
            "invalid user name: 1048576 bytes long, the system takes at most 255");
}

TEST(CheckUserNameIsFree, RefusesANameTheBaseSystemHasAsUserOrGroup) {
  const std::set<std::string> users = {"root", "bin"};
  const std::set<std::string> groups = {"root", "bin", "wheel", "users"};
  // The lambdas hold the two sets by reference, so the sets must outlive `names`.
  const NameLookup names{
      .userExists = [&](const std::string& n) -> Result<bool> { return users.contains(n); },
      .groupExists = [&](const std::string& n) -> Result<bool> { return groups.contains(n); },
  };
  // "root" is in both sets, and the user message shows that users are checked before groups;
  // "wheel" is a group only and so reaches the second check.
  EXPECT_EQ(errorOf(checkUserNameIsFree("root", names)),
            "invalid user name \"root\": the base system already has a user of that name");
  EXPECT_EQ(errorOf(checkUserNameIsFree("wheel", names)),
            "invalid user name \"wheel\": the base system already has a group of that name");
  EXPECT_EQ(errorOf(checkUserNameIsFree("anna", names)), "");
  // The comparison is case-sensitive: "Root" is free although "root" is taken.
  EXPECT_EQ(errorOf(checkUserNameIsFree("Root", names)), "");
  // A lookup that cannot answer ends the check; the user file is asked first.
  const NameLookup failing{
      .userExists = [](const std::string&) -> Result<bool> { return false; },
      .groupExists = [](const std::string&) -> Result<bool> {
        return Result<bool>(StepResult::failure("/etc/group is not a regular file"));
      },
  };
  EXPECT_EQ(errorOf(checkUserNameIsFree("anna", failing)),
            "failed to check username: /etc/group is not a regular file");
}

// This reads the machine the tests run on, which must have a user and a group "root". A failed
// lookup cannot pass for "no such name", because value() of a failed Result ends the process.
TEST(LiveSystemNames, AsksTheUserAndGroupDatabases) {
  const NameLookup live = liveSystemNames();
  EXPECT_TRUE(live.userExists("root").value());
  EXPECT_TRUE(live.groupExists("root").value());
  EXPECT_FALSE(live.userExists("velnar-no-such-user").value());
  EXPECT_FALSE(live.groupExists("velnar-no-such-group").value());
}

TEST(CheckPassword, TakesUpTo512BytesAndNeverShowsThem) {
  EXPECT_EQ(errorOf(checkPassword(wordOf(std::string(512, 'p')))), "");
  EXPECT_EQ(errorOf(checkPassword(wordOf("p"))), "");
  // The first length matches the text held, the second stands for a longer line of which only 513
  // bytes were kept; both give the same message, without the length or the password.
  for (const std::size_t length : {std::size_t{513}, std::size_t{1} << 20}) {
    const Word word{.text = std::string(513, 'p'), .length = length};
    EXPECT_EQ(errorOf(checkPassword(word)), "invalid password: longer than 512 bytes");
  }
}

TEST(QuotedForDisplay, EscapesAllButPrintableAscii) {
  EXPECT_EQ(quotedForDisplay(""), "\"\"");
  EXPECT_EQ(quotedForDisplay("a b~"), "\"a b~\"");
  // The explicit size 8 is needed because the literal starts with a NUL, at which the plain
  // constructor would stop and give an empty string.
  EXPECT_EQ(quotedForDisplay(std::string("\0\t\r\n\x1f\x7f\x80\xff", 8)),
            "\"\\x00\\x09\\x0d\\x0a\\x1f\\x7f\\x80\\xff\"");
  // The quote and the backslash each gain a backslash, so two bytes of input become six characters
  // with the enclosing quotes.
  EXPECT_EQ(quotedForDisplay("\"\\"), "\"\\\"\\\\\"");
}

}  // namespace
