// SPDX-License-Identifier: GPL-3.0-or-later
// tools/check-alis refuses a call it cannot serve, and a directory that is
// no alis tree or that carries a special file, before it builds, compiles
// or runs anything, so this needs no sandbox.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "process/process.h"
#include "support/rows.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;

// Runs the check-alis script once per table row against a small tree made by shell lines, and
// compares how it ended, its standard output and its standard error with exact texts. The tree's
// path is known only at run time, so rows write @TREE@ and the test body puts the real path in
// before the call and before each comparison. The script is pointed at a scratch directory that
// starts empty, and its still being empty afterwards is the sign that the script stopped early.
// The usage text is compared byte for byte, so it must change together with the script's.
const std::string kUsage =
    "usage: tools/check-alis [--repo REPO-DIR] ALIS-DIR\n"
    "  --repo REPO-DIR             a pacman repository (a directory holding one\n"
    "                              NAME.db and its packages): pacstrap and pacman\n"
    "                              are then real, installing from it, and the\n"
    "                              installed system is booted alone and logged\n"
    "                              into with the user's password\n"
    "  CHECK_ALIS_INSTALLER=PATH   the installer binary to use (default: the\n"
    "                              one in build/, brought up to date first, or\n"
    "                              where build/ is not configured one built in\n"
    "                              build-check-alis/)\n"
    "  CHECK_ALIS_TIMEOUT=SECONDS  how long alis may run (default 300); the\n"
    "                              whole machine ends 90 s after that at the latest\n"
    "  CHECK_ALIS_TMPDIR=DIR       where its scratch directory goes, removed\n"
    "                              again (default /var/tmp)\n"
    "  VELNAR_VM_ACCEL=tcg|kvm     how the machine runs (default tcg)\n"
    "  VELNAR_VM_CACHE=DIR         where the guest's kernel and base are kept\n"
    "                              (default build-vm/cache)\n"
    "  CHECK_ALIS_LINES=N          how many of alis's last lines a failure\n"
    "                              shows (default 5)\n"
    "Prints one line per point and a last line with the verdict; exits 0 only\n"
    "when alis read the installer's alis.conf, changed the canary disk and no\n"
    "other, asked nothing and ran to its end (with --repo, and the system it\n"
    "installed booted and logged the user in); otherwise 1 (2 for misuse, 130\n"
    "when interrupted).\n";

// Named for what is wrong with the call. In args, @TREE@ is the tree made
// by setup; in the expected texts too.
struct RefusedRow : Row {
  // A row that needs no files passes ":", the shell's no-op, because the command must still exit
  // 0.
  std::string setup;  // shell lines run in the tree first
  std::vector<std::string> args;
  // Empty when the script succeeded. In the rows, status 2 goes with a bad call, a missing
  // directory or a bad repository, and status 1 with a tree that exists but is refused.
  std::string error;
  std::string out;
  // Matched whole, not searched, so one stray warning from the script fails the row.
  std::string err;
};

class CheckAlisRefuses : public ::testing::TestWithParam<RefusedRow> {};

// Works on its own copy of the text; 6 is the length of "@TREE@". The search resumes behind the
// inserted path, so a path that itself held the mark could not make the loop endless. With tree
// "/t/tree", "@TREE@/missing" becomes "/t/tree/missing" and the search goes on at index 7.
std::string withTree(std::string text, const std::string& tree) {
  for (std::size_t at = 0; (at = text.find("@TREE@", at)) != std::string::npos; at += tree.size())
    text.replace(at, 6, tree);
  return text;
}

TEST_P(CheckAlisRefuses, BeforeRunningAnything) {
  const std::string dir = testDirectory();
  const std::string scratch = dir + "/scratch";
  const std::string tree = dir + "/tree";
  // The scratch directory lies beside the tree, not in it, so what the setup makes in its working
  // directory is not taken for something the script left.
  fs::create_directories(scratch);
  fs::create_directories(tree);
  const ProgramRun setup = runProgram({"sh", "-c", GetParam().setup}, {.workingDirectory = tree});
  // Going on after a failed setup could pass for the wrong reason: a tree where alis.sh was never
  // made gets the same message as one where it lacks its executable bit.
  ASSERT_TRUE(setup.ok()) << setup.error();
  // With sh -c, the word after the command text becomes $0, here the script, and the rest become
  // "$@". The exec replaces the shell, so the status seen is the script's own, and the redirection
  // keeps standard error apart from the captured output.
  std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" 2>\"$STDERR\"", CHECK_ALIS_SCRIPT};
  for (const std::string& arg : GetParam().args) argv.push_back(withTree(arg, tree));

  // Naming an installer keeps the script off its default, which the usage says is brought up to
  // date first. Nothing here creates the file "none".
  const ProgramRun r =
      runProgram(argv, {.environment = environmentWith({"CHECK_ALIS_TMPDIR=" + scratch,
                                                        "CHECK_ALIS_INSTALLER=" + dir + "/none",
                                                        "STDERR=" + dir + "/stderr"})});
  EXPECT_EQ(r.output.view(), withTree(GetParam().out, tree));
  EXPECT_EQ(r.ok() ? "" : r.error(), GetParam().error);
  // The file is there even when the script printed nothing, because the shell opens it before the
  // exec.
  EXPECT_EQ(readFile(dir + "/stderr"), withTree(GetParam().err, tree));
  // Nothing was run: no scratch directory was made.
  EXPECT_EQ(listDirectory(scratch), std::vector<std::string>{});
}

