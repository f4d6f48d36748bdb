// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the real installer binary end to end, the way an operator would, but
// inside a private mount namespace with fresh tmpfs over /tmp and /mnt and
// with stand-ins for every outside program that could touch a disk:
//
//   <dir>/bin/      copies of the installer and the test probe
//   <dir>/cwd/      the installer's working directory: stand-in alis/alis.sh,
//                   alis-packages.conf, velnar-post-install.sh
//   <dir>/stubs/    first in PATH: lsblk and id stand-ins, and cp and bash
//                   wrappers; each logs its arguments and environment
//   <dir>/records/  what the stand-ins saw
//   <dir>/after-tmp/, <dir>/after-mnt/   /tmp and /mnt as the run left them
//   <dir>/after-mnt-below/  the /mnt the run started with, beneath what it
//                   mounted there (the stand-in alis mounts the new root)
//
// lsblk and id are always stand-ins, so no run ever sees the real disk list.
// The sandbox is tools/sandbox. Where it cannot be made, each test skips
// with its reason, or fails when VELNAR_REQUIRE_SANDBOX=1.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct InstallerRun {
  std::string out;
  std::string err;
  // The binary's exit status, or 128 + signal as sh reports it.
  int status = -1;
};

struct RunSetup {
  // NAME=value entries added to the installer's environment.
  std::vector<std::string> env;
  std::vector<std::string> args;
  // Shell commands run inside the sandbox just before the binary starts.
  std::string inside;
  // A program (and its arguments) that starts the binary, such as valgrind.
  std::vector<std::string> wrapper;
};

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Ends the stand-ins' groups that are still there: in sessions of their
  // own, they outlive a test that failed, stopped perhaps, for good.
  void TearDown() override;

  InstallerRun run(const std::string& answers, const RunSetup& setup = {});

  // The installer in the sandbox, stubs first in PATH, with its standard
  // streams left as the caller set them; `inside` is run just before it.
  std::vector<std::string> sandboxedInstaller(const std::string& inside = "") const;

  // Replaces what the stand-in `name` does after logging its call.
  void setStub(const std::string& name, const std::string& body);

  // What the stand-ins need to find their tools and record what they saw.
  std::vector<std::string> standinEnvironment() const;

  std::string binary() const { return dir_ + "/bin/velnar-installer"; }
  std::string cwd() const { return dir_ + "/cwd"; }
  std::string records() const { return dir_ + "/records"; }
  std::string afterTmp() const { return dir_ + "/after-tmp"; }
  std::string afterMnt() const { return dir_ + "/after-mnt"; }
  std::string afterMntBelow() const { return dir_ + "/after-mnt-below"; }
  std::string dir() const { return dir_; }
  std::string stubs() const { return dir_ + "/stubs"; }

  // Shell lines for a stand-in: wait until the test has made the record
  // `name`, and make one for the test to wait for.
  static std::string untilRecord(const std::string& name) {
    return "while [ ! -e \"$VELNAR_TEST_RECORDS/" + name + "\" ]; do sleep 0.02; done; ";
  }
  static std::string touchRecord(const std::string& name) {
    return "touch \"$VELNAR_TEST_RECORDS/" + name + "\"; ";
  }

  // Asserts the secret appears nowhere a run may leak it: standard output
  // and error, and every child's arguments and environment.
  void expectSecretKept(const InstallerRun& run, const std::string& secret);

 private:
  std::string dir_;
};

// Skips the running test for `why`, or fails it under
// VELNAR_REQUIRE_SANDBOX=1, where nothing a test needs may be missing.
// The caller returns after it.
void skipOrFail(const std::string& why);

// Why no sandbox can be made here, or null when one can. Asked once.
const std::string* sandboxMissing();

// The real location of a program, skipping the stub directory.
std::string realProgram(const std::string& name);

// Entries of an `env -0` dump.
std::vector<std::string> parseEnvDump(const std::string& dump);
