// SPDX-License-Identifier: GPL-3.0-or-later
// The password prompt on a real pseudo-terminal: what the operator sees
// echoed, and the terminal's state afterwards, also after a signal.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>

#include <csignal>
#include <cstring>

#include "support/rows.h"
#include "support/sandbox.h"
#include "support/terminal_job.h"
#include "support/test_files.h"
#include "support/transcript.h"

namespace {

class TerminalTest : public InstallerTest {
 protected:
  void startJob(const std::vector<std::string>& extraEnv = {}, bool controlling = true) {
    std::vector<std::string> env = standinEnvironment();
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    ASSERT_TRUE(job_.start({.argv = sandboxedInstaller(), .env = env, .controlling = controlling}));
  }

  // Answers up to the password prompt and waits for echo to go off.
  void reachPasswordPrompt(const std::string& username = "anna") {
    ASSERT_TRUE(job_.waitFor("Select disk (1-2): ")) << job_.seen();
    job_.type("2\n");
    ASSERT_TRUE(job_.waitFor("Enter username: ")) << job_.seen();
    job_.type(username + "\n");
    ASSERT_TRUE(job_.waitFor("Enter password: ")) << job_.seen();
    ASSERT_TRUE(job_.readUntil([&](const std::string&) { return !job_.echoOn(); }));
  }

