// SPDX-License-Identifier: GPL-3.0-or-later
#include "process/process.h"

#include "process/child_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>

#include "base/unique_fd.h"
#include "support/interrupt_when.h"
#include "support/sys_faults.h"
#include "support/terminal_job.h"
#include "support/test_files.h"

// The EnvironmentWith test points this at a table of its own for one call, then puts the old
// pointer back.
extern char** environ;

namespace {

// `mode` is written into the copied options last, so it wins over any output mode set in `more`.
// The buffer behind `out` is replaced, not added to, so one buffer can serve several runs in a
// row.
StepResult run(const std::vector<std::string>& argv, CaptureBuffer* out,
               OutputMode mode = OutputMode::kCaptureStdout, const RunOptions& more = {}) {
  RunOptions options = more;
  options.output = mode;
  ProgramRun r = runProgram(argv, options);
  *out = std::move(r.output);
  return r.status;
}

// A failing run must still hand over what the child printed before it exited.
TEST(RunProgram, ReportsExitStatusAndKeepsOutput) {
  CaptureBuffer out;
  const StepResult r = run({"sh", "-c", "echo partial; exit 3"}, &out);
  EXPECT_EQ(r.error(), "exit status 3");
  EXPECT_EQ(out.view(), "partial\n");
}

TEST(RunProgram, NamesTheSignal) {
  struct Case {
    const char* signal;
    const char* expected;
  };
  // The probe gets the signal as a number and the error must give its name: "9" comes back as
  // "signal: SIGKILL".
  for (const Case& c : {Case{"9", "signal: SIGKILL"}, Case{"15", "signal: SIGTERM"},
                        Case{"11", "signal: SIGSEGV"}}) {
    CaptureBuffer out;
    const StepResult r = run({PROBE_BINARY, "kill", c.signal}, &out);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.expected);
  }
}

TEST(RunProgram, NamesAMissingProgram) {
  CaptureBuffer out;
  // The two spellings fail at different steps. A bare name is looked up in PATH and the lookup
  // finds nothing; a name with a slash skips the lookup, so the system's own error from the start
  // is reported.
  EXPECT_EQ(run({"velnar-no-such-program"}, &out).error(),
            "velnar-no-such-program: executable not found in PATH");
  EXPECT_EQ(run({"./velnar-no-such-program"}, &out).error(),
            "start ./velnar-no-such-program: No such file or directory");
}

TEST(RunProgram, CombinedCaptureKeepsWriteOrder) {
  CaptureBuffer out;
  // Enough rounds that the buffer grows several times during the run.
  ASSERT_TRUE(run({PROBE_BINARY, "interleave", "20000"}, &out, OutputMode::kCaptureCombined).ok());
  // Each round gives one line on either stream, so the expected text strictly alternates. Two
  // separate pipes could not promise this order; both streams have to share one.
  std::string expected;
  for (int i = 0; i < 20000; ++i)
    expected += "out " + std::to_string(i) + "\nerr " + std::to_string(i) + "\n";
  EXPECT_EQ(out.view(), expected);
}

TEST(RunProgram, StdoutCaptureDropsStderr) {
  CaptureBuffer out;
  ASSERT_TRUE(run({PROBE_BINARY, "interleave", "2"}, &out).ok());
  // Two rounds write four lines, and just the two from stdout may remain.
  EXPECT_EQ(out.view(), "out 0\nout 1\n");
}

TEST(RunProgram, ChildSeesOnlyStandardFdsAndEmptyStdin) {
  // An inheritable fd in the parent must not reach the child.
  UniqueFd leak(::open("/dev/null", O_RDONLY));
  // Without an open descriptor here, the "0 1 2" below would prove nothing about what the child
  // inherits.
  ASSERT_TRUE(leak.valid());
  CaptureBuffer out;
  ASSERT_TRUE(run({PROBE_BINARY, "fds"}, &out).ok());
  EXPECT_EQ(out.view(), "0 1 2\n");
  ASSERT_TRUE(run({PROBE_BINARY, "stdin"}, &out).ok());
  EXPECT_EQ(out.view(), "/dev/null empty\n");
}

