// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "support/rows.h"
#include "support/sandbox.h"
#include "support/transcript.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;

// Compares whole transcripts and the records that the child processes leave behind. The helpers
// here serve the parameterized fixtures derived from it below as well.
class InstallationTest : public InstallerTest {
 protected:
  // The run failed at `line` after printing `before`; alis.conf stays.
  void expectFailure(const InstallerRun& r, const std::string& before, const std::string& line) {
    // The whole output is compared, so `before` must hold everything printed between kUntilAlis
    // and the failure line. `line` may span several lines, and one newline is added after it: a
    // child's output ending in "three" gets its line break here, while one ending in "going\n" is
    // followed by a blank line.
    EXPECT_EQ(r.out, kUntilAlis + before + "Installation failed: " + line + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(pathExists(cwd() + "/alis.conf"));
    expectSecretKept(r, kPassword);
  }

  // `who` is "alis" or "post", the record directory of that child. The record exists once that
  // child has started, so call this after run().
  std::vector<std::string> envOf(const std::string& who) {
    return parseEnvDump(readFile(records() + "/" + who + "/env"));
  }
};

// Matches by prefix: "NAME=" counts entries of that name whatever their value, "NAME=value" those
// with that value. Asserting 1 for both shows that the single entry holds the wanted value and
// that no second one stands beside it.
std::size_t countEntries(const std::vector<std::string>& env, const std::string& prefix) {
  return static_cast<std::size_t>(std::count_if(
      env.begin(), env.end(), [&](const std::string& e) { return e.starts_with(prefix); }));
}

TEST_F(InstallationTest, CompletesARun) {
  // Both variables clash with what the installer sets for alis, so replacing them can be told from
  // appending to them. The fixed umask keeps the 0644 checked below independent of whoever starts
  // the tests.
  const InstallerRun r = run(kAnswers, {.env = {"WARNING_CONFIRM=true", "ALIS_CONF_FILE=/etc/x"},
                                        .inside = "umask 022"});
  // The blank line before the last message comes from two newlines: the script's own after "post:
  // done" and the one the installer adds after the output.
  EXPECT_EQ(r.out, kUntilAlis + kAlisStarted + kAlisDone +
                       "Post-installation output: post: step one\npost: warning\npost: done\n\n"
                       "Installation completed successfully!\n");
  EXPECT_EQ(r.status, 0);
  expectSecretKept(r, kPassword);

  // What alis was given.
  EXPECT_EQ(readFile(records() + "/alis/cwd"), fs::canonical(cwd() + "/alis").string() + "\n");
  EXPECT_EQ(readFile(records() + "/alis/args"), "0\n");
  // Nothing but the three standard descriptors may be inherited by the child.
  EXPECT_EQ(readFile(records() + "/alis/fds"), "0 1 2\n");
  EXPECT_EQ(readFile(records() + "/alis/stdin"), "/dev/null empty\n");
  // The paths are relative to alis/, where alis runs. All three files must be in place before it
  // starts.
  EXPECT_EQ(readFile(records() + "/alis/staged"),
            "../alis.conf present\nalis-packages.conf present\n"
            "/mnt/velnar-post-install.sh present\n");
  const std::vector<std::string> alisEnv = envOf("alis");
  EXPECT_EQ(countEntries(alisEnv, "WARNING_CONFIRM="), 1u);
  EXPECT_EQ(countEntries(alisEnv, "WARNING_CONFIRM=false"), 1u);
  EXPECT_EQ(countEntries(alisEnv, "ALIS_CONF_FILE="), 1u);
  EXPECT_EQ(countEntries(alisEnv, "ALIS_CONF_FILE=../alis.conf"), 1u);
  // A name is the text before the first '='. insert() reports false for a name already seen, so a
  // duplicate of any variable fails, not just of the two counted above.
  std::set<std::string> names;
  for (const std::string& e : alisEnv)
    EXPECT_TRUE(names.insert(e.substr(0, e.find('='))).second) << "twice: " << e;

  // What the post-install script was given: the installer's own setting.
  EXPECT_EQ(readFile(records() + "/post/cwd"), fs::canonical(cwd()).string() + "\n");
  EXPECT_EQ(readFile(records() + "/post/fds"), "0 1 2\n");
  EXPECT_EQ(readFile(records() + "/post/stdin"), "/dev/null empty\n");
  // The inherited value arrives unchanged, so the override to false is meant for alis and must not
  // leak into the installer's own environment.
  EXPECT_EQ(countEntries(envOf("post"), "WARNING_CONFIRM=true"), 1u);

  // Files left behind, and every outside program in order. The stand-in
  // alis mounted the new root over /mnt, so the script was staged again.
  EXPECT_EQ(readFile(afterTmp() + "/velnar-username"), "anna");
  EXPECT_EQ(fileMode(afterTmp() + "/velnar-username"), 0644u);
  EXPECT_EQ(readFile(cwd() + "/alis/alis-packages.conf"), readFile(cwd() + "/alis-packages.conf"));
  // This is the copy in the new root, made after alis ended; the next check reads the first copy,
  // which that mount hides.
  EXPECT_EQ(readFile(afterMnt() + "/velnar-post-install.sh"),
            readFile(cwd() + "/velnar-post-install.sh"));
  EXPECT_EQ(readFile(afterMntBelow() + "/velnar-post-install.sh"),
            readFile(cwd() + "/velnar-post-install.sh"));
  // The log is compared as a whole, so an extra, missing or reordered call fails. Of the two equal
  // cp lines, the first precedes alis and the second follows it.
  EXPECT_EQ(readFile(records() + "/calls.log"),
            "id -u\n"
            "lsblk -o NAME,SIZE,TYPE,MOUNTPOINT -n -l\n"
            "cp alis-packages.conf alis/alis-packages.conf\n"
            "cp velnar-post-install.sh /mnt/velnar-post-install.sh\n"
            "cp velnar-post-install.sh /mnt/velnar-post-install.sh\n"
            "bash /mnt/velnar-post-install.sh\n");
}

// What alis does to /mnt, and whether the script had to be staged again.
struct MntRow : Row {
  // "tmpfs" mounts a new root over /mnt before the commands in `alis` run; "none" leaves /mnt as
  // it is.
  std::string mount;  // STANDIN_ALIS_MOUNT
  std::string alis;   // STANDIN_ALIS_DO
  // Expected cp calls to /mnt: 1 if the first copy is still the one seen there after alis, 2 if it
  // had to be staged again.
  int copies;
};

class PostInstallScript : public InstallationTest, public ::testing::WithParamInterface<MntRow> {};

TEST_P(PostInstallScript, IsTheStagedOneWhenBashStartsIt) {
  const MntRow& c = GetParam();
  const InstallerRun r =
      run(kAnswers, {.env = {"STANDIN_ALIS_MOUNT=" + c.mount, "STANDIN_ALIS_DO=" + c.alis}});
  // Byte for byte the same output, whichever way.
  EXPECT_EQ(r.out, kUntilAlis + kAlisStarted + kAlisDone +
                       "Post-installation output: post: step one\npost: warning\npost: done\n\n"
                       "Installation completed successfully!\n");
  EXPECT_EQ(r.status, 0);
  std::string copies;
  // With copies at 2 this gives two equal lines, which must both stand before the bash call.
  for (int i = 0; i < c.copies; ++i)
    copies += "cp velnar-post-install.sh /mnt/velnar-post-install.sh\n";
  EXPECT_EQ(readFile(records() + "/calls.log"),
            "id -u\n"
            "lsblk -o NAME,SIZE,TYPE,MOUNTPOINT -n -l\n"
            "cp alis-packages.conf alis/alis-packages.conf\n" +
                copies + "bash /mnt/velnar-post-install.sh\n");
  // Guards the content as well as the number of calls: a file swapped in by alis must not be what
  // bash was given.
  EXPECT_EQ(readFile(afterMnt() + "/velnar-post-install.sh"),
            readFile(cwd() + "/velnar-post-install.sh"));
}

// In "mounts_and_unmounts" the tmpfs hides the first copy and umount uncovers it again, so one
// copy is enough. In "replaces_the_copy" a file does exist at the path, but with other content, so
// a test for mere existence would wrongly skip the second copy.
INSTANTIATE_TEST_SUITE_P(
    Alis, PostInstallScript,
    ::testing::Values(MntRow{{"leaves_mnt_alone"}, "none", ":", 1},
                      // As alis does: the new root stays mounted over the first copy.
                      MntRow{{"mounts_the_new_root"}, "tmpfs", ":", 2},
                      MntRow{{"mounts_the_new_root_and_boot"}, "tmpfs",
                             "mkdir /mnt/boot && mount -t tmpfs velnar-new-boot /mnt/boot", 2},
                      MntRow{{"mounts_and_unmounts"}, "tmpfs", "umount /mnt", 1},
                      MntRow{{"removes_the_copy"}, "none", "rm /mnt/velnar-post-install.sh", 2},
                      MntRow{{"replaces_the_copy"}, "none",
                             "echo 'echo wrong' >/mnt/new && "
                             "mv /mnt/new /mnt/velnar-post-install.sh",
                             2}),
    rows::ByName());

// alis runs in alis/, so ../ is the installer's directory and the rm takes away the source of the
// copy. The new root hides the first copy, a second cp is needed, and it fails with status 1. The
// run must end there rather than start bash without the script.
TEST_F(InstallationTest, FailsWhenTheHiddenScriptCannotBeStagedAgain) {
  const InstallerRun r = run(kAnswers, {.env = {"STANDIN_ALIS_DO=rm ../velnar-post-install.sh"}});
  expectFailure(r, kAlisStarted + "Installation completed. Applying Velnar OS configurations...\n",
                "failed to copy post-install script: exit status 1");
  EXPECT_FALSE(pathExists(records() + "/post")) << "post-install started";
}

struct ScriptRow : Row {
  std::string script;
  // What must appear after the label, with passwords masked and without the newline the installer
  // adds.
  std::string shown;
};

class PostInstallOutput : public InstallationTest, public ::testing::WithParamInterface<ScriptRow> {};

TEST_P(PostInstallOutput, IsShownByteForByte) {
  const InstallerRun r = run(kAnswers, {.env = {"STANDIN_POST_DO=" + GetParam().script}});
  // The newline after the output is added even if the script printed nothing or already ended its
  // line, so ":" gives the label followed directly by a line break.
  EXPECT_EQ(r.out, kUntilAlis + kAlisStarted + kAlisDone + "Post-installation output: " +
                       GetParam().shown + "\nInstallation completed successfully!\n");
  EXPECT_EQ(r.status, 0);
  expectSecretKept(r, kPassword);
}

// The explicit length 21 keeps the NUL in the expected string: 5 bytes up to "\n", the NUL, 0xff
// and 14 bytes of text. Without it the string would end after 5 bytes. The last row reads the real
// password from alis.conf, so the asterisks can come only from masking.
INSTANTIATE_TEST_SUITE_P(
    Scripts, PostInstallOutput,
    ::testing::Values(ScriptRow{{"none"}, ":", ""},
                      ScriptRow{{"controls_and_no_line_break"}, "printf 'a\\tb\\r\\n\\000\\377 no line break'",
                                std::string("a\tb\r\n\0\xff no line break", 21)},
                      ScriptRow{{"the_password"}, "source alis.conf; echo \"set password to $USER_PASSWORD\"",
                                "set password to ********\n"}),
    rows::ByName());

// Named for what is removed.
struct StagingCase : Row {
  std::string line;
};

class StagingFailure : public InstallationTest, public ::testing::WithParamInterface<StagingCase> {};

TEST_P(StagingFailure, StopsTheRunBeforeAlis) {
  const StagingCase& c = GetParam();
  // The row's name doubles as the path. remove_all is used because "alis" is a directory with
  // content while the others are plain files.
  fs::remove_all(cwd() + "/" + c.name);
  const InstallerRun r = run(kAnswers);
  expectFailure(r, "", c.line);
  EXPECT_FALSE(pathExists(records() + "/alis")) << "alis started";
  // The user name is written before the copies are made, and a failed copy does not remove it.
  EXPECT_EQ(readFile(afterTmp() + "/velnar-username"), "anna");
}

// Removing alis/ gives the same message as removing alis-packages.conf, since the same cp fails:
// once for want of its target directory, once for want of its source.
INSTANTIATE_TEST_SUITE_P(
    Missing, StagingFailure,
    ::testing::Values(StagingCase{{"alis-packages.conf"}, "failed to copy packages config: exit status 1"},
                      StagingCase{{"alis"}, "failed to copy packages config: exit status 1"},
                      StagingCase{{"velnar-post-install.sh"}, "failed to copy post-install script: exit status 1"}),
    rows::ByName());

struct AlisRow : Row {
  std::string script;
  // The failure text from "installation failed" on, including the "Output:" part, but not its
  // closing newline.
  std::string line;
};

class FailedAlisRun : public InstallationTest, public ::testing::WithParamInterface<AlisRow> {};

TEST_P(FailedAlisRun, IsShownWithItsOutput) {
  const InstallerRun r = run(kAnswers, {.env = {"STANDIN_ALIS_DO=" + GetParam().script}});
  expectFailure(r, kAlisStarted, GetParam().line);
  EXPECT_FALSE(pathExists(records() + "/post")) << "post-install started";
  // Staged before alis ran, and left in place beneath the new root; not
  // staged again after a failed alis.
  EXPECT_TRUE(pathExists(cwd() + "/alis/alis-packages.conf"));
  // The new root is mounted before the row's script runs, so even a failing alis leaves two layers
  // to look at.
  EXPECT_TRUE(pathExists(afterMntBelow() + "/velnar-post-install.sh"));
  EXPECT_FALSE(pathExists(afterMnt() + "/velnar-post-install.sh"));
}

// "two" goes to stderr yet stands between "one" and "three", so both streams must reach the
// installer in the order written. `kill -KILL $$` ends the shell itself, which must be reported as
// a signal and not as an exit status. In the last row, switching the trace off is itself sent to
// /dev/null to keep it out of the expected text.
INSTANTIATE_TEST_SUITE_P(
    Scripts, FailedAlisRun,
    ::testing::Values(
        AlisRow{{"exit_status"}, "echo one; echo two >&2; printf three; exit 1",
                "installation failed: exit status 1\nOutput: one\ntwo\nthree"},
        AlisRow{{"signal"}, "echo going; kill -KILL $$", "installation failed: signal: SIGKILL\nOutput: going\n"},
        // alis traces its commands, so a failure can carry the password (the
        // stand-in traces from inside an eval, hence "++").
        AlisRow{{"traced_password"},
                "source ../alis.conf; set -x; : \"$ROOT_PASSWORD\"; { set +x; } 2>/dev/null; "
                "echo \"retype=$USER_PASSWORD_RETYPE\" >&2; exit 7",
                "installation failed: exit status 7\nOutput: ++ : ********\nretype=********\n"}),
    rows::ByName());

// ROOT_PW holds a value that is no password of this run, so it must reach the script and be shown
// unmasked.
TEST_F(InstallationTest, ShowsAFailedPostInstallRunWithItsOutput) {
  const InstallerRun r = run(
      kAnswers, {.env = {"STANDIN_POST_DO=echo partial; echo \"bad $ROOT_PW\" >&2; exit 3",
                         "ROOT_PW=unrelated"}});
  expectFailure(r, kAlisStarted + kAlisDone,
                "post-installation failed: exit status 3\nOutput: partial\nbad unrelated\n");
  EXPECT_EQ(readFile(afterTmp() + "/velnar-username"), "anna");
}

// The message is the text of ELOOP, which open() gives for a symbolic link in the last place under
// O_NOFOLLOW. The untouched target shows that nothing was written through the link.
TEST_F(InstallationTest, RefusesASymlinkedUserNameFile) {
  const InstallerRun r =
      run(kAnswers, {.inside = "echo original >/tmp/target && ln -s /tmp/target /tmp/velnar-username"});
  expectFailure(r, "",
                "failed to create username file: open /tmp/velnar-username: "
                "Too many levels of symbolic links");
  EXPECT_EQ(readFile(afterTmp() + "/target"), "original\n");
  EXPECT_FALSE(pathExists(records() + "/alis"));
}

// The old content is longer than "anna" on purpose: overwriting without truncation would leave
// "annaer-old-name". The 0600 mode differs from the 0644 of a newly made file, so a replaced file
// or a reset mode would show.
TEST_F(InstallationTest, RewritesAnExistingUserNameFileKeepingItsMode) {
  const InstallerRun r = run(kAnswers, {.inside = "printf longer-old-name >/tmp/velnar-username && "
                                                  "chmod 0600 /tmp/velnar-username"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(readFile(afterTmp() + "/velnar-username"), "anna");
  EXPECT_EQ(fileMode(afterTmp() + "/velnar-username"), 0600u);
}

}  // namespace