  TerminalJob job_;
};

// How the installer came to have the terminal as its standard streams.
struct StartMode : Row {
  // False: a session of its own (`setsid velnar-installer`, a service
  // manager's tty), so the terminal is not its controlling one.
  bool controlling;
};

class PasswordEcho : public TerminalTest, public ::testing::WithParamInterface<StartMode> {};

TEST_P(PasswordEcho, EchoesTheUserNameButNotThePassword) {
  startJob({}, GetParam().controlling);
  reachPasswordPrompt();
  EXPECT_NE(job_.localFlags() & ECHONL, 0u);
  job_.type(kPassword + "\n");
  const int status = job_.waitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status << job_.seen();
  EXPECT_EQ(WEXITSTATUS(status), 0) << job_.seen();

  const std::string& seen = job_.seen();
  EXPECT_NE(seen.find("Enter username: anna\r\n"), std::string::npos) << seen;
  // The terminal echoes only the line break, so the next line starts clean.
  EXPECT_NE(seen.find("Enter password: \r\nInstalling to /dev/sdb with user anna\r\n"),
            std::string::npos)
      << seen;
  EXPECT_EQ(seen.find(kPassword), std::string::npos) << seen;
  EXPECT_NE(seen.find("Installation completed successfully!"), std::string::npos);
  EXPECT_TRUE(job_.echoOn()) << "echo left off after the run";
}

INSTANTIATE_TEST_SUITE_P(StartModes, PasswordEcho,
                         ::testing::Values(StartMode{{"ForegroundJob"}, true},
                                           StartMode{{"SessionOfItsOwn"}, false}),
                         rows::ByName());

// Typed (or pasted) the moment the prompt appears, before anyone could
// have switched echo off after it.
TEST_F(TerminalTest, APasswordTypedAtOnceAfterItsPromptIsNotEchoed) {
  startJob();
  ASSERT_TRUE(job_.waitFor("Select disk (1-2): ")) << job_.seen();
  job_.type("2\n");
  ASSERT_TRUE(job_.waitFor("Enter username: ")) << job_.seen();
  job_.type("anna\n");
  ASSERT_TRUE(job_.waitFor("Enter password: ")) << job_.seen();
  job_.type(kPassword + "\n");
  const int status = job_.waitExit();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << job_.seen();
  EXPECT_EQ(job_.seen().find(kPassword), std::string::npos) << job_.seen();
}

// Ctrl-Z stops the installer with echo back on; after fg the answer is
// hidden again. The terminal drops the half-typed line, so it is typed anew.
TEST_F(TerminalTest, CtrlZAtThePasswordPromptRestoresEchoUntilResumed) {
  startJob();
  reachPasswordPrompt();
  job_.type("Velnar");
  job_.type("\x1a");
  ASSERT_TRUE(job_.readUntil([&](const std::string&) { return job_.stopped(); })) << job_.seen();
  EXPECT_TRUE(job_.echoOn()) << "stopped with echo off";
  ::kill(-job_.pid(), SIGCONT);
  ASSERT_TRUE(job_.readUntil([&](const std::string&) { return !job_.echoOn(); }))
      << "echo not off again after resuming";
  job_.type(kPassword + "\n");
  const int status = job_.waitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status << job_.seen();
  EXPECT_EQ(WEXITSTATUS(status), 0) << job_.seen();
  EXPECT_EQ(job_.seen().find("pass1"), std::string::npos) << job_.seen();
  EXPECT_NE(readFile(cwd() + "/alis.conf").find("USER_PASSWORD=\"" + kPassword + "\"\n"), std::string::npos);
}

// á, â and ã on a Latin-1 terminal are the lead bytes of multi-byte white
// space; such an answer must still be taken at once.
TEST_F(TerminalTest, AnAnswerEndingInALeadByteIsTakenAtOnce) {
  startJob();
  // The run going on at all is the point (a user name may not hold the byte).
  reachPasswordPrompt();
  job_.type(kPassword + "\xe1\n");
  const int status = job_.waitExit();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << job_.seen();
  EXPECT_NE(job_.seen().find("with user anna\r\n"), std::string::npos) << job_.seen();
}

// Ctrl-C while alis runs reaches the installer, which passes it to alis's
// group and reports the end instead of vanishing.
TEST_F(TerminalTest, CtrlCWhileAlisRunsIsReportedAndStopsAlis) {
  // The mark comes from the process that becomes the foreground sleep.
  startJob({"STANDIN_ALIS_DO=echo started; sh -c '" + touchRecord("ready") + "exec sleep 600'"});
  reachPasswordPrompt();
  job_.type(kPassword + "\n");
  ASSERT_TRUE(job_.readUntil([&](const std::string&) { return pathExists(records() + "/ready"); }));
  job_.type("\x03");
  const int status = job_.waitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status << job_.seen();
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(job_.seen().find("Installation failed: installation failed: signal: SIGINT\r\n"
                             "Output: started\r\n"),
            std::string::npos)
      << job_.seen();
  const pid_t alis = std::stoi(readFile(records() + "/alis/pid"));
  EXPECT_NE(::kill(-alis, 0), 0) << "alis's group still running";
  ::kill(-alis, SIGKILL);
}

// Named for the signal.
struct SignalCase : Row {
  int signal;
  bool fromKeyboard;  // Ctrl-C or Ctrl-\ typed at the prompt, else kill(2)
  bool controlling = true;  // false: in a session of its own, as in StartMode
};

class PasswordPromptSignal : public TerminalTest,
                             public ::testing::WithParamInterface<SignalCase> {};

TEST_P(PasswordPromptSignal, RestoresEchoAndEndsTheRun) {
  const SignalCase c = GetParam();
  startJob({}, c.controlling);
  reachPasswordPrompt();
  job_.type("half");
  if (c.fromKeyboard)
    job_.type(c.signal == SIGINT ? "\x03" : "\x1c");
  else
    ::kill(job_.pid(), c.signal);
  const int status = job_.waitExit();
  ASSERT_TRUE(WIFSIGNALED(status)) << strsignal(c.signal) << ": " << status << job_.seen();
  EXPECT_EQ(WTERMSIG(status), c.signal);
  EXPECT_EQ(job_.seen().find("half"), std::string::npos) << job_.seen();
  EXPECT_TRUE(job_.echoOn()) << "echo left off after " << strsignal(c.signal);
  EXPECT_FALSE(pathExists(cwd() + "/alis.conf"));
}

INSTANTIATE_TEST_SUITE_P(Signals, PasswordPromptSignal,
                         ::testing::Values(SignalCase{{"INT"}, SIGINT, true}, SignalCase{{"QUIT"}, SIGQUIT, true},
                                           SignalCase{{"TERM"}, SIGTERM, false}, SignalCase{{"HUP"}, SIGHUP, false},
                                           SignalCase{{"ALRM"}, SIGALRM, false},
                                           SignalCase{{"USR1"}, SIGUSR1, false},
                                           SignalCase{{"TERM in a session of its own"}, SIGTERM, false, false}),
                         rows::ByName());

}  // namespace
