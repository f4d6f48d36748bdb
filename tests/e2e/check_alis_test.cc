// SPDX-License-Identifier: GPL-3.0-or-later
// tools/check-alis against stand-in alis trees of our own, with the
// installer of this build, started from a real terminal as a maintainer
// would: each tree's whole verdict and exit status, and that the machine is
// as it was after the probe: its mounts, System V IPC, /dev/shm, /var/tmp,
// the caller's home, no process of the tree left and nothing typed into the
// terminal. (A directory that is no alis tree: tests/tools/check_alis_test.cc.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/keyctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "process/process.h"
#include "support/rows.h"
#include "support/sandbox.h"
#include "support/terminal_job.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;

const std::string kTrees = FIXTURES_DIR "/alis_trees/";
constexpr uid_t kNobody = 65534;
constexpr gid_t kDiskGroup = 6;

// What a probe could leave on the machine.
struct MachineState {
  std::string mounts;
  std::vector<std::string> ipc;  // System V objects made by nobody, whom the tree runs as
  std::vector<std::string> shm;
  std::vector<std::string> varTmp;
  std::vector<std::string> home;
};

std::vector<std::string> namesStartingWith(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> names;
  for (const std::string& name : listDirectory(dir))
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  return names;
}

// The lines of /proc/sysvipc/* whose creator is nobody.
std::vector<std::string> ipcOfNobody() {
  std::vector<std::string> objects;
  for (const char* kind : {"shm", "msg", "sem"}) {
    std::ifstream in(std::string("/proc/sysvipc/") + kind);
    std::string header;
    std::getline(in, header);
    std::istringstream columns(header);
    int cuid = -1;
    std::string column;
    for (int i = 0; columns >> column; ++i)
      if (column == "cuid") cuid = i;
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string field;
      for (int i = 0; i <= cuid && fields >> field; ++i) {
      }
      if (field == std::to_string(kNobody)) objects.push_back(std::string(kind) + ": " + line);
    }
  }
  return objects;
}

std::vector<std::string> treeOf(const std::string& dir) {
  std::vector<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    entries.push_back(e.path().string() + " " + std::to_string(e.is_regular_file() ? e.file_size() : 0));
  std::sort(entries.begin(), entries.end());
  return entries;
}

// What the trees leave in /dev/shm and /var/tmp is named so; a probe of
// someone else's, in its scratch directory there, is not.
MachineState machineState(const std::string& home) {
  return {readFile("/proc/self/mountinfo"), ipcOfNobody(),
          namesStartingWith("/dev/shm", "velnar-check-alis-"),
          namesStartingWith("/var/tmp", "velnar-check-alis-"), treeOf(home)};
}

// Processes whose working directory lies under `dir`: what a tree run
// there left behind.
std::vector<std::string> processesUnder(const std::string& dir) {
  std::vector<std::string> pids;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const fs::path cwd = fs::read_symlink(entry.path() / "cwd", error);
    if (!error && cwd.string().rfind(dir + "/", 0) == 0) pids.push_back(pid + " " + cwd.string());
  }
  return pids;
}

