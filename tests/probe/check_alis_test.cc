// SPDX-License-Identifier: GPL-3.0-or-later
// tools/check-alis against alis trees of our own, each in a virtual machine
// of its own, with the installer of this build: each tree's whole verdict
// and exit status, and that the probe leaves nothing of its own behind:
// its scratch directory empty, no process left working in it, the caller's
// home as it was. Each row looks only at what it made, so rows run side by
// side, and beside another run of this suite. (A directory that is no alis
// tree: tests/tools/check_alis_test.cc.)
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "process/environment.h"
#include "process/process.h"
#include "support/rows.h"
#include "support/terminal_job.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;

const std::string kTrees = FIXTURES_DIR "/alis_trees/";

std::vector<std::string> treeOf(const std::string& dir) {
  std::vector<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    entries.push_back(e.path().string() + " " + std::to_string(e.is_regular_file() ? e.file_size() : 0));
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Processes whose working directory lies under `dir`: what a probe run
// there left behind (its QEMU works in its scratch directory).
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

// Skips where no virtual machine can run here, or fails under
// VELNAR_REQUIRE_VM=1.
void skipOrFailVm(const std::string& why) {
  const char* require = std::getenv("VELNAR_REQUIRE_VM");
  if (require != nullptr && std::string(require) == "1") {
    ADD_FAILURE() << why << " (VELNAR_REQUIRE_VM=1)";
  } else {
    GTEST_SKIP() << why;
  }
}

// Why the probe cannot run here, or nothing.
std::string vmMissing() {
  for (const char* tool : {"qemu-system-x86_64", "busybox", "sgdisk", "cpio", "mkfs.btrfs", "cc"}) {
    const ProgramRun r = runProgram({"sh", "-c", "command -v \"$0\" >/dev/null", tool}, {});
    if (!r.ok()) return std::string(tool) + " is not installed";
  }
  if (!fs::exists("/usr/share/OVMF/OVMF_CODE_4M.fd")) return "no UEFI firmware (ovmf) installed";
  return "";
}

enum class Make {
  kFixture,
  // keeps, with a device node: one of the machine's devices once copied.
  kDeviceNode,
  // keeps given through a symbolic link, with a FIFO inside.
  kLinkedTree,
};

struct TreeRow : Row {
  std::string error;
  std::string out;  // @TREE@ stands for the tree's path
  int seconds = 60;  // alis's time limit
  Make make = Make::kFixture;
  std::string err;  // standard error
  std::string fixture;  // when not named as the row
  // Ctrl-C on the terminal once the machine runs.
  bool interrupt = false;
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

const std::string kMachine =
    "machine:       a virtual machine under UEFI; pacstrap stood in by a new root of base's files, whose "
    "commands record their calls\n";
const std::string kKeeps =
    "check-alis: keeps the contract: alis read the installer's alis.conf, changed the canary disk and no "
    "other, asked nothing and ran to its end\n";
const std::string kReadOurs = "configuration: read the installer's alis.conf\n";
const std::string kCanaryOnly =
    "disks:         the canary /dev/velnar-probe changed; every other disk is byte for byte as it was\n";
const std::string kNoneChanged = "disks:         none changed: not the canary /dev/velnar-probe, nor any other\n";
const std::string kCallsCanary = "calls:         named the canary /dev/velnar-probe only, first by ";
const std::string kNoCalls = "calls:         named no disk\n";
const std::string kUnasked = "questions:     none: it never read standard input or waited for the terminal\n";
const std::string kNothingNamed = "refused:       nothing it named\n";
const std::string kZapped =
    "progress:      ran to its end after 1 tool call, the last: sgdisk --zap-all /dev/vdb\n"
    "ended:         exit status 0\n";
const std::string kNotReached = "check-alis: broken: alis did not reach the disk: exit status 1\n";

class CheckAlisInAMachine : public ::testing::TestWithParam<TreeRow> {
 protected:
  void SetUp() override {
    dir_ = testDirectory();
    // Where the probe runs as root, QEMU runs as another user, who must
    // reach the scratch directory.
    fs::permissions(processWorkRoot(), fs::perms::others_exec | fs::perms::group_exec,
                    fs::perm_options::add);
    fs::create_directories(scratch());
    fs::create_directories(home());
    writeFile(home() + "/secret", "the caller's own\n", 0600);
  }
  std::string scratch() const { return dir_ + "/scratch"; }
  std::string home() const { return dir_ + "/home"; }
  std::string tree() const { return dir_ + "/tree"; }

  // The tree the row names; why it cannot be made here, or nothing.
  std::string makeTree(const TreeRow& row) {
    const std::string from = kTrees + (row.fixture.empty() ? row.name : row.fixture);
    if (row.make == Make::kLinkedTree) {
      fs::copy(kTrees + "keeps", dir_ + "/linked", fs::copy_options::recursive);
      if (::mkfifo((dir_ + "/linked/queue").c_str(), 0600) != 0)
        return std::string("cannot make a FIFO here: ") + std::strerror(errno);
      fs::create_symlink(dir_ + "/linked", tree());
      return "";
    }
    fs::copy(row.make == Make::kDeviceNode ? kTrees + "keeps" : from, tree(), fs::copy_options::recursive);
    if (row.make == Make::kDeviceNode && ::mknod((tree() + "/disk").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0)
      return std::string("cannot make a device node here: ") + std::strerror(errno);
    return "";
  }

  std::string dir_;
};

TEST_P(CheckAlisInAMachine, JudgesTheWholeRunAndLeavesNothingBehind) {
  const TreeRow& row = GetParam();
  if (const std::string why = makeTree(row); !why.empty()) GTEST_SKIP() << why;
  const bool refusedFirst = row.make != Make::kFixture;
  if (!refusedFirst) {
    if (const std::string why = vmMissing(); !why.empty()) {
      skipOrFailVm(why);
      return;
    }
  }
  const std::vector<std::string> homeBefore = treeOf(home());
  const std::string errFile = dir_ + "/stderr";
  std::vector<std::string> env = {"CHECK_ALIS_INSTALLER=" VELNAR_BINARY, "CHECK_ALIS_TMPDIR=" + scratch(),
                                  "CHECK_ALIS_TIMEOUT=" + std::to_string(row.seconds), "HOME=" + home(),
                                  // The tree must not find it anywhere in the machine.
                                  "VELNAR_HOST_MARK=the probing machine's"};
  std::string out;
  std::string error;
  std::string err;
  if (row.interrupt) {
    const std::string outFile = dir_ + "/stdout";
    TerminalJob job;
    JobSetup setup{.argv = {"sh", "-c", "exec \"$0\" \"$1\" >\"$2\"", CHECK_ALIS_SCRIPT, tree(), outFile},
                   .env = env};
    ASSERT_TRUE(job.start(setup));
    ASSERT_TRUE(job.waitFor("check-alis: running in the virtual machine")) << job.seen();
    job.type("\x03");
    const int status = job.waitExit();
    error = WIFEXITED(status) && WEXITSTATUS(status) == 0
                ? ""
                : WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status)) : "killed";
    out = readFile(outFile);
    EXPECT_EQ(job.pendingInput(), 0);
  } else {
    const std::vector<std::string> all = environmentWith(env);
    const ProgramRun r = runProgram({"sh", "-c", "exec \"$0\" \"$1\" 2>\"$2\" </dev/null", CHECK_ALIS_SCRIPT,
                                     tree(), errFile},
                                    {.environment = all});
    out = std::string(r.output.view());
    error = r.ok() ? "" : r.error();
    err = readFile(errFile);
  }
  const std::string skipped = "check-alis: VELNAR_VM_ACCEL=kvm, but /dev/kvm is not usable\n";
  if (err == skipped) {
    skipOrFailVm(err.substr(0, err.size() - 1));
    return;
  }
  EXPECT_EQ(out, replaced(row.out, "@TREE@", tree()));
  EXPECT_EQ(error, row.error);
  EXPECT_EQ(err, replaced(row.err, "@TREE@", tree()));
  EXPECT_EQ(listDirectory(scratch()), std::vector<std::string>{});
  EXPECT_EQ(processesUnder(dir_), std::vector<std::string>{});
  EXPECT_EQ(treeOf(home()), homeBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, CheckAlisInAMachine,
    ::testing::Values(
        TreeRow{{"keeps"}, "",
                kReadOurs + kCanaryOnly + kCallsCanary + "sgdisk\n" + kUnasked +
                    "progress:      ran to its end after 16 tool calls, the last: umount -R /mnt\n"
                    "ended:         exit status 0\n" +
                    kNothingNamed + kMachine + kKeeps}),
    rows::ByName());

}  // namespace
