// SPDX-License-Identifier: GPL-3.0-or-later
// The status line while alis and the post-install script run: there on a
// terminal, masked and never wider than it, gone from the final screen, and
// not one byte of it on a pipe.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/unique_fd.h"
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
    // Each runs until the test has seen its line drawn.
    e.push_back("STANDIN_ALIS_DO=. ../alis.conf; echo 'alis: first line'; echo \"alis: password $ROOT_PASSWORD\"; " +
                untilRecord("alis-seen"));
    e.push_back("STANDIN_POST_DO=echo 'post: one line'; " + untilRecord("post-seen"));
    return e;
  }

  void seen(const std::string& name) { writeFile(records() + "/" + name, ""); }
};

bool drawnWith(const std::string& seen, const std::string& start, const std::string& end) {
  for (const std::string& line : statusDraws(seen))
    if (line.starts_with(start) && line.ends_with(end)) return true;
  return false;
}

TEST_F(StatusLineTest, ShowsEachChildOnATerminalAndLeavesTheScreenAsWithout) {
  writeFile(dir() + "/answers", kAnswers);
  TerminalJob job;
  ASSERT_TRUE(job.start({.argv = sandboxedInstaller(), .env = env(), .columns = 60,
                         .stdinFile = dir() + "/answers"}));
  // At the real timing: the first line 3 s into each child.
  EXPECT_TRUE(job.readUntil([](const std::string& all) {
    return drawnWith(all, "alis \xc2\xb7 0:0", "alis: password ********");
  })) << job.seen();
  this->seen("alis-seen");
  EXPECT_TRUE(job.readUntil([](const std::string& all) {
    return drawnWith(all, "post-install \xc2\xb7 0:0", "post: one line");
  })) << job.seen();
  this->seen("post-seen");
  const int status = job.waitExit();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << job.seen();
  const std::string& seen = job.seen();

  for (const std::string& line : statusDraws(seen)) EXPECT_LE(columnsTaken(line), 59u) << line;
  EXPECT_EQ(seen.find(kPassword), std::string::npos) << seen;
  EXPECT_EQ(renderScreen(seen), kTranscript);
}

// alis colours its step lines (print_step); the line shows what the
// terminal draws of them, and a tab as the spaces it moves over.
TEST_F(StatusLineTest, ShowsWhatATerminalDrawsOfEscapesAndTabs) {
  writeFile(dir() + "/answers", kAnswers);
  std::vector<std::string> e = standinEnvironment();
  e.push_back("TERM=xterm");
  e.push_back("STANDIN_ALIS_DO=echo -e '\\033[0;96m# partition step\\033[0m'; " + untilRecord("alis-seen"));
  e.push_back("STANDIN_POST_DO=printf 'post:\\tone line\\n'; " + untilRecord("post-seen"));
  TerminalJob job;
  ASSERT_TRUE(job.start({.argv = sandboxedInstaller(), .env = e, .columns = 60,
                         .stdinFile = dir() + "/answers"}));
  EXPECT_TRUE(job.readUntil([](const std::string& all) {
    return drawnWith(all, "alis \xc2\xb7 0:0", " \xc2\xb7 28 B \xc2\xb7 # partition step");
  })) << job.seen();
  seen("alis-seen");
  EXPECT_TRUE(job.readUntil([](const std::string& all) {
    return drawnWith(all, "post-install \xc2\xb7 0:0", " \xc2\xb7 15 B \xc2\xb7 post:   one line");
  })) << job.seen();
  seen("post-seen");
  const int status = job.waitExit();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << job.seen();
  for (const std::string& line : statusDraws(job.seen()))
    EXPECT_EQ(line.find_first_of("\x1b\t"), std::string::npos) << line;
}

// `| tee -i log` whose log stalls: the banner and the prompts are still in
// the pipe when the line is due, 3 s into alis. Drawn then, tee would print
// them over it from its first column, and the rest of the line would stay.
TEST_F(StatusLineTest, WaitsForALaggingReaderOfThePipe) {
  writeFile(dir() + "/answers", kAnswers);
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  UniqueFd reader(out[0]);
  UniqueFd writer(out[1]);
  std::vector<std::string> e = standinEnvironment();
  e.push_back("TERM=xterm");
  // The reader lags past the line's first draw, then catches up.
  e.push_back("STANDIN_ALIS_DO=echo 'alis: working'; sleep 4; " + touchRecord("lagged") +
              untilRecord("go"));
  e.push_back("STANDIN_POST_DO=echo 'post: one line'");
  TerminalJob job;
  ASSERT_TRUE(job.start({.argv = sandboxedInstaller(), .env = e, .stdinFile = dir() + "/answers",
                         .stdoutFd = writer.get()}));
  writer.reset();
  // What tee does once its log takes writes again: the pipe to the screen.
  const auto catchUp = [&] {
    std::string bytes;
    char buf[4096];
    pollfd p{reader.get(), POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
      const ssize_t n = ::read(reader.get(), buf, sizeof buf);
      if (n <= 0) break;
      bytes.append(buf, static_cast<std::size_t>(n));
    }
    job.show(bytes);
    return bytes;
  };
  ASSERT_TRUE(job.readUntil([&](const std::string&) { return pathExists(records() + "/lagged"); }));
  EXPECT_EQ(catchUp(), kUntilAlis + kAlisStarted);
  EXPECT_TRUE(job.readUntil([](const std::string& all) {
    return drawnWith(all, "alis \xc2\xb7 0:0", "alis: working");
  })) << job.seen();
  seen("go");
  const int status = job.waitExit();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << job.seen();
  catchUp();
  ASSERT_TRUE(job.waitFor("Installation completed successfully!\r\n")) << job.seen();
  EXPECT_EQ(renderScreen(job.seen()), kTranscript);
}

TEST_F(StatusLineTest, AddsNothingWhenStandardOutputIsAPipe) {
  std::vector<std::string> added = env();
  added.erase(added.begin(), added.begin() + static_cast<long>(standinEnvironment().size()));
  seen("alis-seen");
  seen("post-seen");
  const InstallerRun r = run(kAnswers, {.env = added});
  EXPECT_EQ(r.out, kTranscript);
  EXPECT_EQ(r.status, 0);
}

}  // namespace
