// SPDX-License-Identifier: GPL-3.0-or-later
// The password never reaches the screen, in any form bash prints it in, and
// masking costs no memory beyond the capture itself.
#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "support/test_files.h"

namespace {

using MaskingTest = InstallerTest;

// Each password starts with Kx and ends with Qz, so a piece that slipped
// through is easy to see.
TEST_F(MaskingTest, NoPieceOfThePasswordSurvivesAFailedTracedRun) {
  const std::string passwords[] = {
      "Kx'9Qz", "Kx\001Qz", "Kx\033Qz", "Kx\xc3\xa4Qz", "Kx$\"Qz", "Kx\\Qz", "Kx`!Qz",
      "Kx!&~(Qz", "Kx:~\xe2\x80\xa8Qz",
  };
  // Traced, and printed by printf %q alone and inside a longer word.
  const std::string alis = "STANDIN_ALIS_DO=set -xv; . ../alis.conf; "
                           "printf '%q\\n' \"$USER_PASSWORD\" \"--pw=$ROOT_PASSWORD\"; exit 1";
  for (const std::string& password : passwords) {
    for (const char* locale : {"C", "C.UTF-8"}) {
      const InstallerRun r =
          run("2\nanna\n" + password + "\n", {.env = {"LC_ALL=" + std::string(locale), alis}});
      const std::string context = testing::PrintToString(password) + " in " + locale + ":\n" + r.out;
      EXPECT_EQ(r.status, 1) << context;
      EXPECT_EQ(r.out.find("Kx"), std::string::npos) << context;
      EXPECT_EQ(r.out.find("Qz"), std::string::npos) << context;
      EXPECT_NE(r.out.find("********"), std::string::npos) << context;
      EXPECT_NE(r.out.find("+ USER_NAME=anna\n"), std::string::npos) << context;
    }
  }
}

// A one-letter password over several MiB of that letter: every byte is
// masked, yet the installer's own peak stays near what it captured.
TEST_F(MaskingTest, AOneLetterPasswordCostsNoMemoryBeyondTheCapture) {
  constexpr long kMiB = 1024;
  constexpr int kOutputMiB = 8;
  const std::string peak = dir() + "/peak";
  for (const int alisStatus : {1, 0}) {
    const InstallerRun r = run(
        "2\nanna\na\n",
        {.env = {"STANDIN_ALIS_DO=head -c " + std::to_string(kOutputMiB << 20) +
                 " /dev/zero | tr '\\0' a; exit " + std::to_string(alisStatus)},
         .wrapper = {dir() + "/bin/probe", "peak", peak, "--"}});
    EXPECT_EQ(r.status, alisStatus == 0 ? 0 : 1);
    if (alisStatus != 0) {
      EXPECT_EQ(r.out.find("aa"), std::string::npos);
      EXPECT_NE(r.out.find(std::string(800, '*')), std::string::npos);
    }
    const long peakKiB = std::stol(readFile(peak));
    EXPECT_LE(peakKiB, (kOutputMiB + 16) * kMiB) << "alis exit " << alisStatus;
  }
}

}  // namespace
