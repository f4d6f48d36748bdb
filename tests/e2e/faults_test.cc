// SPDX-License-Identifier: GPL-3.0-or-later
// Ordinary faults an operator meets: children that leave processes behind,
// signals during a run, a standard output that goes away, hostile files at
// the paths the installer writes, odd streams and environments.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "support/rows.h"
#include "support/sandbox.h"
#include "support/test_files.h"
#include "support/transcript.h"

namespace {

namespace fs = std::filesystem;

// Processes whose process group is `group`.
std::vector<pid_t> processesInGroup(pid_t group) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid pgrp ...; comm may hold blanks.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string state;
    pid_t ppid = 0;
    pid_t pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == group && state != "Z") found.push_back(std::stoi(name));
  }
  return found;
}

class FaultsTest : public InstallerTest {
 protected:
  pid_t groupOf(const std::string& who) { return std::stoi(readFile(records() + "/" + who + "/pid")); }
};

struct LeftBehindRow : Row {
  std::string alis;
  std::string post;
  std::string shown;
};

class LeftBehind : public FaultsTest, public ::testing::WithParamInterface<LeftBehindRow> {};

TEST_P(LeftBehind, TheRunEndsWhenTheChildEnds) {
  const LeftBehindRow& c = GetParam();
  const auto start = std::chrono::steady_clock::now();
  const InstallerRun r = run(kAnswers, {.env = {"STANDIN_ALIS_DO=" + (c.alis.empty() ? ":" : c.alis),
                                                "STANDIN_POST_DO=" + (c.post.empty() ? ":" : c.post)}});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("spam"), std::string::npos) << "a leftover process was captured";
}

INSTANTIATE_TEST_SUITE_P(
    Leftovers, LeftBehind,
    ::testing::Values(
        // A daemon holding alis's output open, and a failed alis run.
        LeftBehindRow{{"daemon_after_failed_alis"}, "echo done; (sleep 600 &); exit 1", "",
                      "Installation failed: installation failed: exit status 1\nOutput: done\n"},
        // A process that keeps writing once the installer has shown the
        // post-install script's output.
        LeftBehindRow{{"writer_after_post_install"}, "",
                      "echo post done; ( (until grep -q 'Post-installation output' \"$VELNAR_TEST_DIR/stdout\"; "
                      "do sleep 0.01; done; while :; do echo spam; sleep 0.01; done) & ); exit 0",
                      "Post-installation output: post done\n"}),
    rows::ByName());

// Named for the signal, as kill(1) takes it.
struct SignalCase : Row {
  std::string reported;
};

class SignalDuringAlis : public FaultsTest, public ::testing::WithParamInterface<SignalCase> {};

// alis runs a foreground command when the signal reaches the installer; the
// whole group must go, and the run must say so.
TEST_P(SignalDuringAlis, IsPassedToTheWholeGroupAndReported) {
  const SignalCase c = GetParam();
  // The signal is sent once the foreground command runs.
  const std::string alis = "echo started; { while [ ! -e fg-running ]; do sleep 0.01; done; kill -" + c.name +
                           " $PPID; } & sh -c 'touch fg-running; exec sleep 600'; echo after";
  const InstallerRun r = run(kAnswers, {.env = {"STANDIN_ALIS_DO=" + alis}, .inside = "ulimit -c 0"});
  // bash itself ignores SIGQUIT, so what follows "started" differs by row.
  EXPECT_TRUE(r.out.starts_with(kUntilAlis + kAlisStarted + "Installation failed: installation failed: " +
                                c.reported + "\nOutput: started\n"))
      << r.out;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(processesInGroup(groupOf("alis")), std::vector<pid_t>{}) << "left running";
  EXPECT_FALSE(pathExists(records() + "/post"));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringAlis,
                         ::testing::Values(SignalCase{{"TERM"}, "signal: SIGTERM"},
                                           SignalCase{{"HUP"}, "signal: SIGHUP"},
                                           SignalCase{{"INT"}, "signal: SIGINT"},
                                           SignalCase{{"QUIT"}, "exit status 0 after SIGQUIT"},
                                           SignalCase{{"USR1"}, "signal: SIGUSR1"},
                                           SignalCase{{"ALRM"}, "signal: SIGALRM"},
                                           SignalCase{{"XCPU"}, "signal: SIGXCPU"}),
                         rows::ByName());

