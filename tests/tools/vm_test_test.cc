// SPDX-License-Identifier: GPL-3.0-or-later
// tools/vm-test answers --help and refuses a call it cannot serve before it
// builds, fetches or boots anything, so this needs no virtual machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process/process.h"
#include "support/rows.h"
#include "support/test_files.h"

namespace {

// Calls the vm-test script with a row's arguments and at most one extra environment setting, then
// compares how it ended and both output streams with exact texts. Standard error goes to a file in
// the test's directory and the script's cache is pointed into that same directory, so a single
// listing after the run shows whether anything else was made there.
const std::string kUsage =
    "usage: tools/vm-test [INSTALLER]\n"
    "       tools/vm-test --help\n"
    "  INSTALLER            the binary to test (default: built with cmake in\n"
    "                       build-vm/)\n"
    "  VELNAR_VM_ROWS       rows to run (default: virtio nvme sata usb sd ide\n"
    "                       mounted boots)\n"
    "  VELNAR_VM_ACCEL      tcg (default) or kvm; kvm skips where /dev/kvm is\n"
    "                       not usable\n"
    "  VELNAR_VM_JOBS       machines at once (default: a fifth of the cores)\n"
    "  VELNAR_VM_TIMEOUT    seconds one machine may take (default 300)\n"
    "  VELNAR_VM_CACHE      where the kernel package, the base initramfs and\n"
    "                       the repository are kept between runs (default\n"
    "                       build-vm/cache)\n"
    "  VELNAR_VM_CONSOLE=1  print each passing guest's whole serial console too\n"
    "  VELNAR_REQUIRE_VM=1  a skip is a failure\n";

// Must stay below kUsage: both strings are initialised in the order they are defined, and this one
// copies the other.
const std::string kMisuse = kUsage;

struct CallRow : Row {
  std::vector<std::string> args;
  // Reaches the script without a shell parsing it, so a value may hold spaces unquoted:
  // "VELNAR_VM_ROWS=virtio boot" is one setting naming two rows.
  std::string environment;  // one NAME=VALUE, or empty
  std::string error;
  std::string out;
  std::string err;
};

class VmTestCall : public ::testing::TestWithParam<CallRow> {};

TEST_P(VmTestCall, AnsweredBeforeAnythingRuns) {
  const std::string dir = testDirectory();
  // The shell is needed only for the redirection; exec then hands its process to the script, whose
  // exit status comes through unchanged.
  std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" 2>\"$STDERR\"", VM_TEST_SCRIPT};
  for (const std::string& arg : GetParam().args) argv.push_back(arg);
  // A cache that would be made by anything past the checks.
  std::vector<std::string> environment = {"STDERR=" + dir + "/stderr", "VELNAR_VM_CACHE=" + dir + "/cache"};
  // An empty string is no NAME=VALUE pair, so rows without a setting add nothing.
  if (!GetParam().environment.empty()) environment.push_back(GetParam().environment);
  const ProgramRun r = runProgram(argv, {.environment = environmentWith(environment)});
  EXPECT_EQ(r.output.view(), GetParam().out);
  EXPECT_EQ(r.ok() ? "" : r.error(), GetParam().error);
  EXPECT_EQ(readFile(dir + "/stderr"), GetParam().err);
  // The shell creates stderr even if nothing is written to it, so exactly one entry is expected; a
  // cache directory would be a second.
  EXPECT_EQ(listDirectory(dir), (std::vector<std::string>{"stderr"}));
}

// In unknown_row the valid name virtio comes first, so the script has to look past it to report
// boot. The no_row value is a single space: set, yet holding no word. The jobs row uses 0, the
// largest whole number that is not positive.
INSTANTIATE_TEST_SUITE_P(
    Calls, VmTestCall,
    ::testing::Values(
        CallRow{{"help"}, {"--help"}, "", "", kUsage, ""},
        CallRow{{"short_help"}, {"-h"}, "", "", kUsage, ""},
        CallRow{{"two_installers"}, {"a", "b"}, "", "exit status 2", "",
                "vm-test: one installer at most\n" + kMisuse},
        CallRow{{"unknown_row"}, {}, "VELNAR_VM_ROWS=virtio boot", "exit status 2", "",
                "vm-test: no row boot\n" + kMisuse},
        CallRow{{"no_row"}, {}, "VELNAR_VM_ROWS= ", "exit status 2", "",
                "vm-test: VELNAR_VM_ROWS names no row\n" + kMisuse},
        CallRow{{"accel"}, {}, "VELNAR_VM_ACCEL=hvf", "exit status 2", "",
                "vm-test: VELNAR_VM_ACCEL is tcg or kvm\n" + kMisuse},
        CallRow{{"jobs"}, {}, "VELNAR_VM_JOBS=0", "exit status 2", "",
                "vm-test: VELNAR_VM_TIMEOUT and VELNAR_VM_JOBS are positive numbers\n" + kMisuse}),
    rows::ByName());

}  // namespace
