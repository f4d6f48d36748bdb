// SPDX-License-Identifier: GPL-3.0-or-later
// The status line while alis and the post-install script run: there on a
// terminal, masked and never wider than it, gone from the final screen, and
// not one byte of it on a pipe.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "support/columns.h"
#include "support/sandbox.h"
#include "support/transcript.h"
#include "support/terminal_job.h"
#include "support/test_files.h"

namespace {

const std::string kTranscript = kUntilAlis + kAlisStarted + kAlisDone +
                                "Post-installation output: post: one line\n"
                                "\n"
                                "Installation completed successfully!\n";

class StatusLineTest : public InstallerTest {
 protected:
  std::vector<std::string> env() const {
    std::vector<std::string> e = standinEnvironment();
    e.push_back("TERM=xterm");
    e.push_back(
        "STANDIN_ALIS_DO=. ../alis.conf; echo 'alis: first line'; echo \"alis: password $ROOT_PASSWORD\"; sleep 5");
    e.push_back("STANDIN_POST_DO=echo 'post: one line'; sleep 5");
    return e;
  }
};

TEST_F(StatusLineTest, ShowsEachChildOnATerminalAndLeavesTheScreenAsWithout) {
  writeFile(dir() + "/answers", kAnswers);
  TerminalJob job;
  ASSERT_TRUE(job.start({.argv = sandboxedInstaller(), .env = env(), .columns = 60,
                         .stdinFile = dir() + "/answers"}));
  const int status = job.waitExit();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << job.seen();
  const std::string& seen = job.seen();

  const std::vector<std::string> drawn = statusDraws(seen);
  bool alis = false;
  bool post = false;
  for (const std::string& line : drawn) {
    EXPECT_LE(columnsTaken(line), 59u) << line;
    alis = alis || (line.starts_with("alis \xc2\xb7 0:0") && line.ends_with("alis: password ********"));
    post = post || (line.starts_with("post-install \xc2\xb7 0:0") && line.ends_with("post: one line"));
  }
  EXPECT_TRUE(alis) << seen;
  EXPECT_TRUE(post) << seen;
  EXPECT_EQ(seen.find(kPassword), std::string::npos) << seen;
  EXPECT_EQ(renderScreen(seen), kTranscript);
}

TEST_F(StatusLineTest, AddsNothingWhenStandardOutputIsAPipe) {
  std::vector<std::string> added = env();
  added.erase(added.begin(), added.begin() + static_cast<long>(standinEnvironment().size()));
  const InstallerRun r = run(kAnswers, {.env = added});
  EXPECT_EQ(r.out, kTranscript);
  EXPECT_EQ(r.status, 0);
}

}  // namespace
