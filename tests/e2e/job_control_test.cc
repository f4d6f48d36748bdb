// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal while alis runs, on a real pseudo-terminal with the
// installer started as a shell starts a job: what alis may do to the
// terminal, Ctrl-Z and Ctrl-S, typed keys, and what the status line shows.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <memory>

#include "support/rows.h"
#include "support/sandbox.h"
#include "support/terminal_job.h"
#include "support/test_files.h"
#include "support/transcript.h"

namespace {

class JobControlTest : public InstallerTest {
 protected:
  // Answers from a file, so the terminal is only the screen and keyboard.
  void start(const std::string& alis, JobSetup setup = {}, const std::string& inside = "") {
    writeFile(dir() + "/answers", kAnswers);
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

struct TouchRow : Row {
  std::string touch;
};

class TerminalTouch : public JobControlTest, public ::testing::WithParamInterface<TouchRow> {};

// Without a controlling terminal the child's attempt fails at once; with
// one it would be stopped by the terminal for good.
TEST_P(TerminalTouch, FailsInsteadOfHanging) {
  start("if " + GetParam().touch + "; then echo touched; else echo refused; exit 3; fi");
  EXPECT_EQ(exitStatus(), 1);
  EXPECT_NE(renderScreen(job().seen()).find("Installation failed: installation failed: exit status 3\n"),
            std::string::npos)
      << job().seen();
  EXPECT_NE(job().seen().find("/dev/tty: No such device or address"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Touches, TerminalTouch,
                         ::testing::Values(TouchRow{{"read"}, "read -r x </dev/tty"},
                                           TouchRow{{"stty"}, "stty -F /dev/tty sane"}),
                         rows::ByName());

TEST_F(JobControlTest, CtrlZPausesAlisAndFgResumesTheRun) {
  start(touchRecord("started") + "echo working; " + untilRecord("go") + "echo resumed");
  ASSERT_TRUE(waitForDraw()) << job().seen();
  const pid_t alis = std::stoi(readFile(records() + "/alis/pid"));
  const tcflag_t modes = job().localFlags();
  job().type("\x1a");
  ASSERT_TRUE(job().readUntil([&](const std::string&) { return job().stopped(); })) << job().seen();
  // A stop takes effect when alis next runs, so its state is waited for.
  EXPECT_TRUE(job().readUntil([&](const std::string&) { return processState(alis) == 'T'; }))
      << "alis runs on while the installer is stopped: " << processState(alis);
  // Stopped: the screen and the terminal as the operator had them. The
  // erase was sent before the stop, but may not have been read yet.
  EXPECT_TRUE(job().readUntil(
      [](const std::string& seen) { return renderScreen(seen).ends_with(kUntilAlis + kAlisStarted); }))
      << job().seen();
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

// Stopped for longer than it had run, the clock shows after fg the time
// it ran, not the time since it started.
TEST_F(JobControlTest, TheClockStandsStillWhileStopped) {
  start(untilRecord("go"));
  ASSERT_TRUE(waitForDraw()) << job().seen();
  job().type("\x1a");
  ASSERT_TRUE(job().readUntil([&](const std::string&) { return job().stopped(); })) << job().seen();
  constexpr int kStoppedSeconds = 6;
  ::sleep(kStoppedSeconds);
  job().clearSeen();
  ::kill(-job().pid(), SIGCONT);
  ASSERT_TRUE(waitForDraw()) << "no line after fg: " << job().seen();
  const std::string draw = statusDraws(job().seen()).front();
  const std::string head = "alis \xc2\xb7 0:0";
  ASSERT_TRUE(draw.starts_with(head) && draw.size() > head.size()) << draw;
  // Drawn first at 3 s of running and stopped at once.
  EXPECT_LT(draw[head.size()] - '0', kStoppedSeconds) << draw;
  mark("go");
  EXPECT_EQ(exitStatus(), 0);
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

struct FrozenRow : Row {
  std::string key;
  // Once the key is answered: stopped (then continued) or ended.
  bool stops;
  std::string screenAtTheEnd;
  // Sent from outside before the key, which is then Ctrl-Q: a signal that
  // is no key leaves the screen frozen.
  int signal = 0;
};

class KeyWhileFrozen : public JobControlTest, public ::testing::WithParamInterface<FrozenRow> {};

// Ctrl-S, then alis ends: the installer waits to erase its line. A key
// that sends a signal also lets the screen go on, and is answered as one
// during the run would be, on a screen without the line; so is a signal
// from outside once Ctrl-Q lets the screen go on.
TEST_P(KeyWhileFrozen, IsAnsweredOnAScreenWithoutTheLine) {
  start(touchRecord("started") + untilRecord("go"));
  ASSERT_TRUE(waitForDraw()) << job().seen();
  const pid_t alis = std::stoi(readFile(records() + "/alis/pid"));
  job().type("\x13");
  mark("go");
  ASSERT_TRUE(job().readUntil([&](const std::string&) {
    return processState(alis) == '?' && blockedIn(job().pid()) == std::to_string(SYS_poll);
  })) << "not waiting for the frozen screen: " << blockedIn(job().pid());
  if (GetParam().signal != 0) ::kill(job().pid(), GetParam().signal);
  job().type(GetParam().key);
  if (GetParam().stops) {
    ASSERT_TRUE(job().readUntil([&](const std::string&) { return job().stopped(); })) << job().seen();
    EXPECT_TRUE(job().readUntil(
        [](const std::string& seen) { return renderScreen(seen) == kUntilAlis + kAlisStarted; }))
        << "stopped with the line up: " << job().seen();
    EXPECT_TRUE(job().echoOn());
    ::kill(-job().pid(), SIGCONT);
  }
  EXPECT_EQ(exitStatus(), GetParam().stops ? 0 : 1);
  EXPECT_EQ(renderScreen(job().seen()), GetParam().screenAtTheEnd);
  EXPECT_TRUE(job().echoOn());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyWhileFrozen,
    ::testing::Values(FrozenRow{{"CtrlZ"}, "\x1a", true, kSuccess},
                      FrozenRow{{"CtrlC"},
                                "\x03",
                                false,
                                kUntilAlis + kAlisStarted +
                                    "Installation failed: installation failed: exit status 0 after "
                                    "SIGINT\nOutput: \n"},
                      FrozenRow{{"CtrlBackslash"},
                                "\x1c",
                                false,
                                kUntilAlis + kAlisStarted +
                                    "Installation failed: installation failed: exit status 0 after "
                                    "SIGQUIT\nOutput: \n"},
                      FrozenRow{{"SigtermThenCtrlQ"},
                                "\x11",
                                false,
                                kUntilAlis + kAlisStarted +
                                    "Installation failed: installation failed: exit status 0 after "
                                    "SIGTERM\nOutput: \n",
                                SIGTERM}),
    rows::ByName());

TEST_F(JobControlTest, TheClockGoesOnAfterAlisClosesItsOutput) {
  // Drawn at 3 s; a redraw a second later shows the clock moved on.
  start("echo last words; exec >&- 2>&-; sleep 4.6");
  EXPECT_EQ(exitStatus(), 0);
  bool late = false;
  for (const std::string& draw : statusDraws(job().seen()))
    late = late || draw.starts_with("alis \xc2\xb7 0:04");
  EXPECT_TRUE(late) << job().seen();
}

// With `stty tostop`, a job that writes to the terminal from the background
// is sent SIGTTOU. Stopped from outside with the line shown, sent on with
// `bg` and then told to stop: the installer must stop, not spin against
// its own terminal, and still answer SIGTERM once continued.
TEST_F(JobControlTest, StopsWhenToldInTheBackgroundWithTostop) {
  start(touchRecord("started") + "echo working; " + untilRecord("go") + "echo resumed");
  job().setLocalFlags(TOSTOP, 0);
  ASSERT_TRUE(waitForDraw()) << job().seen();
  const pid_t alis = std::stoi(readFile(records() + "/alis/pid"));
  ::kill(-job().pid(), SIGSTOP);
  ASSERT_TRUE(job().readUntil([&](const std::string&) { return job().stopped(); }));
  job().toBackground();
  ASSERT_TRUE(job().readUntil([&](const std::string&) { return job().foregroundGroup() != job().pid(); }));
  ::kill(-job().pid(), SIGCONT);
  ::kill(job().pid(), SIGTSTP);
  EXPECT_TRUE(job().readUntil([&](const std::string&) { return job().stopped(); }))
      << "the installer did not stop: state " << processState(job().pid());
  EXPECT_TRUE(job().readUntil([&](const std::string&) { return processState(alis) == 'T'; }));

  // Continued in the background without tostop, a SIGTERM ends the run.
  job().setLocalFlags(0, TOSTOP);
  ::kill(job().pid(), SIGTERM);
  ::kill(job().pid(), SIGCONT);
  EXPECT_EQ(exitStatus(), 1);
  EXPECT_NE(renderScreen(job().seen()).find("Installation failed: installation failed: signal: SIGTERM\n"),
            std::string::npos)
      << job().seen();
  EXPECT_NE(processState(alis), 'T') << "alis left stopped";
}

// alis runs in a session of its own, out of reach of the job's group: a
// test that fails while alis is stopped must not leave it so for good.
TEST_F(JobControlTest, AnEndedTestLeavesNoStandInBehind) {
  start(touchRecord("started") + "echo working; " + untilRecord("go"));
  ASSERT_TRUE(waitForDraw()) << job().seen();
  const pid_t alis = std::stoi(readFile(records() + "/alis/pid"));
  ::kill(-alis, SIGSTOP);
  ASSERT_TRUE(job().readUntil([&](const std::string&) { return processState(alis) == 'T'; }));
  job_.reset();
  TearDown();
  const auto gone = [&] { return processState(alis) == '?' || processState(alis) == 'Z'; };
  for (int i = 0; i < 500 && !gone(); ++i) ::usleep(10'000);
  EXPECT_TRUE(gone()) << "alis left in state " << processState(alis);
  ::kill(-alis, SIGKILL);  // should the test fail

}

struct QuietRow : Row {
  bool foreground;
  std::string inside;
};

class NothingDrawn : public JobControlTest, public ::testing::WithParamInterface<QuietRow> {};

TEST_P(NothingDrawn, ForAScreenReaderOrInTheBackground) {
  // Past the 3 s at which a line would appear.
  start("echo working; sleep 3.6", {.foreground = GetParam().foreground}, GetParam().inside);
  EXPECT_EQ(exitStatus(), 0) << job().seen();
  EXPECT_EQ(job().seen().find("\x1b["), std::string::npos) << job().seen();
  EXPECT_EQ(renderScreen(job().seen()), kSuccess);
  EXPECT_TRUE(job().echoOn());
}

INSTANTIATE_TEST_SUITE_P(
    Quiet, NothingDrawn,
    ::testing::Values(QuietRow{{"speakup loaded"}, true,
                               "mount -t tmpfs tmpfs /sys && mkdir -p /sys/accessibility/speakup || exit 93"},
                      QuietRow{{"started in the background"}, false, ""}),
    rows::ByName());

}  // namespace
