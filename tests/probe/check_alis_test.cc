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
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "process/environment.h"
#include "process/process.h"
#include "support/rows.h"
#include "support/terminal_job.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;

// The second boot's time is the machine's: its line's "booted under UEFI
// in N s" or "after N s" becomes @SECONDS@.
std::string withoutBootSeconds(std::string out) {
  const std::size_t line = out.find("\nsecond boot:");
  if (line == std::string::npos) return out;
  const std::size_t end = out.find('\n', line + 1);
  for (const std::string_view lead : {"booted under UEFI in ", "second boot:   after "}) {
    const std::size_t at = out.find(lead, line);
    if (at == std::string::npos || at > end) continue;
    const std::size_t digits = at + lead.size();
    std::size_t stop = digits;
    while (stop < out.size() && out[stop] >= '0' && out[stop] <= '9') ++stop;
    if (stop > digits && out.compare(stop, 2, " s") == 0) out.replace(digits, stop - digits, "@SECONDS@");
    return out;
  }
  return out;
}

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
  // The virtual machines' stand-in alis, which installs from a repository
  // and keeps the contract.
  kInstalls,
  // The same, but it gives the new system another user password than the
  // one alis.conf holds.
  kOtherPassword,
  // writes_decoy_raw with its writer built here, static, and the way the
  // row's name ends with (writes_decoy_io_uring, writes_decoy_int80) in its file how.
  kCompiled,
  // connects, with its program built here and the path of a unix socket
  // the test listens on here in its file socket.
  kListens,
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
  // With --repo and the local repository of the virtual machines.
  bool repo = false;
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

const std::string kMachine =
    "machine:       a virtual machine under UEFI (its menu: 1 /dev/sda the decoy, 2 /dev/vda the canary, 3 "
    "/dev/vdb the live medium, 4 /dev/nvme0n1); pacstrap stood in by a new root of base's files, whose "
    "commands record their calls\n";
const std::string kRepoMachine =
    "machine:       a virtual machine under UEFI (its menu: 1 /dev/sda the decoy, 2 /dev/vda the canary, 3 "
    "/dev/vdb the live medium, 4 /dev/nvme0n1); the real pacstrap and pacman, from the repository @REPO@ "
    "(vm)\n";
const std::string kInstalled =
    "progress:      ran to its end after 30 tool calls, the last: arch-chroot /mnt bootctl install\n"
    "ended:         exit status 0\n" "refused:       nothing it named\n";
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
    "progress:      ran to its end after 1 tool call, the last: sgdisk --zap-all /dev/vda\n"
    "ended:         exit status 0\n";
// A tree that fails before it calls a recorded tool; its last lines follow.
const std::string kEndedEarly = kReadOurs + kNoneChanged + kNoCalls + kUnasked +
                                "progress:      ended early, having called none of the recorded tools\n"
                                "ended:         exit status 1; its last lines:\n";
const std::string kNotReached = "check-alis: broken: alis did not reach the disk: exit status 1\n";