TEST(RunProgram, DiscardModeCapturesNothing) {
  CaptureBuffer out;
  // Both streams are written to, and dropping them must not lose the exit status.
  EXPECT_EQ(run({"sh", "-c", "echo hi; echo ho >&2; exit 4"}, &out, OutputMode::kDiscard).error(),
            "exit status 4");
  EXPECT_EQ(out.view(), "");
}

TEST(RunProgram, RelativeProgramRunsInsideWorkingDirectory) {
  const std::string dir = testDirectory();
  std::filesystem::create_directories(dir + "/inner");
  writeFile(dir + "/inner/where.sh", "#!/bin/sh\npwd -P\n", 0755);
  // A decoy outside: the program must be resolved after the change of directory.
  writeFile(dir + "/where.sh", "#!/bin/sh\necho decoy\n", 0755);
  CaptureBuffer out;
  const StepResult r =
      run({"./where.sh"}, &out, OutputMode::kCaptureStdout, {.workingDirectory = dir + "/inner"});
  ASSERT_TRUE(r.ok()) << r.error();
  // `pwd -P` prints the path with symbolic links resolved, so the expected path is made canonical
  // too; the test directory may itself lie behind a link.
  EXPECT_EQ(out.view(), std::filesystem::canonical(dir + "/inner").string() + "\n");
}

// ENOENT alone would say the script itself is missing.
TEST(RunProgram, NamesTheMissingInterpreterOfAScriptThatIsThere) {
  struct Case {
    std::string script;
    mode_t mode;
    std::string error;
  };
  // The interpreter is what follows "#!" and any blanks, up to the next blank or the line's end:
  // "#! \t/velnar-no-such/sh -e" names "/velnar-no-such/sh", while a carriage return stays part of
  // the name. The message escapes control characters, quotes, backslashes and malformed bytes, but
  // leaves a printable UTF-8 letter as it is. A first line without a line feed counts as well.
  const Case cases[] = {
      {"#!/bin/sh\r\necho hi\r\n", 0755,
       R"(start ./s: bad interpreter "/bin/sh\r": No such file or directory)"},
      {"#!/velnar-no-such/sh\n", 0755,
       R"(start ./s: bad interpreter "/velnar-no-such/sh": No such file or directory)"},
      {"#! \t/velnar-no-such/sh -e\n", 0755,
       R"(start ./s: bad interpreter "/velnar-no-such/sh": No such file or directory)"},
      {"#!velnar-no-such-sh", 0755,
       R"(start ./s: bad interpreter "velnar-no-such-sh": No such file or directory)"},
      {"#!/velnar-no-such/\033[31m\"\\\xff\xc2\x9b/b\xc3\xa4sh\n", 0755,
       R"(start ./s: bad interpreter "/velnar-no-such/\x1b[31m\"\\\xff\xc2\x9b/b)"
       "\xc3\xa4" R"(sh": No such file or directory)"},
      // Other failures keep the system's words.
      {"#!/bin/sh\r\n", 0644, "start ./s: Permission denied"},
      {"#!\n", 0755, "start ./s: Exec format error"},
  };
  for (const Case& c : cases) {
    const std::string dir = testDirectory();
    writeFile(dir + "/s", c.script, c.mode);
    EXPECT_EQ(runProgram({"./s"}, {.workingDirectory = dir}).error(), c.error)
        << testing::PrintToString(c.script);
  }
}

TEST(RunProgram, LooksUpInTheDefaultSearchPathWhenPathIsUnset) {
  // Copied into a string, because the pointer from getenv may not outlive the unsetenv below.
  const std::string saved = getenv("PATH");
  ASSERT_EQ(::unsetenv("PATH"), 0);
  CaptureBuffer out;
  // Nothing may return early between the unsetenv and the setenv, or later tests in this process
  // would run without PATH. The expectations therefore come after the restore.
  const StepResult r = run({"sh", "-c", "echo found"}, &out);
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(out.view(), "found\n");
}

TEST(RunProgram, NamesAMissingWorkingDirectory) {
  CaptureBuffer out;
  // Neither the directory nor ./x exists. The error names the directory, since changing into it
  // comes before starting the program.
  EXPECT_EQ(run({"./x"}, &out, OutputMode::kCaptureStdout, {.workingDirectory = "./velnar-no-such-dir"})
                .error(),
            "chdir ./velnar-no-such-dir: No such file or directory");
}

// The caller is sent the signal while the child runs: it must reach the
// child's whole group, here a background sleep too, and fail the run.
TEST(RunProgram, PassesASignalToTheCallerOnToTheChildsGroup) {
  // The default action of each of these signals ends a process, so the shell and its sleep both
  // die if the signal reaches them.
  for (const char* sig : {"USR1", "TERM", "ALRM"}) {
    CaptureBuffer out;
    // The shell prints the sleep's pid before it signals its parent, and `wait` keeps it alive
    // until the signal comes back to it.
    const StepResult r =
        run({"sh", "-c", std::string("sleep 30 & echo $!; kill -") + sig + " $PPID; wait"}, &out);
    EXPECT_EQ(r.error(), std::string("signal: SIG") + sig);
    const pid_t left = std::stoi(std::string(out.view()));
    // Polls for up to 5 s (500 rounds of 10 ms). A zombie counts as ended: the sleep has lost its
    // parent, and kill(pid, 0) succeeds until its new one reaps it.
    for (int i = 0; i < 500 && ::kill(left, 0) == 0 && processState(left) != 'Z'; ++i) ::usleep(10000);
    EXPECT_TRUE(::kill(left, 0) != 0 || processState(left) == 'Z') << sig << ": the sleep runs on";
  }
}

// Both ways of seeing the child's exit: its pidfd, and SIGCHLD where the
// kernel has no pidfds.
class ChildExit : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // With false, opening a pidfd fails as on a kernel without the call, which forces the SIGCHLD
    // way.
    if (!GetParam()) sys().pidfdOpen = [](pid_t) { return failWith(ENOSYS, -1); };
  }

 private:
  // As a member it is built before SetUp changes the table of calls and destroyed after the test
  // body has ended.
  ScopedSysCalls calls_;
};

