// SPDX-License-Identifier: GPL-3.0-or-later
// The password never reaches the screen, in any form bash prints it in, and
// masking costs no memory beyond the capture itself.
#include <gtest/gtest.h>

#include "support/rows.h"
#include "support/sandbox.h"
#include "support/test_files.h"

namespace {

using MaskingTest = InstallerTest;

constexpr std::size_t kMaskBytes = 8;

struct TracedRow : Row {
  std::string password;
  std::string locale;
};

// Each password starts with Kx and ends with Qz, so a piece that slipped
// through is easy to see; each is tried in the C and a UTF-8 locale.
std::vector<TracedRow> tracedRows() {
  const std::pair<const char*, std::string> passwords[] = {
      {"quote", "Kx'9Qz"},     {"soh", "Kx\001Qz"},       {"escape", "Kx\033Qz"},
      {"umlaut", "Kx\xc3\xa4Qz"}, {"dollar", "Kx$\"Qz"},     {"backslash", "Kx\\Qz"},
      {"backquote", "Kx`!Qz"}, {"shell_specials", "Kx!&~(Qz"},
      // Not printable in any locale, so octal even in UTF-8; a line
      // separator would be white space, two words.
      {"c1_control", "Kx:~\xc2\x80Qz"}, {"tilde_after_colon", "Kx:~Qz"},
  };
  std::vector<TracedRow> rows;
  for (const auto& [name, password] : passwords)
    for (const char* locale : {"C", "C.UTF-8"}) rows.push_back({{std::string(name) + " in " + locale}, password, locale});
  return rows;
}

class TracedPassword : public MaskingTest, public ::testing::WithParamInterface<TracedRow> {};

// Traced, printed by printf %q alone and inside a longer word, and compared
// in [[ ]] as a retyped password is, where bash shows it as a pattern with
// a backslash before each character, or as a regular expression; kept in
// its %q form by printf -v and compared so; and put in an array.
TEST_P(TracedPassword, LeavesNoPieceInAFailedRun) {
  const TracedRow& c = GetParam();
  const std::string alis = "STANDIN_ALIS_DO=set -xv; . ../alis.conf; "
                           "printf '%q\\n' \"$USER_PASSWORD\" \"--pw=$ROOT_PASSWORD\"; "
                           "[[ \"$ROOT_PASSWORD\" == \"$USER_PASSWORD\" ]]; "
                           "[[ \"$ROOT_PASSWORD\" =~ \"$USER_PASSWORD\" ]]; "
                           "printf -v W %q \"$USER_PASSWORD\"; [[ \"$ROOT_PASSWORD\" == \"$W\" ]]; "
                           "declare -a A=(\"$USER_PASSWORD\"); exit 1";
  const InstallerRun r = run("2\nanna\n" + c.password + "\n", {.env = {"LC_ALL=" + c.locale, alis}});
  EXPECT_EQ(r.status, 1) << r.out;
  std::string unescaped = r.out;
  std::erase(unescaped, '\\');
  EXPECT_EQ(unescaped.find("Kx"), std::string::npos) << r.out;
  EXPECT_EQ(unescaped.find("Qz"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("********"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("+ USER_NAME=anna\n"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Passwords, TracedPassword, ::testing::ValuesIn(tracedRows()), rows::ByName());

struct AlisExitRow : Row {
  int alisStatus;
};

class OneLetterPassword : public MaskingTest, public ::testing::WithParamInterface<AlisExitRow> {};

// A one-letter password over several MiB of that letter: every byte is
// masked, yet the installer's own peak stays near what it captured.
TEST_P(OneLetterPassword, CostsNoMemoryBeyondTheCapture) {
  constexpr long kMiB = 1024;
  constexpr int kOutputMiB = 8;
  const int alisStatus = GetParam().alisStatus;
  const std::string peak = dir() + "/peak";
  const InstallerRun r = run(
      "2\nanna\na\n",
      {.env = {"STANDIN_ALIS_DO=head -c " + std::to_string(kOutputMiB << 20) + " /dev/zero | tr '\\0' a; exit " +
               std::to_string(alisStatus)},
       .wrapper = {dir() + "/bin/probe", "peak", peak, "--"}});
  EXPECT_EQ(r.status, alisStatus == 0 ? 0 : 1);
  if (alisStatus != 0) {
    EXPECT_EQ(r.out.find("aa"), std::string::npos);
    EXPECT_NE(r.out.find(std::string(800, '*')), std::string::npos);
  }
  const long peakKiB = std::stol(readFile(peak));
  // The sanitizers' shadow memory and quarantine are their runtime's, not
  // the installer's, and they move the peak from run to run.
  const long allowanceMiB = VELNAR_SANITIZED ? 32 : 16;
  EXPECT_LE(peakKiB, (kOutputMiB + allowanceMiB) * kMiB);
}

INSTANTIATE_TEST_SUITE_P(AlisExits, OneLetterPassword,
                         ::testing::Values(AlisExitRow{{"failing"}, 1}, AlisExitRow{{"succeeding"}, 0}),
                         rows::ByName());

// alis prints nothing but the password, over and over, more than the
// capture can hold under an address-space limit: what was kept ends
// wherever the last read that fitted ended, nearly always inside an
// occurrence. The output shown is masks alone, none cut short into the
// password's first bytes.
TEST_F(MaskingTest, LeavesNoPieceWhereTheCaptureWasCut) {
  if (VELNAR_SANITIZED) GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit leaves";
  std::string password = "Q";
  for (int i = 0; i < 8; ++i) password += "0123456789abcdefghijklmnopqrstuvwxyz";
  password += "ABCDEFGHIJK";
  const InstallerRun r =
      run("2\nanna\n" + password + "\n",
          {.env = {"STANDIN_ALIS_DO=. ../alis.conf; yes \"$ROOT_PASSWORD\" | "
                   "tr -d '\\n' | head -c 300000000"},
           .wrapper = {"sh", "-c", "ulimit -v 250000 && exec \"$@\"", "sh"}});
  EXPECT_EQ(r.status, 1);
  const std::string failure =
      "Installation failed: installation failed: read output of ./alis.sh: Cannot allocate memory\nOutput: ";
  const std::size_t at = r.out.find(failure);
  ASSERT_NE(at, std::string::npos) << r.out.substr(0, 2000);
  const std::string shown = r.out.substr(at + failure.size());
  ASSERT_GE(shown.size(), 1 + kMaskBytes);
  std::string masks;
  for (std::size_t n = (shown.size() - 1) / kMaskBytes; n > 0; --n) masks += "********";
  EXPECT_TRUE(shown == masks + "\n") << shown.substr(shown.size() - std::min<std::size_t>(shown.size(), 400));
}

}  // namespace