struct TrapRow : Row {
  std::string exit;
  std::string reported;
};

class TrappedSignal : public FaultsTest, public ::testing::WithParamInterface<TrapRow> {};

// The signal is sent once alis waits for its child.
TEST_P(TrappedSignal, IsReportedByTheChildsStatus) {
  const TrapRow& c = GetParam();
  const std::string alis = "trap 'echo trapped; " + c.exit +
                           "' TERM; echo started; sh -c 'touch waited-for; exec sleep 600' & "
                           "{ while [ ! -e waited-for ]; do sleep 0.01; done; kill -TERM $PPID; } & wait";
  const InstallerRun r = run(kAnswers, {.env = {"STANDIN_ALIS_DO=" + alis}});
  EXPECT_EQ(r.out, kUntilAlis + kAlisStarted + "Installation failed: installation failed: " + c.reported +
                       "\nOutput: started\ntrapped\n\n");
  EXPECT_EQ(r.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Exits, TrappedSignal,
                         ::testing::Values(TrapRow{{"failing"}, "exit 5", "exit status 5"},
                                           TrapRow{{"succeeding"}, "exit 0", "exit status 0 after SIGTERM"}),
                         rows::ByName());

TEST_F(FaultsTest, AReaderOfStandardOutputThatQuitsDoesNotStopTheRun) {
  // The reader goes after "Starting ..."; alis waits until it has.
  const InstallerRun r = run(
      kAnswers, {.env = {"STANDIN_ALIS_DO=" + untilRecord("reader-gone")},
                 .wrapper = {"bash", "-c",
                             "\"$@\" | { head -n 7 >/dev/null; exec <&-; " + touchRecord("reader-gone") +
                                 "}; exit ${PIPESTATUS[0]}",
                             "bash"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(pathExists(records() + "/post")) << "the post-install script never ran";
}

TEST_F(FaultsTest, NonBlockingStandardStreamsLoseNothing) {
  // stdin is a pipe whose answers come only once the menu has been read,
  // stdout a pipe that is read on only once it is full, and both are set
  // O_NONBLOCK as a shared stream may be.
  const std::string probe = dir() + "/bin/probe";
  const InstallerRun r = run(
      kAnswers,
      {.env = {"STANDIN_POST_DO=head -c 300000 /dev/zero | tr '\\0' p"},
       .wrapper = {"bash", "-c",
                   "{ " + untilRecord("prompted") + "cat; } | \"" + probe + "\" exec --nonblock -- \"$@\" | { head -c " +
                       std::to_string(kTwoDiskMenu.size()) + "; " + touchRecord("prompted") + "\"" + probe +
                       "\" wait-full; cat; }; exit ${PIPESTATUS[1]}",
                   "bash"}});
  EXPECT_EQ(r.out, kUntilAlis + kAlisStarted + kAlisDone + "Post-installation output: " +
                       std::string(300000, 'p') + "\nInstallation completed successfully!\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(FaultsTest, AnIgnoredSigchldFromTheParentDoesNotStopTheRun) {
  const InstallerRun r = run(
      kAnswers, {.wrapper = {dir() + "/bin/probe", "exec", "--ignore", std::to_string(SIGCHLD), "--"}});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.out.ends_with("Installation completed successfully!\n"));
}

// bash keeps the last of duplicate entries; alis once got the first, and so
// saw another PATH than the post-install script. The raw lists are compared
// where the environment is built.
TEST_F(FaultsTest, EveryChildGetsTheInheritedEnvironmentAsItIs) {
  const InstallerRun r =
      run(kAnswers, {.wrapper = {dir() + "/bin/probe", "exec", "--add-env", "VELNAR_DUP=first",
                                 "--add-env", "WARNING_CONFIRM=yes", "--add-env", "VELNAR_DUP=second",
                                 "--add-env", "WARNING_CONFIRM=again", "--"}});
  ASSERT_EQ(r.status, 0) << r.out;
  auto interesting = [&](const std::string& who) {
    std::set<std::string> picked;
    for (const std::string& e : parseEnvDump(readFile(records() + "/" + who + "/env")))
      if (e.starts_with("VELNAR_DUP=") || e.starts_with("WARNING_CONFIRM=")) picked.insert(e);
    return picked;
  };
  EXPECT_EQ(interesting("alis"), (std::set<std::string>{"VELNAR_DUP=second", "WARNING_CONFIRM=false"}));
  EXPECT_EQ(interesting("post"), (std::set<std::string>{"VELNAR_DUP=second", "WARNING_CONFIRM=again"}));
}

struct PlantCase : Row {
  std::string plant;
  std::string reason;
  // The plant gives a file to uid 1000, which the sandbox maps only as root.
  bool otherOwner = false;
};

// A symbolic link there is refused too; see InstallationTest.
class PlantedUserNameFile : public FaultsTest, public ::testing::WithParamInterface<PlantCase> {};

TEST_P(PlantedUserNameFile, IsRefusedBeforeAnythingIsWritten) {
  const PlantCase c = GetParam();
  if (c.otherOwner && ::geteuid() != 0)
    GTEST_SKIP() << "not root: the sandbox's user namespace maps uid 0 alone, so no file of "
                    "another owner can be made in it";
  const InstallerRun r = run(kAnswers, {.inside = "echo original >/tmp/target && " + c.plant});
  EXPECT_EQ(r.out, kUntilAlis + "Installation failed: failed to create username file: open "
                                "/tmp/velnar-username: " +
                       c.reason + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(readFile(afterTmp() + "/target"), "original\n");
  // A regular file planted there is left as it was.
  struct stat st {};
  if (::lstat((afterTmp() + "/velnar-username").c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    EXPECT_EQ(readFile(afterTmp() + "/velnar-username"), "original\n");
  }
  EXPECT_FALSE(pathExists(records() + "/alis"));
}

INSTANTIATE_TEST_SUITE_P(
    Plants, PlantedUserNameFile,
    ::testing::Values(
        PlantCase{{"fifo"}, "mkfifo /tmp/velnar-username", "is a FIFO, not a regular file"},
        PlantCase{{"hardlink"}, "ln /tmp/target /tmp/velnar-username", "has 2 links, not one"},
        PlantCase{{"directory"}, "mkdir /tmp/velnar-username", "Is a directory"},
        // Writable by all, so another user could rewrite it during the run.
        PlantCase{{"otherowner"},
                  "cp /tmp/target /tmp/velnar-username && chmod 0666 /tmp/velnar-username && "
                  "chown 1000 /tmp/velnar-username",
                  "owned by uid 1000, not by the installer", true}),
    rows::ByName());

class PlantedConfig : public FaultsTest, public ::testing::WithParamInterface<PlantCase> {};

// Whatever stood at alis.conf is replaced by the installer's own 0600 file;
// a link's target is never written.
TEST_P(PlantedConfig, IsReplacedNeverWrittenThrough) {
  const PlantCase c = GetParam();
  writeFile(dir() + "/elsewhere", "original\n", 0644);
  const InstallerRun r = run(kAnswers, {.inside = c.plant});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(readFile(dir() + "/elsewhere"), "original\n");
  struct stat st {};
  ASSERT_EQ(::lstat((cwd() + "/alis.conf").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(readFile(cwd() + "/alis.conf"), readFile(FIXTURES_DIR "/alis_conf_sdb_anna.txt"));
  EXPECT_EQ(listDirectory(cwd()),
            (std::vector<std::string>{"alis", "alis-packages.conf", "alis.conf", "velnar-post-install.sh"}));
}

INSTANTIATE_TEST_SUITE_P(
    Plants, PlantedConfig,
    ::testing::Values(PlantCase{{"symlink"}, "ln -s ../elsewhere alis.conf", ""},
                      PlantCase{{"hardlink"}, "ln ../elsewhere alis.conf", ""},
                      // Another user's file, where a user namespace can map one.
                      PlantCase{{"foreign"}, "cp ../elsewhere alis.conf && { chown 1000 alis.conf || true; }", ""}),
    rows::ByName());

TEST_F(FaultsTest, ADirectoryAtTheConfigPathFailsNamingIt) {
  fs::create_directory(cwd() + "/alis.conf");
  const InstallerRun r = run(kAnswers);
  EXPECT_EQ(r.out, kUntilAlis + "Error creating config: rename alis.conf: Is a directory\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(listDirectory(cwd()),
            (std::vector<std::string>{"alis", "alis-packages.conf", "alis.conf", "velnar-post-install.sh"}));
}

TEST_F(FaultsTest, AnAlisDirectoryLeadingElsewhereIsRefused) {
  fs::create_directories(dir() + "/stale/alis");
  writeFile(dir() + "/stale/alis.conf", "DEVICE=\"/dev/STALE\"\n");
  fs::rename(cwd() + "/alis/alis.sh", dir() + "/stale/alis/alis.sh");
  fs::remove(cwd() + "/alis");
  fs::create_directory_symlink(dir() + "/stale/alis", cwd() + "/alis");
  const InstallerRun r = run(kAnswers);
  EXPECT_EQ(r.out, kUntilAlis + "Installation failed: alis/../alis.conf is not the alis.conf just "
                                "written (alis/ leads elsewhere)\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(pathExists(afterTmp() + "/velnar-username"));
  EXPECT_EQ(readFile(records() + "/calls.log"), "id -u\nlsblk -o NAME,SIZE,TYPE,MOUNTPOINT -n -l\n");
}

struct StartRow : Row {
  std::string firstLine;  // empty: no alis.sh at all
  std::string reason;
};

class AlisThatCannotStart : public FaultsTest, public ::testing::WithParamInterface<StartRow> {};

// The operator sees alis/alis.sh there, so the text must name what is not.
TEST_P(AlisThatCannotStart, SaysWhatIsMissing) {
  const StartRow& c = GetParam();
  const std::string standin = readFile(cwd() + "/alis/alis.sh");
  fs::remove(cwd() + "/alis/alis.sh");
  if (!c.firstLine.empty())
    writeFile(cwd() + "/alis/alis.sh", c.firstLine + standin.substr(standin.find('\n')), 0755);
  const InstallerRun r = run(kAnswers);
  EXPECT_EQ(r.out, kUntilAlis + kAlisStarted + "Installation failed: installation failed: start "
                                               "./alis.sh: " + c.reason + "\nOutput: \n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(pathExists(records() + "/alis"));
}

INSTANTIATE_TEST_SUITE_P(
    Starts, AlisThatCannotStart,
    ::testing::Values(
        StartRow{{"crlf"}, "#!/bin/bash\r", R"(bad interpreter "/bin/bash\r": No such file or directory)"},
        StartRow{{"missing_interpreter"}, "#!/usr/bin/velnar-no-such-shell -e",
                 R"(bad interpreter "/usr/bin/velnar-no-such-shell": No such file or directory)"},
        StartRow{{"no_script"}, "", "No such file or directory"}),
    rows::ByName());

struct NulRow : Row {
  std::string answers;
  std::string lsblk;
  std::string tail;
};

class NulBytes : public FaultsTest, public ::testing::WithParamInterface<NulRow> {};

TEST_P(NulBytes, NeverReachTheConfig) {
  const NulRow& c = GetParam();
  if (!c.lsblk.empty()) setStub("lsblk", c.lsblk);
  const InstallerRun r = run(c.answers);
  EXPECT_TRUE(r.out.ends_with(c.tail)) << r.out;
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(pathExists(cwd() + "/alis.conf"));
}

INSTANTIATE_TEST_SUITE_P(
    Places, NulBytes,
    ::testing::Values(NulRow{{"user_name"}, std::string("2\nan\0na\npw\n", 11), "",
                             "Select disk (1-2): Enter username: Error getting user input: failed to read "
                             "username: NUL byte in answer\n"},
                      NulRow{{"password"}, std::string("2\nanna\np\0w\n", 11), "",
                             "Enter password: Error getting user input: failed to read password: NUL byte in "
                             "answer\n"},
                      NulRow{{"disk_listing"}, kAnswers, "printf 'sda 1G disk\\nsd\\000b 1G disk\\n'",
                             "Error getting user input: failed to detect disks: NUL byte in lsblk output\n"}),
    rows::ByName());

TEST_F(FaultsTest, EnterSendingCarriageReturnAloneCompletesTheDialogue) {
  const InstallerRun r = run("2\ranna\r" + kPassword + "\r");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Installing to /dev/sdb with user anna\n"), std::string::npos);
  EXPECT_NE(readFile(cwd() + "/alis.conf").find("USER_PASSWORD=\"" + kPassword + "\"\n"), std::string::npos);
}

}  // namespace
