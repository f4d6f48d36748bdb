// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal while alis runs, on a real pseudo-terminal with the
// installer started as a shell starts a job: what alis may do to the
// terminal, Ctrl-Z and Ctrl-S, typed keys, and what the status line shows.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <memory>

#include "support/sandbox.h"
#include "support/terminal_job.h"
#include "support/test_files.h"
#include "support/transcript.h"

namespace {

const std::string kPassword = "hunter2pass";

class JobControlTest : public InstallerTest {
 protected:
  // Answers from a file, so the terminal is only the screen and keyboard.
  void start(const std::string& alis, JobSetup setup = {}, const std::string& inside = "") {
    writeFile(dir() + "/answers", "2\nanna\n" + kPassword + "\n");
    setup.argv = sandboxedInstaller(inside);
    setup.env = standinEnvironment();
    setup.env.push_back("TERM=xterm");
    setup.env.push_back("STANDIN_ALIS_DO=" + alis);
    setup.env.push_back("STANDIN_POST_DO=echo post");
    setup.stdinFile = dir() + "/answers";
    job_ = std::make_unique<TerminalJob>();
    ASSERT_TRUE(job_->start(setup));
  }

  bool waitForDraw() {
    return job().readUntil([](const std::string& seen) { return !statusDraws(seen).empty(); });
  }
  void mark(const std::string& name) { writeFile(records() + "/" + name, ""); }


  int exitStatus() {
    const int status = job().waitExit();
    EXPECT_TRUE(WIFEXITED(status)) << status << job().seen();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  TerminalJob& job() { return *job_; }

  std::unique_ptr<TerminalJob> job_;
};

const std::string kSuccess = kUntilAlis + kAlisStarted + kAlisDone +
                             "Post-installation output: post\n\nInstallation completed successfully!\n";

// Without a controlling terminal the child's attempt fails at once; with
// one it would be stopped by the terminal for good.
TEST_F(JobControlTest, AChildThatTouchesTheTerminalFailsInsteadOfHanging) {
  for (const std::string touch : {"read -r x </dev/tty", "stty -F /dev/tty sane"}) {
    SCOPED_TRACE(touch);
    start("if " + touch + "; then echo touched; else echo refused; exit 3; fi");
    EXPECT_EQ(exitStatus(), 1);
    EXPECT_NE(renderScreen(job().seen())
                  .find("Installation failed: installation failed: exit status 3\n"),
              std::string::npos)
        << job().seen();
    EXPECT_NE(job().seen().find("/dev/tty: No such device or address"), std::string::npos);
  }
}

TEST_F(JobControlTest, CtrlZPausesAlisAndFgResumesTheRun) {
  start(touchRecord("started") + "echo working; " + untilRecord("go") + "echo resumed");
  ASSERT_TRUE(waitForDraw()) << job().seen();
  const pid_t alis = std::stoi(readFile(records() + "/alis/pid"));
  const tcflag_t modes = job().localFlags();
  job().type("\x1a");
  ASSERT_TRUE(job().readUntil([&](const std::string&) { return job().stopped(); })) << job().seen();
  // The group was sent SIGSTOP before the installer stopped; it takes
  // effect once each process is scheduled.
  EXPECT_TRUE(job().readUntil([&](const std::string&) { return processState(alis) == 'T'; }))
      << "alis runs on while the installer is stopped";
  // Stopped: the screen and the terminal as the operator had them.
  EXPECT_TRUE(job().readUntil([](const std::string& seen) {
    return renderScreen(seen).ends_with(kUntilAlis + kAlisStarted);
  })) << job().seen();
  EXPECT_TRUE(job().echoOn());
  EXPECT_NE(job().localFlags(), modes) << "keys were not hidden while the line was shown";

  job().clearSeen();
  ::kill(-job().pid(), SIGCONT);
  ASSERT_TRUE(waitForDraw()) << "no line after fg: " << job().seen();
  EXPECT_NE(processState(alis), 'T');
  mark("go");
  EXPECT_EQ(exitStatus(), 0);
  EXPECT_TRUE(job().echoOn());
}

TEST_F(JobControlTest, KeysTypedDuringTheRunAreNeitherShownNorKept) {
  start(untilRecord("go") + "echo done");
  ASSERT_TRUE(waitForDraw()) << job().seen();
  job().type("abc\nrm -rf x\n");
  ASSERT_TRUE(job().waitFor("\r")) << job().seen();
  mark("go");
  EXPECT_EQ(exitStatus(), 0);
  EXPECT_EQ(job().seen().find("abc"), std::string::npos) << job().seen();
  EXPECT_EQ(job().pendingInput(), 0) << "typed keys left for the shell";
  EXPECT_TRUE(job().echoOn());
  EXPECT_EQ(renderScreen(job().seen()), kSuccess);
}

// The terminal stopped with Ctrl-S takes no more output; alis must not wait
// for it.
TEST_F(JobControlTest, CtrlSFreezesTheScreenNotAlis) {
  start(untilRecord("go") + "head -c 4194304 /dev/zero | tr '\\0' 'x'; echo; " + touchRecord("written") +
        untilRecord("finish"));
  ASSERT_TRUE(waitForDraw()) << job().seen();
  job().type("\x13");
  mark("go");
  EXPECT_TRUE(job().readUntil([&](const std::string&) { return pathExists(records() + "/written"); }))
      << "alis blocked behind a frozen terminal";
  job().type("\x11");
  mark("finish");
  EXPECT_EQ(exitStatus(), 0);
  EXPECT_EQ(renderScreen(job().seen()), kSuccess);
}

TEST_F(JobControlTest, TheClockGoesOnAfterAlisClosesItsOutput) {
  start("echo last words; exec >&- 2>&-; sleep 5.5");
  EXPECT_EQ(exitStatus(), 0);
  bool late = false;
  for (const std::string& draw : statusDraws(job().seen()))
    late = late || draw.starts_with("alis \xc2\xb7 0:05");
  EXPECT_TRUE(late) << job().seen();
}

TEST_F(JobControlTest, NothingIsDrawnForAScreenReaderOrInTheBackground) {
  struct Case {
    const char* name;
    bool foreground;
    std::string inside;
  };
  const Case cases[] = {
      {"speakup loaded", true,
       "mount -t tmpfs tmpfs /sys && mkdir -p /sys/accessibility/speakup || exit 93"},
      {"started in the background", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start("echo working; sleep 4", {.foreground = c.foreground}, c.inside);
    EXPECT_EQ(exitStatus(), 0) << job().seen();
    EXPECT_EQ(job().seen().find("\x1b["), std::string::npos) << job().seen();
    EXPECT_EQ(renderScreen(job().seen()), kSuccess);
    EXPECT_TRUE(job().echoOn());
  }
}

}  // namespace
