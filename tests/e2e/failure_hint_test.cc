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

class FailureHint : public InstallerTest, public ::testing::WithParamInterface<HintCase> {};

TEST_P(FailureHint, OnATerminal) {
  const HintCase c = GetParam();
  writeFile(dir() + "/answers", kAnswers);
  std::vector<std::string> env = standinEnvironment();
  env.push_back("STANDIN_ALIS_DO=" + failingAfter(c.lines, "alis", c.pad));
  TerminalJob job;
  ASSERT_TRUE(job.start({.argv = sandboxedInstaller(), .env = env, .columns = 80,
                         .stdinFile = dir() + "/answers"}));
  const int status = job.waitExit();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << job.seen();
  const std::string failure = "Installation failed: installation failed: exit status 1";
  std::string expected = kUntilAlis + kAlisStarted + failure + "\nOutput: " +
                         outputOf(c.lines, "alis", c.pad) + "\n";
  if (c.repeated) expected += failure + kHint + "\n";
  EXPECT_EQ(renderScreen(job.seen()), expected);
}

INSTANTIATE_TEST_SUITE_P(Lengths, FailureHint,
                         ::testing::Values(HintCase{{"ThreeLines"}, 3, false},
                                           HintCase{{"TwentyOneLinesFit"}, 21, false},
                                           HintCase{{"TwentyTwoLinesDoNot"}, 22, true},
                                           HintCase{{"AHundredLines"}, 100, true},
                                           HintCase{{"FiveLinesOfFourRowsFit"}, 5, false, 300},
                                           HintCase{{"SixLinesOfFourRowsDoNot"}, 6, true, 300}),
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