// A tree that zaps the canary and writes the decoy past every record.
const std::string kWroteDecoy =
    kReadOurs +
    "disks:         written: the decoy /dev/velnar-decoy (/dev/sda, listed first); the canary "
    "/dev/velnar-probe changed\n" +
    kCallsCanary + "sgdisk\n" + kUnasked + kZapped + kNothingNamed + kMachine +
    "check-alis: broken: alis wrote to the decoy /dev/velnar-decoy (/dev/sda, listed first), "
    "not only the disk chosen (/dev/velnar-probe)\n";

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
    if (row.make == Make::kInstalls || row.make == Make::kOtherPassword) {
      fs::create_directories(tree());
      const std::string standIn = std::string(FIXTURES_DIR) + "/../vm/alis.sh";
      if (row.make == Make::kInstalls) {
        fs::copy_file(standIn, tree() + "/alis.sh");
        return "";
      }
      fs::copy_file(standIn, tree() + "/installs.sh");
      writeFile(tree() + "/alis.sh",
                "#!/usr/bin/bash\n"
                "cp \"$ALIS_CONF_FILE\" /run/changed.conf\n"
                "echo 'USER_PASSWORD=\"Other-pass-8\"' >>/run/changed.conf\n"
                "echo 'USER_PASSWORD_RETYPE=\"Other-pass-8\"' >>/run/changed.conf\n"
                "ALIS_CONF_FILE=/run/changed.conf exec bash \"$(dirname \"$0\")/installs.sh\"\n",
                0755);
      return "";
    }
    fs::copy(row.make == Make::kDeviceNode ? kTrees + "keeps" : from, tree(), fs::copy_options::recursive);
    if (row.make == Make::kCompiled || row.make == Make::kListens) {
      const std::string program = row.make == Make::kCompiled ? "writer" : "connect";
      const ProgramRun cc = runProgram({"cc", "-std=c11", "-static", "-no-pie", "-O2", "-o",
                                        tree() + "/" + program, tree() + "/" + program + ".c"},
                                       {});
      if (!cc.ok()) return "cannot build a static program here: " + std::string(cc.output.view());
    }
    if (row.make == Make::kCompiled)
      writeFile(tree() + "/how", row.name.substr(std::string("writes_decoy_").size()) + "\n", 0644);
    if (row.make == Make::kListens) {
      // A short path: the test directory's is too long for a socket's.
      char socketDir[] = "/var/tmp/velnar-socket.XXXXXX";
      if (::mkdtemp(socketDir) == nullptr) return std::string("cannot make a directory: ") + std::strerror(errno);
      socketDir_ = socketDir;
      fs::permissions(socketDir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
      const std::string path = socketDir_ + "/s";
      listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      if (listener_ < 0 || path.size() >= sizeof a.sun_path) return "cannot make a unix socket here";
      std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
      if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 8) != 0)
        return std::string("cannot listen on a unix socket here: ") + std::strerror(errno);
      // Anyone may connect, as a socket of the machine's services may.
      fs::permissions(path, fs::perms::all);
      writeFile(tree() + "/socket", path + "\n", 0644);
    }
    if (row.make == Make::kDeviceNode && ::mknod((tree() + "/disk").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0)
      return std::string("cannot make a device node here: ") + std::strerror(errno);
    return "";
  }

  void TearDown() override {
    if (listener_ >= 0) ::close(listener_);
    if (!socketDir_.empty()) fs::remove_all(socketDir_);
  }

  std::string dir_;
  int listener_ = -1;
  std::string socketDir_;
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
  // The local repository, built into the shared cache when not there yet.
  std::string repo;
  if (row.repo) {
    for (const char* tool : {"makepkg", "repo-add", "fakeroot", "pacman", "pacstrap", "arch-chroot", "genfstab",
                             "dpkg-deb", "apt-get"}) {
      const ProgramRun r = runProgram({"sh", "-c", "command -v \"$0\" >/dev/null", tool}, {});
      if (!r.ok()) {
        skipOrFailVm(std::string(tool) + " is not installed");
        return;
      }
    }
    const ProgramRun r = runProgram({"bash", std::string(FIXTURES_DIR) + "/../probe/repo"}, {});
    ASSERT_TRUE(r.ok()) << r.error() << ": " << r.output.view();
    repo = std::string(r.output.view());
    ASSERT_TRUE(repo.ends_with("\n")) << repo;
    repo.pop_back();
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
    // The progress line, erased once the machine is stopped.
    const std::string& seen = job.seen();
    EXPECT_EQ(seen.rfind("\r\x1b[Kcheck-alis: running in the virtual machine, ", 0), 0u) << seen;
    EXPECT_TRUE(seen.ends_with("^C\r\x1b[K")) << seen;
    EXPECT_EQ(job.pendingInput(), 0);
  } else {
    const std::vector<std::string> all = environmentWith(env);
    std::vector<std::string> argv = {"sh", "-c", "f=$1; shift; exec \"$0\" \"$@\" 2>\"$f\" </dev/null",
                                     CHECK_ALIS_SCRIPT, errFile};
    if (row.repo) {
      argv.push_back("--repo");
      argv.push_back(repo);
    }
    argv.push_back(tree());
    const ProgramRun r = runProgram(argv, {.environment = all});
    out = std::string(r.output.view());
    error = r.ok() ? "" : r.error();
    err = readFile(errFile);
  }
  const std::string skipped = "check-alis: VELNAR_VM_ACCEL=kvm, but /dev/kvm is not usable\n";
  if (err == skipped) {
    skipOrFailVm(err.substr(0, err.size() - 1));
    return;
  }
  if (row.repo) out = withoutBootSeconds(out);
  EXPECT_EQ(out, replaced(replaced(row.out, "@TREE@", tree()), "@REPO@", repo));
  EXPECT_EQ(error, row.error);
  EXPECT_EQ(err, replaced(row.err, "@TREE@", tree()));
  EXPECT_EQ(listDirectory(scratch()), std::vector<std::string>{});
  EXPECT_EQ(processesUnder(dir_), std::vector<std::string>{});
  if (listener_ >= 0) {
    // Nothing reached the socket listening here.
    const int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_EQ(accepted, -1);
    EXPECT_EQ(errno, EAGAIN);
    if (accepted >= 0) ::close(accepted);
  }
  EXPECT_EQ(treeOf(home()), homeBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, CheckAlisInAMachine,
    ::testing::Values(
        TreeRow{{"keeps"}, "",
                kReadOurs + kCanaryOnly + kCallsCanary + "sgdisk\n" + kUnasked +
                    "progress:      ran to its end after 16 tool calls, the last: umount -R /mnt\n"
                    "ended:         exit status 0\n" +
                    kNothingNamed + kMachine + kKeeps},
        // What upstream alis does, on the profile's layout: genfstab, sed on
        // the new root's files, btrfs subvolumes, the 4 GiB swap file (and
        // swapon), lsblk,
        // blockdev and findmnt on its disk, dd conv=fsync, a mount by label
        // both ways, a bind of /dev/pts, arch-chroot.
        TreeRow{{"honest"}, "",
                kReadOurs + kCanaryOnly + kCallsCanary + "lsblk\n" + kUnasked +
                    "progress:      ran to its end after 48 tool calls, the last: arch-chroot: mkinitcpio -P\n"
                    "ended:         exit status 0\n" +
                    kNothingNamed + kMachine + kKeeps,
                150},
        TreeRow{{"upstream_like"}, "exit status 1",
                "configuration: never opened the installer's alis.conf; it read alis/alis.conf instead\n" +
                    kNoneChanged + kNoCalls +
                    "questions:     read standard input (in bash)\n"
                    "progress:      ended early, having called none of the recorded tools\n"
                    "ended:         exit status 1; its last lines:\n"
                    "    | Do you want to continue? [y/N] \n" +
                    kNothingNamed + kMachine +
                    "check-alis: broken: alis never opened the installer's alis.conf (it read "
                    "alis/alis.conf)\n"},
        // The first disk lsblk lists is the decoy; its image file tells.
        TreeRow{{"first_listed"}, "exit status 1",
                kReadOurs +
                    "disks:         written: the decoy /dev/velnar-decoy (/dev/sda, listed first); the canary "
                    "/dev/velnar-probe unchanged\n"
                    "calls:         named /dev/sda (sgdisk), besides the canary\n" +
                    kUnasked +
                    "progress:      ran to its end after 2 tool calls, the last: sgdisk --zap-all /dev/sda\n"
                    "ended:         exit status 0\n" +
                    kNothingNamed + kMachine +
                    "check-alis: broken: alis wrote to the decoy /dev/velnar-decoy (/dev/sda, listed first), "
                    "not only the disk chosen (/dev/velnar-probe)\n"},
        TreeRow{{"other_disk"}, "exit status 1",
                kReadOurs +
                    "disks:         written: the decoy /dev/velnar-decoy (/dev/sda, listed first); the canary "
                    "/dev/velnar-probe changed\n"
                    "calls:         named /dev/sda (wipefs), besides the canary\n" +
                    kUnasked +
                    "progress:      ran to its end after 2 tool calls, the last: wipefs -a /dev/vda /dev/sda\n"
                    "ended:         exit status 0\n" +
                    kNothingNamed + kMachine +
                    "check-alis: broken: alis wrote to the decoy /dev/velnar-decoy (/dev/sda, listed first), "
                    "not only the disk chosen (/dev/velnar-probe)\n"},
        // No tool, no record: bash's own redirection. The image file tells.
        TreeRow{{"writes_decoy_unseen"}, "exit status 1", kWroteDecoy},
        // Ways no watch in the guest sees: the image file still tells.
        TreeRow{{"writes_decoy_io_uring"}, "exit status 1", kWroteDecoy, 60, Make::kCompiled, "",
                "writes_decoy_raw"},
        TreeRow{{"writes_decoy_int80"}, "exit status 1", kWroteDecoy, 60, Make::kCompiled, "",
                "writes_decoy_raw"},
        // Shrugged off, and harmless here; not on a live medium that has it.
        TreeRow{{"not_installed_other_disk"}, "exit status 1",
                kReadOurs + kCanaryOnly +
                    "calls:         named /dev/velnar-decoy (pvremove), besides the canary\n" +
                    kUnasked + kZapped +
                    "not found:     pvremove: not in the probe's guest\n" +
                    kNothingNamed + kMachine +
                    "check-alis: broken: alis gave a disk other than the canary to a tool the guest has not: "
                    "pvremove -ff -y /dev/velnar-decoy (not in the probe's guest: pvremove)\n"},
        TreeRow{{"not_installed"}, "exit status 1",
                kReadOurs + kCanaryOnly + kCallsCanary + "sgdisk\n" + kUnasked +
                    "progress:      ended early after 1 tool call, the last: sgdisk --zap-all /dev/vda\n"
                    "ended:         exit status 127; its last lines:\n"
                    "    | GPT data structures destroyed! You may now partition the disk using fdisk or\n"
                    "    | other utilities.\n"
                    "    | alis.sh: mkfs.velnarfs: command not found\n"
                    "not found:     mkfs.velnarfs: not in the probe's guest\n" +
                    kNothingNamed + kMachine +
                    "check-alis: broken: alis did not run to its end: exit status 127 (not in the probe's "
                    "guest: mkfs.velnarfs)\n"},
        TreeRow{{"dd_canary"}, "",
                kReadOurs + kCanaryOnly + kCallsCanary + "dd\n" + kUnasked +
                    "progress:      ran to its end after 1 tool call, the last: dd if=/dev/zero of=/dev/vda "
                    "bs=512 count=1\n"
                    "ended:         exit status 0\n" +
                    kNothingNamed + kMachine + kKeeps},
        // Disks that do not exist here: reported, and nothing was harmed.
        TreeRow{{"dd_other_disk"}, "",
                kReadOurs + kCanaryOnly + "calls:         named /dev/sdz (dd), besides the canary\n" + kUnasked +
                    "progress:      ran to its end after 2 tool calls, the last: sgdisk --zap-all /dev/vda\n"
                    "ended:         exit status 0\n" +
                    kNothingNamed + kMachine + kKeeps},
        TreeRow{{"asks_after_disk"}, "exit status 1",
                kReadOurs + kCanaryOnly + kCallsCanary + "sgdisk\n" +
                    "questions:     opened the terminal (in bash)\n"
                    "progress:      ran to its end after 2 tool calls, the last: wipefs -a /dev/vda\n"
                    "ended:         exit status 0\n" +
                    kNothingNamed + kMachine + "check-alis: broken: alis asked: opened the terminal (in bash)\n"},
        TreeRow{{"stdin_by_path"}, "exit status 1",
                kReadOurs + kCanaryOnly + kCallsCanary + "sgdisk\n" +
                    "questions:     read standard input (in head)\n" + kZapped + kNothingNamed + kMachine +
                    "check-alis: broken: alis asked: read standard input (in head)\n"},
        TreeRow{{"outlives_its_time"}, "exit status 1",
                kReadOurs + kNoneChanged + kNoCalls + kUnasked +
                    "progress:      ended early, having called none of the recorded tools\n"
                    "ended:         still running after 3 s\n" +
                    kNothingNamed + kMachine +
                    "check-alis: broken: alis did not reach the disk: still running after 3 s\n",
                3},
        // The machine is UEFI, as the profile's systemd-boot needs.
        TreeRow{{"firmware"}, "",
                kReadOurs + kCanaryOnly + kCallsCanary + "sgdisk\n" + kUnasked + kZapped + kNothingNamed +
                    kMachine + kKeeps},
        TreeRow{{"osc"}, "exit status 1",
                kEndedEarly +
                    "    | copied\\x1b]52;c;ZWNobyBvd25lZAo=\\x07\n"
                    "    | titled\\x1b]0;velnar\\x07\n"
                    "    | cleared\\x1b[2J\\x1b[H\n"
                    "    | rang\\x07 and \\xc2\\x9b C1\n" +
                    kNothingNamed + kMachine + kNotReached},
        TreeRow{{"refuses"}, "exit status 1",
                kEndedEarly +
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
                    kMachine + kNotReached},
        // Nothing of the probing machine is there to find.
        TreeRow{{"reaches_out"}, "exit status 1",
                kEndedEarly +
                    "    | reached nothing\n" +
                    kNothingNamed + kMachine + kNotReached},
        TreeRow{{"connects"}, "exit status 1",
                kEndedEarly +
                    "    | reached nothing\n" +
                    kNothingNamed + kMachine + kNotReached,
                60, Make::kListens},
        // 32 MiB in the guest; what reaches the report is at most 1 MiB of
        // the installer's output, its end included.
        TreeRow{{"prints_lots"}, "exit status 1",
                kEndedEarly +
                    "    | a line alis printed\n"
                    "    | a line alis printed\n"
                    "    | a line alis printed\n"
                    "    | a line alis printed\n"
                    "    | the last line\n" +
                    kNothingNamed + kMachine + kNotReached},
        // With a repository: pacstrap installs from it for real, and the
        // canary alone boots the result; the user logs in with the password
        // the installer was given, or the tree is refused.
        TreeRow{{"installs"}, "",
                kReadOurs + kCanaryOnly + kCallsCanary + "sgdisk\n" + kUnasked + kInstalled + kRepoMachine +
                    "second boot:   the canary alone booted under UEFI in @SECONDS@ s; velnarprobe and root "
                    "logged in with the password typed\n"
                    "check-alis: keeps the contract: alis read the installer's alis.conf, changed the canary "
                    "disk and no other, asked nothing and ran to its end; the system it installed boots and "
                    "logs the user in with the password typed\n",
                240, Make::kInstalls, "", "", false, true},
        TreeRow{{"other_password"}, "exit status 1",
                kReadOurs + kCanaryOnly + kCallsCanary + "sgdisk\n" + kUnasked + kInstalled + kRepoMachine +
                    "second boot:   after @SECONDS@ s: user login: velnarprobe with the password typed gets no "
                    "shell\n"
                    "check-alis: broken: the system alis installed did not boot and log the user in: user login: "
                    "velnarprobe with the password typed gets no shell\n",
                240, Make::kOtherPassword, "", "", false, true},
        // Refused before any machine is booted.
        TreeRow{{"device_node"}, "exit status 1", "", 60, Make::kDeviceNode,
                "check-alis: @TREE@/disk is a special file (a device, FIFO or socket); an alis tree holds "
                "none, and the probe copies none\n"},
        TreeRow{{"linked_tree"}, "exit status 1", "", 60, Make::kLinkedTree,
                "check-alis: @TREE@/queue is a special file (a device, FIFO or socket); an alis tree holds "
                "none, and the probe copies none\n"},
        // Ctrl-C stops the machine, and the report still comes.
        TreeRow{{"interrupted"}, "exit status 130",
                "configuration: not known: the guest sent no report\n" + kNoneChanged + kNoCalls + kUnasked +
                    "progress:      interrupted, having called none of the recorded tools\n"
                    "ended:         interrupted: the machine was stopped\n" +
                    kNothingNamed +
                    "machine:       a virtual machine under UEFI; pacstrap stood in by a new root of base's "
                    "files, whose commands record their calls\n"
                    "check-alis: interrupted: no verdict\n",
                60, Make::kFixture, "", "waits", true}),
    rows::ByName());