// Expected for a missing alis.sh, one without its executable bit, and a directory of that name.
// The last needs its own row because a directory normally has execute bits too, so testing the bit
// alone would let it through.
const std::string kNoAlisSh = "check-alis: @TREE@ is no alis tree: it has no executable alis.sh\n";

// The repository rows that also give a tree first make an executable alis.sh in it, so that only
// the repository is left to refuse. In special_file_name, the x after the newline matters: $(...)
// drops trailing newlines, so without it the name would lose its line break. The expected text
// spells the control bytes as \E, \a and \n inside $'...'.
INSTANTIATE_TEST_SUITE_P(
    Calls, CheckAlisRefuses,
    ::testing::Values(
        RefusedRow{{"directory"}, ":", {"@TREE@/missing"}, "exit status 2", "",
                   "check-alis: @TREE@/missing: no such directory\n"},
        RefusedRow{{"alis_sh"}, "echo x >alis.conf", {"@TREE@"}, "exit status 1", "", kNoAlisSh},
        RefusedRow{{"executable_bit"}, "printf '#!/bin/sh\\n' >alis.sh", {"@TREE@"}, "exit status 1", "",
                   kNoAlisSh},
        RefusedRow{{"file"}, "mkdir alis.sh", {"@TREE@"}, "exit status 1", "", kNoAlisSh},
        RefusedRow{{"special_file"},
                   "printf '#!/bin/sh\\n' >alis.sh && chmod +x alis.sh && mkdir lib && mkfifo lib/queue",
                   {"@TREE@"}, "exit status 1", "",
                   "check-alis: @TREE@/lib/queue is a special file (a device, FIFO or socket); an alis "
                   "tree holds none, and the probe copies none\n"},
        // Its name would reach the maintainer's terminal as it is.
        RefusedRow{{"special_file_name"},
                   "printf '#!/bin/sh\\n' >alis.sh && chmod +x alis.sh && "
                   "mkfifo \"$(printf 'q\\033]0;owned\\007\\nx')\"",
                   {"@TREE@"}, "exit status 1", "",
                   "check-alis: $'@TREE@/q\\E]0;owned\\a\\nx' is a special file (a device, FIFO or socket); "
                   "an alis tree holds none, and the probe copies none\n"},
        // Given through a link, the tree is searched where the link leads.
        RefusedRow{{"linked_special_file"},
                   "mkdir real && printf '#!/bin/sh\\n' >real/alis.sh && chmod +x real/alis.sh && "
                   "mkfifo real/queue && ln -s real link",
                   {"@TREE@/link"}, "exit status 1", "",
                   "check-alis: @TREE@/link/queue is a special file (a device, FIFO or socket); an alis "
                   "tree holds none, and the probe copies none\n"},
        RefusedRow{{"no_argument"}, ":", {}, "exit status 2", "", kUsage},
        RefusedRow{{"extra_argument"}, "printf '#!/bin/sh\\n' >alis.sh && chmod +x alis.sh",
                   {"@TREE@", "-w"}, "exit status 2", "", kUsage},
        RefusedRow{{"help"}, ":", {"--help"}, "", kUsage, ""},
        // A repository is a directory with one NAME.db, whose name goes into
        // the guest's pacman.conf.
        RefusedRow{{"repo_without_tree"}, "mkdir repo && : >repo/vm.db", {"--repo", "@TREE@/repo"},
                   "exit status 2", "", kUsage},
        RefusedRow{{"repo_missing"}, "printf '#!/bin/sh\\n' >alis.sh && chmod +x alis.sh",
                   {"--repo", "@TREE@/none", "@TREE@"}, "exit status 2", "",
                   "check-alis: @TREE@/none: no such directory\n"},
        RefusedRow{{"repo_without_db"}, "printf '#!/bin/sh\\n' >alis.sh && chmod +x alis.sh && mkdir repo",
                   {"--repo", "@TREE@/repo", "@TREE@"}, "exit status 2", "",
                   "check-alis: @TREE@/repo is no pacman repository: it holds no single NAME.db\n"},
        RefusedRow{{"repo_two_dbs"},
                   "printf '#!/bin/sh\\n' >alis.sh && chmod +x alis.sh && mkdir repo && : >repo/a.db && "
                   ": >repo/b.db",
                   {"--repo", "@TREE@/repo", "@TREE@"}, "exit status 2", "",
                   "check-alis: @TREE@/repo is no pacman repository: it holds no single NAME.db\n"},
        RefusedRow{{"repo_name"},
                   "printf '#!/bin/sh\\n' >alis.sh && chmod +x alis.sh && mkdir repo && : >'repo/v]m.db'",
                   {"--repo", "@TREE@/repo", "@TREE@"}, "exit status 2", "",
                   "check-alis: @TREE@/repo: the repository's name may hold letters, digits, - and _ "
                   "only\n"}),
    rows::ByName());

}  // namespace
