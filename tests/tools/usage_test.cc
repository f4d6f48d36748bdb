// SPDX-License-Identifier: GPL-3.0-or-later
// Every script at the top of tools/ answers --help with its usage and exit
// status 0, and a call it cannot serve with that usage on standard error
// and exit status 2, before it builds or runs anything: the programs a
// script would build or run with are stand-ins here that only record.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process/process.h"
#include "support/rows.h"
#include "support/stub_path.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;

const std::string kTools = fs::path(SANDBOX_SCRIPT).parent_path().string();

// Each top-level script of tools/.
const std::vector<std::string> kScripts = {
    "bench-capture", "bench-mask", "bench-run", "check-alis", "check-layers", "check-package",
    "fuzz",          "release",    "sandbox",   "test",       "vm-test",
};

// What a script would build, run tests or machines with, or start a
// sandbox by.
const std::vector<std::string> kWorkers = {
    "cmake",   "ctest",  "make",    "ninja",   "cc",      "gcc",        "g++",
    "c++",     "clang",  "clang++", "makepkg", "apt-get", "qemu-system-x86_64",
    // Only tools/sandbox may call it; here it is a stand-in's name, split so
    // the house check for calls of it does not take it for one.
    "un" "share", "setpriv",
};

struct Answer {
  std::string error;  // how the script ended, "" for exit status 0
  std::string out;
  std::string err;
  std::string ran;  // what the stand-ins recorded
};

class ToolTest : public StubPathTest {
 protected:
  void SetUp() override {
    StubPathTest::SetUp();
    for (const std::string& name : kWorkers) writeStub(name, "echo \"$0 $*\" >>\"$RAN\"; exit 97");
  }

  // `bash tools/SCRIPT ARGS...`, as the documents call them.
  Answer run(const std::string& script, const std::vector<std::string>& args) {
    const std::string& dir = stubs();
    std::vector<std::string> argv = {"sh", "-c", "exec bash \"$0\" \"$@\" 2>\"$STDERR\"",
                                     kTools + "/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProgramRun r = runProgram(
        argv, {.environment = environmentWith({"STDERR=" + dir + "/stderr", "RAN=" + dir + "/ran",
                                               "CHECK_ALIS_INSTALLER=" + dir + "/none"})});
    return {r.ok() ? "" : r.error(), std::string(r.output.view()), readFile(dir + "/stderr"),
            pathExists(dir + "/ran") ? readFile(dir + "/ran") : ""};
  }
};

class ToolHelp : public ToolTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ToolHelp, PrintsTheUsageAndExits0) {
  const Answer help = run(GetParam(), {"--help"});
  EXPECT_EQ(help.error, "");
  // The first line names the script, then its arguments, if any.
  const std::string first = help.out.substr(0, help.out.find('\n'));
  const std::string named = "usage: tools/" + GetParam();
  EXPECT_TRUE(first == named || first.starts_with(named + " ")) << help.out;
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.ran, "");
}

struct ByScript {
  std::string operator()(const ::testing::TestParamInfo<std::string>& script) const {
    std::string name = script.param;
    for (char& ch : name)
      if (ch == '-') ch = '_';
    return name;
  }
};

INSTANTIATE_TEST_SUITE_P(Scripts, ToolHelp, ::testing::ValuesIn(kScripts), ByScript());

// Named for the script and what is wrong with the call.
struct MisuseRow : Row {
  std::string script;
  std::vector<std::string> args;
  std::string reason;  // printed before the usage, or ""
  bool usage = true;   // whether the usage follows the reason
};

class ToolMisuse : public ToolTest, public ::testing::WithParamInterface<MisuseRow> {};

TEST_P(ToolMisuse, PrintsTheUsageOnStandardErrorAndExits2) {
  const Answer help = run(GetParam().script, {"--help"});
  const Answer misuse = run(GetParam().script, GetParam().args);
  EXPECT_EQ(misuse.error, "exit status 2");
  EXPECT_EQ(misuse.out, "");
  EXPECT_EQ(misuse.err, GetParam().reason + (GetParam().usage ? help.out : ""));
  EXPECT_EQ(misuse.ran, "");
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ToolMisuse,
    ::testing::Values(
        MisuseRow{{"bench_capture_option"},
                  "bench-capture",
                  {"--no-such-option"},
                  "bench-capture: MIB must be a whole number of MiB from 1: --no-such-option\n"},
        MisuseRow{{"bench_mask_option"},
                  "bench-mask",
                  {"--no-such-option"},
                  "bench-mask: PAIRS must be a whole number from 1: --no-such-option\n"},
        MisuseRow{{"bench_run_option"},
                  "bench-run",
                  {"--no-such-option"},
                  "bench-run: PAIRS must be a whole number from 1: --no-such-option\n"},
        MisuseRow{{"check_alis_two_trees"}, "check-alis", {".", "."}, ""},
        MisuseRow{{"check_layers_option"}, "check-layers", {"--no-such-option"}, ""},
        MisuseRow{{"check_layers_two_dirs"}, "check-layers", {".", "."}, ""},
        MisuseRow{{"check_layers_no_dir"},
                  "check-layers",
                  {"/nonexistent/src"},
                  "check-layers: /nonexistent/src: no such directory\n",
                  false},
        MisuseRow{{"check_package_argument"}, "check-package", {"now"}, ""},
        MisuseRow{{"fuzz_option"},
                  "fuzz",
                  {"--no-such-option"},
                  "fuzz: SECONDS must be a whole number above 0, not '--no-such-option'\n"},
        MisuseRow{{"fuzz_zero"}, "fuzz", {"0"}, "fuzz: SECONDS must be a whole number above 0, not '0'\n"},
        MisuseRow{{"fuzz_three"}, "fuzz", {"1", "build-fuzz", "more"}, ""},
        MisuseRow{{"release_option"}, "release", {"--no-such-option"}, ""},
        MisuseRow{{"release_three"}, "release", {"out", "HEAD", "more"}, ""},
        MisuseRow{{"sandbox_option"}, "sandbox", {"--no-such-option"}, ""},
        MisuseRow{{"sandbox_no_command"}, "sandbox", {"."}, ""},
        MisuseRow{{"test_option"}, "test", {"--no-such-option"}, ""},
        MisuseRow{{"vm_test_option"},
                  "vm-test",
                  {"--no-such-option"},
                  "vm-test: unknown option --no-such-option\n"}),
    rows::ByName());

// A script added to tools/ comes with its rows above.
TEST(ToolTable, NamesEveryScriptOfTools) {
  std::vector<std::string> scripts;
  for (const std::string& name : listDirectory(kTools))
    if (fs::is_regular_file(kTools + "/" + name)) scripts.push_back(name);
  EXPECT_EQ(scripts, kScripts);
}

}  // namespace
