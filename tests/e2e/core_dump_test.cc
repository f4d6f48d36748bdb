// SPDX-License-Identifier: GPL-3.0-or-later
// No core of the installer once it asks for the password, nor of a program
// it starts, with core dumps allowed (`ulimit -c unlimited`) and a signal
// whose default is to dump.
// Judged by the kernel: the wait status's core-dump flag, and no core file
// where this machine's core_pattern would put one.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>

#include "process/process.h"
#include "support/rows.h"
#include "support/sandbox.h"
#include "support/terminal_job.h"
#include "support/test_files.h"
#include "support/transcript.h"

namespace {

// Names in `dir` that a core file could have.
std::vector<std::string> coreFiles(const std::string& dir) {
  std::vector<std::string> cores;
  for (const std::string& name : listDirectory(dir))
    if (name.starts_with("core")) cores.push_back(name);
  return cores;
}

struct QuitCase : Row {
  // False: the password is typed first, and the signal comes once the
  // installer has read it (it then waits to write, output held by Ctrl-S).
  bool atThePrompt;
};

class CoreDumpTest : public InstallerTest {
 protected:
  // Whether this machine writes a core at all in the same sandbox, as bash
  // reports it for a shell that quits itself. Leaves no core behind.
  bool coresAreWritten() {
    const std::string dir = records() + "/control";
    freshDirectory(dir);
    const ProgramRun r = runProgram(
        {SANDBOX_SCRIPT, dir, realProgram("bash"), "-c",
         "ulimit -c unlimited || exit 3; sh -c 'kill -QUIT $$'; exit 0"},
        {.output = OutputMode::kCaptureCombined});
    for (const std::string& core : coreFiles(dir)) std::remove((dir + "/" + core).c_str());
    return r.ok() && r.output.view().find("(core dumped)") != std::string_view::npos;
  }
};

class CoreDump : public CoreDumpTest, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(CoreDump, NoCoreOnceThePasswordIsAskedFor) {
  if (!coresAreWritten()) {
    skipOrFail("no core dumps here, so none can be missed (core_pattern, or the hard limit of 0)");
    return;
  }
  TerminalJob job;
  ASSERT_TRUE(job.start({.argv = sandboxedInstaller("ulimit -c unlimited"),
                         .env = standinEnvironment(),
                         .coreDumps = true}));
  ASSERT_TRUE(job.waitFor("Select disk (1-2): ")) << job.seen();
  job.type("2\n");
  ASSERT_TRUE(job.waitFor("Enter username: ")) << job.seen();
  job.type("anna\n");
  ASSERT_TRUE(job.waitFor("Enter password: ")) << job.seen();
  ASSERT_TRUE(job.readUntil([&](const std::string&) { return !job.echoOn(); }));
  if (GetParam().atThePrompt) {
    job.type("half\x1c");
  } else {
    // Ctrl-S: the line after the password cannot be written, so the
    // installer waits in write(2) holding the password it read.
    job.type("\x13" + kPassword + "\n");
    ASSERT_TRUE(job.readUntil([&](const std::string&) {
      return blockedIn(job.pid()) == std::to_string(SYS_write);
    })) << "not waiting to write: " << blockedIn(job.pid());
    ::kill(job.pid(), SIGQUIT);
  }
  const int status = job.waitExit();
  job.type("\x11");
  ASSERT_TRUE(WIFSIGNALED(status)) << status << job.seen();
  EXPECT_EQ(WTERMSIG(status), SIGQUIT);
  EXPECT_FALSE(WCOREDUMP(status)) << "(core dumped)";
  EXPECT_EQ(coreFiles(cwd()), std::vector<std::string>{});
}

// Ctrl-\\ reaches alis's group; a program alis piped the password into
// takes SIGQUIT's default, and its core, in its working directory, would
// hold the password.
TEST_F(CoreDumpTest, NoCoreOfAChildReadingThePasswordFromAPipe) {
  if (!coresAreWritten()) {
    skipOrFail("no core dumps here, so none can be missed (core_pattern, or the hard limit of 0)");
    return;
  }
  writeFile(dir() + "/answers", kAnswers);
  // The stand-in alis outlives the signal to say how its reader ended.
  const std::string alis = "trap : QUIT; source ../alis.conf; printf '%s\\n' \"$ROOT_PASSWORD\" | "
                           "\"$PROBE\" hold-line \"$VELNAR_TEST_RECORDS/holding\"; "
                           "echo $? >\"$VELNAR_TEST_RECORDS/reader\"; exit 1";
  std::vector<std::string> env = standinEnvironment();
  env.push_back("STANDIN_ALIS_DO=" + alis);
  TerminalJob job;
  ASSERT_TRUE(job.start({.argv = sandboxedInstaller("ulimit -c unlimited"),
                         .env = env,
                         .stdinFile = dir() + "/answers",
                         .coreDumps = true}));
  ASSERT_TRUE(job.readUntil([&](const std::string&) { return pathExists(records() + "/holding"); }))
      << job.seen();
  job.type("\x1c");
  const int status = job.waitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status << job.seen();
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(readFile(records() + "/reader"), std::to_string(128 + SIGQUIT) + "\n");
  EXPECT_EQ(coreFiles(cwd() + "/alis"), std::vector<std::string>{});
  EXPECT_EQ(coreFiles(cwd()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Quit, CoreDump,
                         ::testing::Values(QuitCase{{"AtThePasswordPrompt"}, true},
                                           QuitCase{{"AfterThePasswordWasRead"}, false}),
                         rows::ByName());

}  // namespace
