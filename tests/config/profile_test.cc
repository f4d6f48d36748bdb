// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/profile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "process/process.h"
#include "base/text.h"
#include "support/test_files.h"

namespace {

// Checks the rendered profile from two sides: as text against a golden file, and by letting bash
// source the written alis.conf and print its variables back. answers() builds the input for both,
// and sourceWithBash() is the reader. CreateTempConfigTest enters a temporary directory first,
// because createTempConfig is given no path and its result is looked for in the current directory.
// The round trip through bash shows what a text comparison cannot: that the quoting holds in a
// real shell.
VelnarInstaller answers(std::string device, std::string username, std::string password) {
  VelnarInstaller installer = NewVelnarInstaller();
  installer.device = std::move(device);
  installer.username = std::move(username);
  installer.password = std::move(password);
  return installer;
}

// Belongs to one set of answers; a test that compares against it must pass the same device, user
// name and password.
const std::string kGolden = std::string(FIXTURES_DIR) + "/alis_conf_sdb_anna.txt";

TEST(RenderProfile, MatchesTheGoldenFile) {
  EXPECT_EQ(renderProfile(answers("/dev/sdb", "anna", "Velnar-pass1")), readFile(kGolden));
}

TEST(EscapeForDoubleQuotes, EscapesExactlyTheFourSpecialCharacters) {
  // The single quote and the exclamation mark stay bare: a script's double quotes give them no
  // meaning, and a backslash before them would stay in the value.
  EXPECT_EQ(escapeForDoubleQuotes(R"(a\b"c$d`e'f!g)"), R"(a\\b\"c\$d\`e'f!g)");
}

// Sources the file with bash and prints the named variables, NUL separated;
// arrays print their item count and then each item.
std::string sourceWithBash(const std::string& dir, const std::vector<std::string>& names) {
  // With -e and -u a failed source or an unset name ends the script with an error, which the ok()
  // check below reports.
  std::string script = "set -eu; source ./alis.conf; ";
  for (const std::string& n : names) {
    // The names go into the script unquoted, so they must be plain identifiers. An array of a and
    // b prints as 2, a, b, each followed by a NUL.
    script += "if [[ $(declare -p " + n + ") == 'declare -a'* ]]; then "
              "printf '%s\\0' \"${#" + n + "[@]}\" \"${" + n + "[@]}\"; "
              "else printf '%s\\0' \"$" + n + "\"; fi; ";
  }
  const ProgramRun r = runProgram({"bash", "-c", script}, {.workingDirectory = dir});
  EXPECT_TRUE(r.ok()) << r.error();
  return std::string(r.output.view());
}

class CreateTempConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { temp_.createAndEnter(); }
  const std::string& dir() const { return temp_.path(); }

 private:
  ScopedTempDir temp_;
};

TEST_F(CreateTempConfigTest, HostileAnswersReadBackExactlyThroughBash) {
  // Each value tries to close the quotes, start an expansion or run a command, or is merely
  // awkward text; the last puts its special characters behind 100 KiB of filler.
  const std::string hostile[] = {
      "\"",       "$",         "`",           "\\",        "'",
      "!",        ";",         "$(id)",       "${HOME}",   "`id`",
      "a\\\"b",   "\\$HOME",   "x\"; touch pwned; \"",     "caf\xc3\xa9-\xe6\x97\xa5",
      "$'\\n'",   "\\\\\\",    std::string(100 * 1024, 'Z') + "$`\"\\",
  };
  for (const std::string& value : hostile) {
    ASSERT_TRUE(createTempConfig(answers("/dev/sdb", value, value)).ok());
    // The value is expected five times: once as user name, twice each for the root and user
    // passwords. The two LUKS variables come back empty. The first NUL is built as a string
    // because adding a char to a literal would only move a pointer.
    const std::string expected = "/dev/sdb" + std::string(1, '\0') + value + '\0' + value + '\0' +
                                 value + '\0' + value + '\0' + value + '\0' + '\0' + '\0';
    EXPECT_EQ(sourceWithBash(dir(), {"DEVICE", "USER_NAME", "ROOT_PASSWORD", "ROOT_PASSWORD_RETYPE",
                                   "USER_PASSWORD", "USER_PASSWORD_RETYPE", "LUKS_PASSWORD",
                                   "LUKS_PASSWORD_RETYPE"}),
              expected)
        << value.substr(0, 40);
    // Exists only if bash ran the touch hidden in one of the values.
    EXPECT_FALSE(pathExists(dir() + "/pwned"));
  }
}

// Every key as written in the golden file, read back through bash: scalars
// as their text, lists as arrays with their item count.
TEST_F(CreateTempConfigTest, FixedKeysReadBackAsTheirTableValues) {
  const std::string golden = readFile(kGolden);
  std::vector<std::string> names;
  std::string expected;
  std::size_t start = 0;
  while (start < golden.size()) {
    const std::size_t end = golden.find('\n', start);
    const std::string line = golden.substr(start, end - start);
    start = end + 1;
    const std::size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    names.push_back(line.substr(0, eq));
    const std::string value = line.substr(eq + 1);
    if (value[0] == '(') {
      std::vector<std::string> items;
      // Quotes are taken in pairs: in ("ab" "c") the first item lies between offsets 1 and 4, and
      // the search goes on from 5 to the next opening quote at 6. Escaped quotes are not
      // understood.
      for (std::size_t q = value.find('"'); q != std::string::npos; q = value.find('"', q + 1)) {
        const std::size_t close = value.find('"', q + 1);
        items.push_back(value.substr(q + 1, close - q - 1));
        q = close;
      }
      expected += std::to_string(items.size()) + '\0';
      for (const std::string& item : items) expected += item + '\0';
    } else {
      // Drops the quote at either end.
      expected += value.substr(1, value.size() - 2) + '\0';
    }
  }
  // A line the parser skipped would be missing from both the names and the expected text, and the
  // comparison would still pass; the count catches that.
  ASSERT_EQ(names.size(), 66u);

  ASSERT_TRUE(createTempConfig(answers("/dev/sdb", "anna", "Velnar-pass1")).ok());
  EXPECT_EQ(sourceWithBash(dir(), names), expected);
}

TEST_F(CreateTempConfigTest, IsOwnerOnlyAndReplacesAnExistingFileWhole) {
  const mode_t old = ::umask(0);
  ASSERT_TRUE(createTempConfig(answers("/dev/sda", "a", "b")).ok());
  EXPECT_EQ(fileMode("alis.conf"), 0600u);

  // Longer and more widely readable than its replacement, so a leftover tail or an inherited mode
  // would show.
  writeFile("alis.conf", std::string(200000, '#'), 0644);
  const VelnarInstaller second = answers("/dev/sdb", "anna", "Velnar-pass1");
  ASSERT_TRUE(createTempConfig(second).ok());
  ::umask(old);
  EXPECT_EQ(fileMode("alis.conf"), 0600u);
  EXPECT_EQ(readFile("alis.conf"), readFile(kGolden));
}

}  // namespace
