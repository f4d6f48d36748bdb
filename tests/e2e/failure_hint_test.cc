// SPDX-License-Identifier: GPL-3.0-or-later
// A failed run whose output is longer than the terminal ends with its
// failure line once more, so the reason is in view; on a shorter output,
// and on a pipe, the bytes are exactly the failure's.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "support/rows.h"
#include "support/sandbox.h"
#include "support/terminal_job.h"
#include "support/test_files.h"
#include "support/transcript.h"

namespace {

const std::string kHint =
    " (the output of alis is above; to keep it in a file, run: velnar-installer | tee -i "
    "install.log)";

// `lines` lines of output from the child, each padded with `pad` x's,
// then exit 1.
std::string failingAfter(int lines, const std::string& who, std::size_t pad = 0) {
  return "i=0; while [ $i -lt " + std::to_string(lines) + " ]; do i=$((i+1)); echo \"" + who +
         ": line ${i}" + std::string(pad, 'x') + "\"; done; exit 1";
}

std::string outputOf(int lines, const std::string& who, std::size_t pad = 0) {
  std::string out;
  for (int i = 1; i <= lines; ++i)
    out += who + ": line " + std::to_string(i) + std::string(pad, 'x') + "\n";
  return out;
}

struct HintCase : Row {
  // Printed by alis before it fails. The terminal has 24 rows: the failure
  // line, the output, the empty row the closing line break leaves, and the
  // row for the shell's prompt.
  int lines;
  bool repeated;
  // x's after each line: 300 make it four rows of 80 columns.
  std::size_t pad = 0;
};

// Runs the installer on an 80-column terminal with `answers` typed and
// alis doing `alisDo`, which fails.
class FailedRunTest : public InstallerTest {
 protected:
  // The screen at the end, or nothing when the run did not fail as meant.
  std::string screenAfter(const std::string& answers, const std::string& alisDo) {
    writeFile(dir() + "/answers", answers);
    std::vector<std::string> env = standinEnvironment();
    env.push_back("STANDIN_ALIS_DO=" + alisDo);
    TerminalJob job;
    if (!job.start({.argv = sandboxedInstaller(), .env = env, .columns = 80,
                    .stdinFile = dir() + "/answers"})) {
      ADD_FAILURE() << "the job did not start";
      return "";
    }
    const int status = job.waitExit();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 1) {
      ADD_FAILURE() << status << job.seen();
      return "";
    }
    return renderScreen(job.seen());
  }
};

const std::string kAlisFailed = "Installation failed: installation failed: exit status 1";

class FailureHint : public FailedRunTest, public ::testing::WithParamInterface<HintCase> {};

TEST_P(FailureHint, OnATerminal) {
  const HintCase c = GetParam();
  std::string expected = kUntilAlis + kAlisStarted + kAlisFailed + "\nOutput: " +
                         outputOf(c.lines, "alis", c.pad) + "\n";
  if (c.repeated) expected += kAlisFailed + kHint + "\n";
  EXPECT_EQ(screenAfter(kAnswers, failingAfter(c.lines, "alis", c.pad)), expected);
}

INSTANTIATE_TEST_SUITE_P(Lengths, FailureHint,
                         ::testing::Values(HintCase{{"ThreeLines"}, 3, false},
                                           HintCase{{"TwentyOneLinesFit"}, 21, false},
                                           HintCase{{"TwentyTwoLinesDoNot"}, 22, true},
                                           HintCase{{"AHundredLines"}, 100, true},
                                           HintCase{{"FiveLinesOfFourRowsFit"}, 5, false, 300},
                                           HintCase{{"SixLinesOfFourRowsDoNot"}, 6, true, 300}),
                         rows::ByName());

struct MaskedHintCase : Row {
  std::string password;
  // Printed `lines` times by alis before it fails.
  std::string line;
  int lines;
  // What the screen shows of it, masked.
  std::string shown;
  bool repeated;
};

class MaskedFailureHint : public FailedRunTest, public ::testing::WithParamInterface<MaskedHintCase> {};

// Whether the output is longer than the screen is counted on what is shown:
// a one-letter password shown as eight stars makes a short output long, a
// long password a long one short.
TEST_P(MaskedFailureHint, CountsTheRowsShown) {
  const MaskedHintCase& c = GetParam();
  std::string expected = kUntilAlis + kAlisStarted + kAlisFailed + "\nOutput: ";
  for (int i = 0; i < c.lines; ++i) expected += c.shown + "\n";
  expected += "\n";
  if (c.repeated) expected += kAlisFailed + kHint + "\n";
  EXPECT_EQ(screenAfter("2\nanna\n" + c.password + "\n",
                        "i=0; while [ $i -lt " + std::to_string(c.lines) +
                            " ]; do i=$((i+1)); echo '" + c.line + "'; done; exit 1"),
            expected);
}

std::vector<MaskedHintCase> maskedHintCases() {
  std::string letters;
  std::string stars;
  for (int i = 0; i < 12; ++i) {
    letters += "q ";
    stars += "******** ";
  }
  const std::string longPassword(300, 'w');
  // 15 lines of 24 bytes shown as 108, two rows each; 6 of 300 bytes (four
  // rows) shown as 8.
  return {{{"OneLetterPasswordFillsTheScreen"}, "q", letters, 15, stars, true},
          {{"LongPasswordLeavesRoom"}, longPassword, longPassword, 6, "********", false}};
}

INSTANTIATE_TEST_SUITE_P(Passwords, MaskedFailureHint, ::testing::ValuesIn(maskedHintCases()),
                         rows::ByName());

TEST_F(InstallerTest, AFailedPostInstallScriptIsNamedInTheRepeatedLine) {
  writeFile(dir() + "/answers", kAnswers);
  std::vector<std::string> env = standinEnvironment();
  env.push_back("STANDIN_POST_DO=" + failingAfter(40, "post"));
  TerminalJob job;
  ASSERT_TRUE(job.start({.argv = sandboxedInstaller(), .env = env, .columns = 80,
                         .stdinFile = dir() + "/answers"}));
  const int status = job.waitExit();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << job.seen();
  const std::string failure = "Installation failed: post-installation failed: exit status 1";
  EXPECT_EQ(renderScreen(job.seen()),
            kUntilAlis + kAlisStarted + kAlisDone + failure + "\nOutput: " + outputOf(40, "post") +
                "\n" + failure +
                " (the output of the post-install script is above; to keep it in a file, run: "
                "velnar-installer | tee -i install.log)\n");
}

TEST_F(InstallerTest, APipeGetsTheFailureAloneHoweverLong) {
  const InstallerRun r = run(kAnswers, {.env = {"STANDIN_ALIS_DO=" + failingAfter(1000, "alis")}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kUntilAlis + kAlisStarted +
                       "Installation failed: installation failed: exit status 1\nOutput: " +
                       outputOf(1000, "alis") + "\n");
}

}  // namespace