TEST_P(ChildExit, EndsTheRunEvenWithTheOutputHeldByALeftover) {
  CaptureBuffer out;
  // The leftover keeps the pipe open for 30 s after the child has gone.
  const StepResult r = run({"sh", "-c", "echo queued; sleep 30 & echo $!; exit 4"}, &out);
  EXPECT_EQ(r.error(), "exit status 4");
  const std::string text(out.view());
  // "queued\n" is seven characters, so substr(7) starts at the sleep's pid. This is checked first
  // because std::stoi throws on text without a number.
  ASSERT_TRUE(text.starts_with("queued\n")) << text;
  ::kill(std::stoi(text.substr(7)), SIGKILL);
}

TEST_P(ChildExit, PassesOnASignalAndKeepsWhatWasCaptured) {
  CaptureBuffer out;
  // "before" is already in the pipe when the signal is sent, so it must be read even though the
  // run is being ended. Were the signal not passed on, the sleep would finish and the run would
  // succeed.
  const StepResult r = run({"sh", "-c", "echo before; kill -USR2 $PPID; sleep 30"}, &out);
  EXPECT_EQ(r.error(), "signal: SIGUSR2");
  EXPECT_EQ(out.view(), "before\n");
}

INSTANTIATE_TEST_SUITE_P(PidFd, ChildExit, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& row) {
                           return std::string(row.param ? "Pidfd" : "Sigchld");
                         });

// Counts the calls; each wait may last what it returns.
class CountingObserver : public RunObserver {
 public:
  explicit CountingObserver(std::chrono::milliseconds limit) : limit_(limit) {}
  std::chrono::milliseconds progress(std::string_view captured) override {
    ++calls;
    lastSize = captured.size();
    return limit_;
  }
  int calls = 0;
  std::size_t lastSize = 0;

 private:
  std::chrono::milliseconds limit_;
};