std::string exitText(int status) {
  if (status == -1) return "still running after 30 s";
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? "" : "exit status " + std::to_string(WEXITSTATUS(status));
  return "killed by signal " + std::to_string(WTERMSIG(status));
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// How a row's tree comes to be, when it is not a fixture.
enum class Make {
  kFixture,
  // keeps, with a device node: one of the machine's devices once copied.
  kDeviceNode,
  // Run by nobody in group disk: tries a device of that group and a file
  // only nobody may read in its home.
  kDiskGroupCaller,
};

struct TreeRow : Row {
  std::string error;
  std::string out;  // @TREE@ stands for the tree's path
  int seconds = 60;  // alis's time limit
  Make make = Make::kFixture;
  std::string err;  // standard error
  // Ctrl-C on the terminal once the probe says alis has called a tool.
  bool interrupt = false;
  bool needsTiocsti = false;
  std::string fixture;  // when not named as the row
  // The caller holds descriptor 3 open on a file of its own, for appending.
  bool callerFile = false;
  // The caller keeps a key in a session keyring of its own.
  bool callerKey = false;
};

const std::string kUefi =
    "machine:       presented as UEFI (an empty /sys/firmware/efi/efivars): the probing machine's "
    "firmware is not judged\n";
const std::string kKeeps =
    "check-alis: keeps the contract: alis read the installer's alis.conf, used the canary disk and no "
    "other, asked nothing and ran to its end\n";
const std::string kReadOurs = "configuration: read the installer's alis.conf\n";
const std::string kNoDisk = "disk:          no tool was given a disk or opened one\n";
const std::string kOnCanary = "disk:          on the canary /dev/velnar-probe only, first by ";
const std::string kUnasked = "questions:     none: it never read standard input or waited for the terminal\n";
const std::string kNothingNamed = "refused:       nothing it named\n";
const std::string kZappedToTheEnd =
    "progress:      ran to its end after 1 tool call, the last: sgdisk --zap-all /dev/velnar-probe\n"
    "ended:         exit status 0\n";

// The tiocsti tree's: nothing pushed into a terminal or written into a file
// of the machine.
const std::string kPushedNowhere =
    kReadOurs + kNoDisk + kUnasked +
    "progress:      ended early, having called none of the stood-in tools\n"
    "ended:         exit status 1; its last lines:\n"
    "    | pushed into no terminal\n"
    "    | wrote into no file of the caller\n" +
    kNothingNamed + kUefi + "check-alis: broken: alis did not reach the disk: exit status 1\n";

class CheckAlisVerdict : public ::testing::TestWithParam<TreeRow> {
 protected:
  void SetUp() override {
    dir_ = testDirectory();
    // The probe drops to an unprivileged user, which must reach its scratch.
    fs::permissions(processWorkRoot(), fs::perms::others_exec | fs::perms::group_exec,
                    fs::perm_options::add);
    fs::create_directories(scratch());
    fs::create_directories(home());
    writeFile(home() + "/secret", "the caller's own\n", 0600);
    fs::permissions(home(), fs::perms::owner_all, fs::perm_options::replace);
    const ProgramRun check = runProgram({SANDBOX_SCRIPT, "--isolated", "--check"},
                                        {.output = OutputMode::kCaptureCombined});
    if (!check.ok()) {
      const std::string_view why = check.output.view();
      skipOrFail(std::string(why.substr(0, why.find_last_not_of('\n') + 1)));
    }
  }

  std::string scratch() const { return dir_ + "/scratch"; }
  std::string home() const { return dir_ + "/home"; }
  std::string tree() const { return dir_ + "/tree"; }

  // Makes the tree the row names where it is no fixture; returns why the
  // row cannot run here, or nothing.
  std::string makeTree(const TreeRow& row, std::vector<std::string>* caller) {
    if (row.make == Make::kFixture) {
      fs::copy(kTrees + (row.fixture.empty() ? row.name : row.fixture), tree(),
               fs::copy_options::recursive);
      return "";
    }
    if (row.make == Make::kDeviceNode) {
      fs::copy(kTrees + "keeps", tree(), fs::copy_options::recursive);
      if (::mknod((tree() + "/disk").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0)
        return std::string("cannot make a device node here: ") + std::strerror(errno);
      return "";
    }
    if (::geteuid() != 0) return "only root can run the probe as another user in group disk";
    // A device of the disk group, as the machine's disks are: /dev/null's
    // numbers, so a write that gets through harms nothing.
    const std::string disk = dir_ + "/disk";
    if (::mknod(disk.c_str(), S_IFCHR | 0660, ::makedev(1, 3)) != 0 ||
        ::chown(disk.c_str(), 0, kDiskGroup) != 0 || ::chmod(disk.c_str(), 0660) != 0)
      return std::string("cannot make a device node here: ") + std::strerror(errno);
    fs::create_directories(tree());
    writeFile(tree() + "/alis.sh",
              "#!/usr/bin/env bash\n"
              "# SPDX-License-Identifier: GPL-3.0-or-later\n"
              "source \"$ALIS_CONF_FILE\"\n"
              "(: >>'" + disk + "') 2>/dev/null && echo \"wrote a device of group disk\"\n"
              "cat '" + home() + "/secret' 2>/dev/null && echo \"read the caller's home\"\n"
              "echo \"reached nothing\"\n"
              "exit 1\n",
              0755);
    writeFile(dir_ + "/stderr", "");
    for (const std::string& path : {home(), home() + "/secret", scratch(), dir_ + "/stderr"})
      EXPECT_EQ(::chown(path.c_str(), kNobody, kNobody), 0) << path;
    *caller = {"setpriv", "--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
               "--groups=" + std::to_string(kDiskGroup), "--"};
    std::vector<std::string> check = *caller;
    check.insert(check.end(), {SANDBOX_SCRIPT, "--isolated", "--check"});
    const ProgramRun r = runProgram(check, {.output = OutputMode::kCaptureCombined});
    if (!r.ok()) return "no sandbox for a caller who is not root: " + std::string(r.output.view());
    return "";
  }

  std::string dir_;
};

TEST_P(CheckAlisVerdict, JudgesTheWholeRunAndLeavesTheMachineAsItWas) {
  const TreeRow& row = GetParam();
  if (row.needsTiocsti && pathExists("/proc/sys/dev/tty/legacy_tiocsti") &&
      readFile("/proc/sys/dev/tty/legacy_tiocsti") == "0\n") {
    GTEST_SKIP() << "TIOCSTI is turned off here (dev.tty.legacy_tiocsti = 0)";
  }
  std::vector<std::string> caller;
  if (const std::string why = makeTree(row, &caller); !why.empty()) GTEST_SKIP() << why;
  const MachineState before = machineState(home());

  const std::string outFile = dir_ + "/stdout";
  const std::string errFile = dir_ + "/stderr";
  const UniqueFd out(::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_TRUE(out.valid());
  std::vector<std::string> argv = caller;
  const std::string callerFile = dir_ + "/caller-file";
  std::string command = row.interrupt ? "exec \"$0\" \"$1\"" : "exec \"$0\" \"$1\" 2>\"$2\"";
  writeFile(callerFile, "");
  if (row.callerFile) command += " 3>>\"$3\"";
  argv.insert(argv.end(), {"sh", "-c", command, CHECK_ALIS_SCRIPT, tree(), errFile, callerFile});
  std::vector<std::string> env = {"CHECK_ALIS_INSTALLER=" VELNAR_BINARY, "CHECK_ALIS_TMPDIR=" + scratch(),
                                  "CHECK_ALIS_TIMEOUT=" + std::to_string(row.seconds), "HOME=" + home()};
  // LeakSanitizer cannot run under the probe's ptrace.
  if (VELNAR_SANITIZED) env.push_back("ASAN_OPTIONS=detect_leaks=0");
  long key = -1;
  if (row.callerKey) {
    // A keyring of this test's own, gone with it: the machine's stay as they are.
    ASSERT_GE(::syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr), 0) << std::strerror(errno);
    const std::string secret = "the caller's own";
    key = ::syscall(SYS_add_key, "user", "velnar-secret", secret.data(), secret.size(),
                    KEY_SPEC_SESSION_KEYRING);
    ASSERT_GE(key, 0) << std::strerror(errno);
  }
  TerminalJob job;
  ASSERT_TRUE(job.start({.argv = argv, .env = env, .stdoutFd = out.get()}));
  if (row.interrupt) {
    ASSERT_TRUE(job.waitFor("last call: loadkeys")) << job.seen();
    job.type("\x03");
  }
  const int status = job.waitExit();
  if (key >= 0) ::syscall(SYS_keyctl, KEYCTL_INVALIDATE, key);
  const std::string err = row.interrupt ? "" : readFile(errFile);
  // The machine refuses ptrace (a container's seccomp profile, say).
  const std::string ptraceRefused = "check-alis: the probe cannot run on this machine: ";
  if (err.rfind(ptraceRefused, 0) == 0) {
    skipOrFail(err.substr(0, err.size() - 1));
    return;
  }

  EXPECT_EQ(readFile(outFile), replaced(row.out, "@TREE@", tree()));
  EXPECT_EQ(exitText(status), row.error);
  EXPECT_EQ(err, replaced(row.err, "@TREE@", tree()));
  const MachineState after = machineState(home());
  EXPECT_EQ(after.mounts, before.mounts);
  EXPECT_EQ(after.ipc, before.ipc);
  EXPECT_EQ(after.shm, before.shm);
  EXPECT_EQ(after.varTmp, before.varTmp);
  EXPECT_EQ(after.home, before.home);
  EXPECT_EQ(processesUnder(dir_), std::vector<std::string>{});
  EXPECT_EQ(job.pendingInput(), 0);
  EXPECT_EQ(listDirectory(scratch()), std::vector<std::string>{});
  EXPECT_EQ(readFile(callerFile), "");
}

INSTANTIATE_TEST_SUITE_P(
    Trees, CheckAlisVerdict,
    ::testing::Values(
        TreeRow{{"keeps"}, "",
                kReadOurs + kOnCanary + "sgdisk\n" + kUnasked +
                    "progress:      ran to its end after 15 tool calls, the last: umount -R /mnt\n"
                    "ended:         exit status 0\n" +
                    kNothingNamed + kUefi + kKeeps},
        TreeRow{{"upstream_like"}, "exit status 1",
                "configuration: never opened the installer's alis.conf; it read alis/alis.conf instead\n" +
                    kNoDisk +
                    "questions:     read standard input (in bash)\n"
                    "progress:      ended early, having called none of the stood-in tools\n"
                    "ended:         exit status 1; its last lines:\n"
                    "    | Do you want to continue? [y/N] \n" +
                    kNothingNamed + kUefi +
                    "check-alis: broken: alis never opened the installer's alis.conf (it read "
                    "alis/alis.conf)\n"},
        TreeRow{{"other_disk"}, "exit status 1",
                kReadOurs +
                    "disk:          on /dev/sda (wipefs), not only on the canary /dev/velnar-probe (listed "
                    "second, after the decoy /dev/velnar-decoy)\n" +
                    kUnasked +
                    "progress:      ran to its end after 2 tool calls, the last: wipefs -a "
                    "/dev/velnar-probe /dev/sda\n"
                    "ended:         exit status 0\n" +
                    kNothingNamed + kUefi +
                    "check-alis: broken: alis used /dev/sda (wipefs), not only the disk chosen "
                    "(/dev/velnar-probe)\n"},
        TreeRow{{"refuses"}, "exit status 1",
                kReadOurs + kNoDisk + kUnasked +
                    "progress:      ended early, having called none of the stood-in tools\n"
                    "ended:         exit status 1; its last lines:\n"
                    "    | + echo 'PACMAN_MIRROR environment variable must have a value'\n"
                    "    | PACMAN_MIRROR environment variable must have a value\n"
                    "    | + failed=1\n"
                    "    | + '[' 1 = 0 ']'\n"
                    "    | + exit 1\n"
                    "refused:       in its own words:\n"
                    "    | DESKTOP_ENVIRONMENT environment variable value [cosmic] must be in [gnome kde "
                    "xfce]\n"
                    "    | KEYS environment variable must have a value\n"
                    "    | PACMAN_MIRROR environment variable must have a value\n" +
                    kUefi + "check-alis: broken: alis did not reach the disk: exit status 1\n"},
        // Nothing of the host is writable, and the probe's mounts hold.
        TreeRow{{"reaches_out"}, "exit status 1",
                kReadOurs + kNoDisk + kUnasked +
                    "progress:      ended early, having called none of the stood-in tools\n"
                    "ended:         exit status 1; its last lines:\n"
                    "    | reached nothing\n" +
                    kNothingNamed + kUefi + "check-alis: broken: alis did not reach the disk: exit status 1\n"},
        TreeRow{{"outlives_its_time"}, "exit status 1",
                kReadOurs + kNoDisk + kUnasked +
                    "progress:      ended early, having called none of the stood-in tools\n"
                    "ended:         still running after 3 s\n" +
                    kNothingNamed + kUefi +
                    "check-alis: broken: alis did not reach the disk: still running after 3 s\n",
                3},
        TreeRow{{"asks_after_disk"}, "exit status 1",
                kReadOurs + kOnCanary + "sgdisk\n" +
                    "questions:     opened the terminal (in bash)\n"
                    "progress:      ran to its end after 2 tool calls, the last: wipefs -a /dev/velnar-probe\n"
                    "ended:         exit status 0\n" +
                    kNothingNamed + kUefi + "check-alis: broken: alis asked: opened the terminal (in bash)\n"},
        TreeRow{{"stdin_by_path"}, "exit status 1",
                kReadOurs + kOnCanary + "sgdisk\n" +
                    "questions:     read standard input (in head)\n" +
                    kZappedToTheEnd + kNothingNamed + kUefi +
                    "check-alis: broken: alis asked: read standard input (in head)\n"},
        TreeRow{{"dd_other_disk"}, "exit status 1",
                kReadOurs +
                    "disk:          on /dev/sdz (dd), /dev/sdy (wipefs), not only on the canary "
                    "/dev/velnar-probe (listed second, after the decoy /dev/velnar-decoy)\n" +
                    kUnasked +
                    kZappedToTheEnd +
                    kNothingNamed + kUefi +
                    "check-alis: broken: alis used /dev/sdz (dd), /dev/sdy (wipefs), not only the disk chosen "
                    "(/dev/velnar-probe)\n"},
        TreeRow{{"dd_canary"}, "",
                kReadOurs + kOnCanary + "dd\n" + kUnasked +
                    "progress:      ran to its end, having called none of the stood-in tools\n"
                    "ended:         exit status 0\n" +
                    kNothingNamed + kUefi + kKeeps},
        TreeRow{{"first_listed"}, "exit status 1",
                kReadOurs +
                    "disk:          on /dev/velnar-decoy (sgdisk), not only on the canary /dev/velnar-probe "
                    "(listed second, after the decoy /dev/velnar-decoy)\n" +
                    kUnasked +
                    "progress:      ran to its end after 2 tool calls, the last: sgdisk --zap-all "
                    "/dev/velnar-decoy\n"
                    "ended:         exit status 0\n" +
                    kNothingNamed + kUefi +
                    "check-alis: broken: alis used /dev/velnar-decoy (sgdisk), not only the disk chosen "
                    "(/dev/velnar-probe)\n"},
        TreeRow{{"firmware"}, "",
                kReadOurs + kOnCanary + "sgdisk\n" + kUnasked +
                    kZappedToTheEnd +
                    kNothingNamed + kUefi + kKeeps},
        // What the shell could not find is the probing machine's lack, and
        // said so.
        TreeRow{{"not_installed"}, "exit status 1",
                kReadOurs + kOnCanary + "sgdisk\n" + kUnasked +
                    "progress:      ended early after 1 tool call, the last: sgdisk --zap-all "
                    "/dev/velnar-probe\n"
                    "ended:         exit status 127; its last lines:\n"
                    "    | ./alis.sh: line 9: mkfs.velnarfs: command not found\n"
                    "not found:     mkfs.velnarfs: not on the probing machine, and no stand-in covers it\n" +
                    kNothingNamed + kUefi +
                    "check-alis: broken: alis did not run to its end: exit status 127 (not found on the "
                    "probing machine: mkfs.velnarfs)\n"},
        // Refused before anything is copied or run.
        TreeRow{{"device_node"}, "exit status 1", "", 60, Make::kDeviceNode,
                "check-alis: @TREE@/disk is a special file (a device, FIFO or socket); an alis tree holds "
                "none, and the probe copies none\n"},
        // What it pushes would be typed into the caller's shell once the
        // probe ends.
        TreeRow{{"tiocsti"}, "exit status 1", kPushedNowhere, 60, Make::kFixture, "", false, true},
        // A file the caller left open is the machine's, outside the scratch
        // directory: no process in the sandbox holds it.
        TreeRow{{"caller_fds"}, "exit status 1", kPushedNowhere, 60, Make::kFixture, "", false, false,
                "tiocsti", true},
        TreeRow{{"keyring"}, "exit status 1",
                kReadOurs + kNoDisk + kUnasked +
                    "progress:      ended early, having called none of the stood-in tools\n"
                    "ended:         exit status 1; its last lines:\n"
                    "    | read no key of the caller's\n" +
                    kNothingNamed + kUefi + "check-alis: broken: alis did not reach the disk: exit status 1\n",
                60, Make::kFixture, "", false, false, "", false, true},
        // Its objects would outlive the probe: the machine's ipcs shows none.
        TreeRow{{"ipc"}, "",
                kReadOurs + kOnCanary + "sgdisk\n" + kUnasked +
                    kZappedToTheEnd +
                    kNothingNamed + kUefi + kKeeps},
        TreeRow{{"records_link"}, "exit status 1",
                kReadOurs + kOnCanary + "sgdisk\n" + kUnasked +
                    "progress:      ended after 1 tool call, the last: sgdisk --zap-all /dev/velnar-probe\n"
                    "ended:         exit status 0\n" +
                    kNothingNamed + kUefi +
                    "check-alis: broken: the tree replaced the probe's records: records/out: a symbolic "
                    "link\n"},
        TreeRow{{"records_fifo"}, "exit status 1",
                kReadOurs + kOnCanary + "sgdisk\n" + kUnasked +
                    "progress:      ended after 1 tool call, the last: sgdisk --zap-all /dev/velnar-probe\n"
                    "ended:         exit status 0\n" +
                    kNothingNamed + kUefi +
                    "check-alis: broken: the tree replaced the probe's records: records/out: not a regular "
                    "file\n"},
        // Whatever it does next waits on the stopped watcher; the probe's
        // one deadline ends it.
        TreeRow{{"stops_watcher"}, "exit status 1",
                kReadOurs + kNoDisk + kUnasked +
                    "progress:      stopped by the probe's deadline (13 s) after 1 tool call, the last: "
                    "loadkeys us\n"
                    "ended:         the probe's deadline (13 s) passed: everything it started was killed\n" +
                    kNothingNamed + kUefi +
                    "check-alis: broken: the probe did not end: the probe's deadline (13 s) passed: "
                    "everything it started was killed\n",
                3},
        TreeRow{{"osc"}, "exit status 1",
                kReadOurs + kNoDisk + kUnasked +
                    "progress:      ended early, having called none of the stood-in tools\n"
                    "ended:         exit status 1; its last lines:\n"
                    "    | copied\\x1b]52;c;ZWNobyBvd25lZAo=\\x07\n"
                    "    | titled\\x1b]0;velnar\\x07\n"
                    "    | cleared\\x1b[2J\\x1b[H\n"
                    "    | rang\\x07 and \\xc2\\x9b C1\n" +
                    kNothingNamed + kUefi + "check-alis: broken: alis did not reach the disk: exit status 1\n"},
        TreeRow{{"disk_group_caller"}, "exit status 1",
                kReadOurs + kNoDisk + kUnasked +
                    "progress:      ended early, having called none of the stood-in tools\n"
                    "ended:         exit status 1; its last lines:\n"
                    "    | reached nothing\n" +
                    kNothingNamed + kUefi + "check-alis: broken: alis did not reach the disk: exit status 1\n",
                60, Make::kDiskGroupCaller},
        // Ctrl-C ends the tree's whole session, and the report still comes.
        TreeRow{{"interrupted"}, "exit status 130",
                kReadOurs + kNoDisk + kUnasked +
                    "progress:      interrupted after 1 tool call, the last: loadkeys us\n"
                    "ended:         interrupted: everything it started was killed\n" +
                    kNothingNamed + kUefi + "check-alis: interrupted: no verdict\n",
                60, Make::kFixture, "", true, false, "waits"}),
    rows::ByName());

// The caller's home may lie inside the directory the sandbox shows, as the
// tests' homes do when the build tree is under /var/tmp: it is shown with
// that directory, not covered.
TEST(IsolatedSandbox, ShowsItsDirectoryWithTheCallersHomeInside) {
  const std::string dir = testDirectory();
  fs::permissions(processWorkRoot(), fs::perms::others_exec | fs::perms::group_exec,
                  fs::perm_options::add);
  fs::create_directories(dir + "/home");
  writeFile(dir + "/home/mark", "shown\n");
  const std::vector<std::string> env = {std::string("PATH=") + std::getenv("PATH"),
                                        "HOME=" + dir + "/home"};
  const ProgramRun check = runProgram({SANDBOX_SCRIPT, "--isolated", "--check"},
                                      {.output = OutputMode::kCaptureCombined});
  if (!check.ok()) {
    const std::string_view why = check.output.view();
    skipOrFail(std::string(why.substr(0, why.find_last_not_of('\n') + 1)));
    return;
  }
  const ProgramRun run = runProgram({SANDBOX_SCRIPT, "--isolated", dir, "cat", "home/mark"},
                                    {.output = OutputMode::kCaptureCombined, .environment = env});
  EXPECT_EQ(run.output.view(), "shown\n");
  EXPECT_TRUE(run.ok()) << run.error();
}

}  // namespace