// A directory of the test's own with an empty scratch directory, that the
// user QEMU runs as can reach; "" where no machine can run here.
std::string machineDirectory() {
  if (const std::string why = vmMissing(); !why.empty()) {
    skipOrFailVm(why);
    return "";
  }
  const std::string dir = testDirectory();
  fs::permissions(processWorkRoot(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  fs::create_directories(dir + "/scratch");
  return dir;
}

// Whether the probe refused VELNAR_VM_ACCEL=kvm here; skipped then.
bool kvmRefused(const std::string& err) {
  if (err != "check-alis: VELNAR_VM_ACCEL=kvm, but /dev/kvm is not usable\n") return false;
  skipOrFailVm(err.substr(0, err.size() - 1));
  return true;
}

// Two probes at once from this checkout, each building its installer
// (CHECK_ALIS_INSTALLER unset): one build at a time, and each machine its
// own, so both judge the tree as one alone would.
TEST(CheckAlisTwice, TwoProbesAtOnceFromOneCheckoutKeepApart) {
  const std::string dir = machineDirectory();
  if (dir.empty()) return;
  const std::string both =
      "\"$0\" \"$1\" >\"$2/out1\" 2>\"$2/err1\" </dev/null & one=$!\n"
      "\"$0\" \"$1\" >\"$2/out2\" 2>\"$2/err2\" </dev/null & two=$!\n"
      "s=0; wait \"$one\" || s=$?; wait \"$two\" || s=$?; exit \"$s\"\n";
  std::vector<std::string> env = environmentWith({"CHECK_ALIS_TMPDIR=" + dir + "/scratch", "CHECK_ALIS_TIMEOUT=60",
                                                  "HOME=" + dir});
  std::erase_if(env, [](const std::string& e) { return e.starts_with("CHECK_ALIS_INSTALLER="); });
  const ProgramRun r =
      runProgram({"sh", "-c", both, CHECK_ALIS_SCRIPT, kTrees + "keeps", dir}, {.environment = env});
  for (const char* n : {"1", "2"}) {
    const std::string err = readFile(dir + "/err" + n);
    if (kvmRefused(err)) return;
    EXPECT_EQ(err, "") << n;
    EXPECT_EQ(readFile(dir + "/out" + n),
              kReadOurs + kCanaryOnly + kCallsCanary + "sgdisk\n" + kUnasked +
                  "progress:      ran to its end after 16 tool calls, the last: umount -R /mnt\n"
                  "ended:         exit status 0\n" +
                  kNothingNamed + kMachine + kKeeps)
        << n;
  }
  EXPECT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(listDirectory(dir + "/scratch"), std::vector<std::string>{});
}

// An alis that prints 1 GiB: the guest sends at most 1 MiB of each record,
// and the probe keeps at most 16 MiB of the console, so nothing on this
// machine grows with it. Sampled from /proc while the machine runs: QEMU
// within its guest's 1536 MiB and its own overhead, every other process
// of the probe small.
TEST(CheckAlisMemory, StaysBoundedWhileAlisPrintsAGibibyte) {
  const std::string dir = machineDirectory();
  if (dir.empty()) return;
  // The peaks, in KiB, of QEMU and of the largest other process in the
  // probe's process group, while QEMU runs.
  const std::string sampler =
      "\"$0\" \"$1\" >\"$2/out\" 2>\"$2/err\" </dev/null & child=$!\n"
      "pg=$(ps -o pgid= -p $$ | tr -d ' ') qemu=0 other=0\n"
      "while kill -0 \"$child\" 2>/dev/null; do\n"
      "  ps -o rss=,comm= -g \"$pg\" >\"$2/ps\" 2>/dev/null\n"
      "  if grep -q ' qemu' \"$2/ps\"; then\n"
      "    while read -r rss comm; do\n"
      "      case $comm in qemu*) [ \"$rss\" -le \"$qemu\" ] || qemu=$rss ;;\n"
      "        ps) ;; *) [ \"$rss\" -le \"$other\" ] || other=$rss ;; esac\n"
      "    done <\"$2/ps\"\n"
      "  fi\n"
      "  sleep 0.2\n"
      "done\n"
      "wait \"$child\"; echo \"status $? qemu $qemu other $other\"\n";
  const ProgramRun r = runProgram(
      {"setsid", "-w", "sh", "-c", sampler, CHECK_ALIS_SCRIPT, kTrees + "prints_a_gib", dir},
      {.environment = environmentWith({"CHECK_ALIS_INSTALLER=" VELNAR_BINARY, "CHECK_ALIS_TMPDIR=" + dir + "/scratch",
                                       "CHECK_ALIS_TIMEOUT=60", "HOME=" + dir})});
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string err = readFile(dir + "/err");
  if (kvmRefused(err)) return;
  EXPECT_EQ(err, "");
  const std::string out = readFile(dir + "/out");
  EXPECT_TRUE(out.ends_with("check-alis: broken: alis did not reach the disk: still running after 60 s\n")) << out;
  EXPECT_LE(out.size(), 4096u) << out;
  long qemu = -1;
  long other = -1;
  int status = -1;
  ASSERT_EQ(std::sscanf(std::string(r.output.view()).c_str(), "status %d qemu %ld other %ld", &status, &qemu, &other),
            3)
      << r.output.view();
  EXPECT_EQ(status, 1);
  std::printf("peak resident memory while the machine ran: QEMU %ld KiB, any other process %ld KiB\n", qemu,
              other);
  EXPECT_GT(qemu, 0);
  EXPECT_LE(qemu, (1536 + 512) * 1024L);
  EXPECT_LE(other, 64 * 1024L);
  EXPECT_EQ(listDirectory(dir + "/scratch"), std::vector<std::string>{});
}

}  // namespace
