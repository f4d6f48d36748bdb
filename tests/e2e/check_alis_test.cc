// SPDX-License-Identifier: GPL-3.0-or-later
// tools/check-alis against stand-in alis trees of our own, with the
// installer of this build: each tree's verdict, and that a probe mounts
// nothing on the host and leaves nothing behind. (A directory that is no
// alis tree: tests/tools/check_alis_test.cc.)
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "process/process.h"
#include "support/rows.h"
#include "support/sandbox.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;

const std::string kTrees = FIXTURES_DIR "/alis_trees/";

struct Probe {
  std::string out;
  std::string error;  // the runner's text; empty after exit status 0
};

class CheckAlisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testDirectory();
    // The probe drops to an unprivileged user, which must reach its scratch.
    fs::permissions(processWorkRoot(), fs::perms::others_exec | fs::perms::group_exec,
                    fs::perm_options::add);
    fs::create_directories(scratch());
  }

  std::string scratch() const { return dir_ + "/scratch"; }

  // Runs the probe on `tree`, giving alis `seconds`; its standard error is
  // kept apart. A probe that outlives its limit by far is ended.
  Probe probe(const std::string& tree, int seconds) {
    std::vector<std::string> env = {"CHECK_ALIS_INSTALLER=" VELNAR_BINARY,
                                    "CHECK_ALIS_TMPDIR=" + scratch(),
                                    "CHECK_ALIS_TIMEOUT=" + std::to_string(seconds)};
    // LeakSanitizer cannot run under the probe's ptrace.
    if (VELNAR_SANITIZED) env.push_back("ASAN_OPTIONS=detect_leaks=0");
    const std::string err = dir_ + "/stderr";
    const ProgramRun r = runProgram({"sh", "-c", "exec timeout \"$3\" \"$0\" \"$1\" 2>\"$2\"",
                                     CHECK_ALIS_SCRIPT, tree, err, std::to_string(seconds + 60)},
                                    {.environment = environmentWith(env)});
    stderr_ = readFile(err);
    return {std::string(r.output.view()), r.ok() ? "" : r.error()};
  }

  std::string stderr_;

 private:
  std::string dir_;
};

struct TreeRow : Row {
  std::string error;
  std::string out;
  int seconds = 60;  // alis's time limit
};

class CheckAlisVerdict : public CheckAlisTest, public ::testing::WithParamInterface<TreeRow> {
 protected:
  void SetUp() override {
    CheckAlisTest::SetUp();
    const ProgramRun check = runProgram({SANDBOX_SCRIPT, "--isolated", "--check"},
                                        {.output = OutputMode::kCaptureCombined});
    if (!check.ok()) {
      const std::string_view why = check.output.view();
      skipOrFail(std::string(why.substr(0, why.find_last_not_of('\n') + 1)));
    }
  }
};

TEST_P(CheckAlisVerdict, NamesTheFirstBrokenPoint) {
  const std::string before = readFile("/proc/self/mountinfo");
  const Probe p = probe(kTrees + GetParam().name, GetParam().seconds);
  EXPECT_EQ(p.out, GetParam().out);
  EXPECT_EQ(p.error, GetParam().error);
  EXPECT_EQ(stderr_, "");
  EXPECT_EQ(readFile("/proc/self/mountinfo"), before);
  EXPECT_EQ(listDirectory(scratch()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Trees, CheckAlisVerdict,
    ::testing::Values(
        TreeRow{{"keeps"}, "",
                "configuration: read the installer's alis.conf\n"
                "disk:          sgdisk --zap-all /dev/velnar-probe: on the canary /dev/velnar-probe only\n"
                "questions:     none: it never read standard input or waited for the terminal\n"
                "progress:      reached the disk after 5 other tool calls; the probe stopped it there\n"
                "refused:       nothing it named\n"
                "check-alis: keeps the contract: alis read the installer's alis.conf and reached the "
                "canary disk unasked\n"},
        TreeRow{{"upstream_like"}, "exit status 1",
                "configuration: never opened the installer's alis.conf; it read alis/alis.conf instead\n"
                "disk:          no disk tool was called\n"
                "questions:     read standard input (in bash)\n"
                "progress:      ended before the disk, having called none of the stood-in tools\n"
                "ended:         exit status 1; its last lines:\n"
                "    | Do you want to continue? [y/N] \n"
                "refused:       nothing it named\n"
                "check-alis: broken: alis never opened the installer's alis.conf (it read "
                "alis/alis.conf)\n"},
        TreeRow{{"other_disk"}, "exit status 1",
                "configuration: read the installer's alis.conf\n"
                "disk:          wipefs -a /dev/velnar-probe /dev/sda: on /dev/sda, not only on the "
                "canary /dev/velnar-probe\n"
                "questions:     none: it never read standard input or waited for the terminal\n"
                "progress:      reached the disk after 1 other tool calls; the probe stopped it there\n"
                "refused:       nothing it named\n"
                "check-alis: broken: alis called wipefs on /dev/sda, not on the disk chosen "
                "(/dev/velnar-probe)\n"},
        TreeRow{{"refuses"}, "exit status 1",
                "configuration: read the installer's alis.conf\n"
                "disk:          no disk tool was called\n"
                "questions:     none: it never read standard input or waited for the terminal\n"
                "progress:      ended before the disk, having called none of the stood-in tools\n"
                "ended:         exit status 1; its last lines:\n"
                "    | + echo 'PACMAN_MIRROR environment variable must have a value'\n"
                "    | PACMAN_MIRROR environment variable must have a value\n"
                "    | + failed=1\n"
                "    | + '[' 1 = 0 ']'\n"
                "    | + exit 1\n"
                "refused:       in its own words:\n"
                "    | DESKTOP_ENVIRONMENT environment variable value [cosmic] must be in [gnome kde xfce]\n"
                "    | KEYS environment variable must have a value\n"
                "    | PACMAN_MIRROR environment variable must have a value\n"
                "check-alis: broken: alis did not reach the disk: exit status 1\n"},
        // Nothing of the host is writable, and the probe's mounts hold.
        TreeRow{{"reaches_out"}, "exit status 1",
                "configuration: read the installer's alis.conf\n"
                "disk:          no disk tool was called\n"
                "questions:     none: it never read standard input or waited for the terminal\n"
                "progress:      ended before the disk, having called none of the stood-in tools\n"
                "ended:         exit status 1; its last lines:\n"
                "    | reached nothing\n"
                "refused:       nothing it named\n"
                "check-alis: broken: alis did not reach the disk: exit status 1\n"},
        TreeRow{{"outlives_its_time"}, "exit status 1",
                "configuration: read the installer's alis.conf\n"
                "disk:          no disk tool was called\n"
                "questions:     none: it never read standard input or waited for the terminal\n"
                "progress:      ended before the disk, having called none of the stood-in tools\n"
                "ended:         still running after 1 s\n"
                "refused:       nothing it named\n"
                "check-alis: broken: alis did not reach the disk: still running after 1 s\n",
                1}),
    rows::ByName());

}  // namespace