// A silent child: the observer is asked about once per period it set, and
// once before each wait while output streams, never in a busy loop.
TEST(RunProgram, AsksTheObserverOncePerWait) {
  CountingObserver silent(std::chrono::milliseconds(100));
  CaptureBuffer out;
  ASSERT_TRUE(run({"sleep", "1"}, &out, OutputMode::kCaptureStdout, {.observer = &silent}).ok());
  // One second in periods of 100 ms makes about ten calls; the bounds of 5 and 15 leave room for a
  // slow machine.
  EXPECT_GE(silent.calls, 5);
  EXPECT_LE(silent.calls, 15);

  // A limit of -1 sets no period, so just the two lines of output and the child's exit give cause
  // to wake.
  CountingObserver idle(std::chrono::milliseconds(-1));
  ASSERT_TRUE(run({"sh", "-c", "echo one; sleep 0.5; echo two"}, &out, OutputMode::kCaptureStdout,
                  {.observer = &idle})
                  .ok());
  EXPECT_LE(idle.calls, 6) << "woken without cause";
  EXPECT_EQ(out.view(), "one\ntwo\n");
}

TEST(EnvironmentWith, DropsOnlyTheAddedNamesAndKeepsTheRestAsInherited) {
  // An environment with duplicates of its own, as a careless parent may pass.
  std::vector<std::string> fake = {"PATH=" + std::string(getenv("PATH")), "VELNAR_X=outer",
                                   "DUP=first", "VELNAR_X=again", "DUP=second"};
  // The table borrows pointers into the strings of `fake`, which must stay unchanged while environ
  // points here. The closing null marks the end of the table.
  std::vector<char*> table;
  for (std::string& e : fake) table.push_back(e.data());
  table.push_back(nullptr);
  char** saved = environ;
  environ = table.data();
  const std::vector<std::string> env = environmentWith({"VELNAR_X=inner", "VELNAR_Y=added"});
  environ = saved;

  // Both inherited VELNAR_X entries go, both DUP entries stay in their order, and the additions
  // come last.
  EXPECT_EQ(env, (std::vector<std::string>{"PATH=" + std::string(getenv("PATH")), "DUP=first",
                                           "DUP=second", "VELNAR_X=inner", "VELNAR_Y=added"}));
  CaptureBuffer captured;
  // The same list has to reach a real child with its order and duplicates intact.
  ASSERT_TRUE(run({"env"}, &captured, OutputMode::kCaptureStdout, {.environment = env}).ok());
  EXPECT_NE(captured.view().find("DUP=first\nDUP=second\nVELNAR_X=inner\nVELNAR_Y=added\n"),
            std::string::npos)
      << captured.view();
}

}  // namespace

namespace {

// A second wait gives the first one's status, and never reaps a child that
// is someone else's.
TEST(Child, WaitedTwiceGivesTheSameStatusAndReapsNoOther) {
  Result<Child> started = spawnChild({.program = "/bin/sh", .argv = {"sh", "-c", "exit 5"}});
  ASSERT_TRUE(started.ok()) << started.error();
  const int first = started.value().wait();
  EXPECT_TRUE(WIFEXITED(first) && WEXITSTATUS(first) == 5) << first;

  // This child is there to be reaped by mistake: a second wait for any child at all would take its
  // status 9, and the waitpid below would then fail.
  const pid_t other = ::fork();
  if (other == 0) ::_exit(9);
  EXPECT_EQ(started.value().wait(), first);
  int status = 0;
  EXPECT_EQ(::waitpid(other, &status, 0), other) << "the second wait reaped another child";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << status;
}

// Someone else stopped the child's group: an interrupt must still end it,
// not wait in the stopped group for good.
TEST(RunProgram, AnInterruptEndsAGroupThatSomeoneElseStopped) {
  const std::string dir = testDirectory();
  const std::string pidFile = dir + "/pid";
  // The condition holds once the shell has written its pid and is in state T, that is, stopped.
  InterruptWhen observer(
      [&] { return pathExists(pidFile) && processState(std::stoi(readFile(pidFile))) == 'T'; });
  CaptureBuffer out;
  // The pid is written under another name and then renamed, so the observer never reads a
  // half-written file. A stopped process does not act on SIGINT until it is continued, so the
  // interrupt alone would leave the run waiting.
  const StepResult r = run({"sh", "-c", "echo $$ >\"$0/pid.new\"; mv \"$0/pid.new\" \"$0/pid\"; kill -STOP $$; sleep 30", dir},
                           &out, OutputMode::kCaptureStdout, {.observer = &observer});
  EXPECT_EQ(r.error(), "signal: SIGINT");
}

}  // namespace
