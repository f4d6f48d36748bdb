// SPDX-License-Identifier: GPL-3.0-or-later
// The benchmarks answer --help with their usage and refuse a call they
// cannot serve (exit 2), before they build or measure anything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process/process.h"
#include "support/rows.h"
#include "support/test_files.h"

namespace {

// The usage texts are compared byte for byte. A help row expects one alone on standard output, and
// a misuse row expects it on standard error after the line that says what was wrong. A change to a
// tool's usage, even in its spacing, needs the same change here.
const std::string kCaptureUsage =
    "usage: tools/bench-capture [MIB [RUNS]]\n"
    "  MIB                  how much the stand-in alis writes (default 512)\n"
    "  RUNS                 pairs per memory state (default 7)\n"
    "  BENCH_STATES=LIST    the memory states to measure in, of \"warm\" and\n"
    "                       \"cold\" (default \"warm cold\")\n"
    "Needs /usr/bin/time (Debian package time) for the peak RSS, and a sandbox\n"
    "(tools/sandbox --check). Exits 2 for misuse.\n";
const std::string kMaskUsage =
    "usage: tools/bench-mask [PAIRS]\n"
    "  PAIRS                pairs per row (default 9)\n"
    "  BENCH_ROWS=REGEX     only the rows whose name matches (bash's =~)\n"
    "Needs /usr/bin/time (Debian package time) for the peak RSS, and a sandbox\n"
    "(tools/sandbox --check). Exits 2 for misuse.\n";
const std::string kRunUsage =
    "usage: tools/bench-run [PAIRS]\n"
    "  PAIRS                  pairs of runs (default 21)\n"
    "  BENCH_INSTALLER=PATH   the installer binary to measure (default: a\n"
    "                         release build of this tree, built first)\n"
    "Needs a sandbox (tools/sandbox --check). Exits 2 for misuse.\n";

// Rows are filled by position: the inner braces that open each one are for the Row base, then the
// fields follow in this order. The last three are all strings, so swapping them would still
// compile but check the wrong stream.
struct CallRow : Row {
  std::string tool;
  std::vector<std::string> args;
  // Extra NAME=value entries for this call, such as BENCH_STATES=warm hot.
  std::vector<std::string> env;
  // Empty when the run must succeed, otherwise the text of ProgramRun's error(), such as "exit
  // status 2".
  std::string error;
  std::string out;
  std::string err;
};

class BenchTool : public ::testing::TestWithParam<CallRow> {};

TEST_P(BenchTool, AnswersOrRefusesBeforeBuilding) {
  const CallRow& row = GetParam();
  const std::string dir = testDirectory();
  // The shell sends standard error to a file so that it can be checked apart from the output. The
  // first word after the script becomes $0, here the tool's path, and the row's arguments become
  // "$@": capture_runs runs bench-capture with 8 and 0. Through exec the tool replaces the shell,
  // so the exit status is the tool's own.
  std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" 2>\"$STDERR\"",
                                   std::string(TOOLS_DIR "/") + row.tool};
  argv.insert(argv.end(), row.args.begin(), row.args.end());
  std::vector<std::string> env = row.env;
  // Passed as a variable and quoted in the script, the path needs no escaping whatever the
  // directory is called.
  env.push_back("STDERR=" + dir + "/stderr");
  const ProgramRun r = runProgram(argv, {.environment = environmentWith(env)});
  EXPECT_EQ(r.output.view(), row.out);
  EXPECT_EQ(r.ok() ? "" : r.error(), row.error);
  // The shell creates the file before the tool starts, so a help run that writes no errors leaves
  // an empty file to match the row's "".
  EXPECT_EQ(readFile(dir + "/stderr"), row.err);
}

// The bad values sit near valid ones: 0 is just below the least count, -h1 begins like the help
// option but must be refused as a size, and a BENCH_STATES of one space is set yet names nothing.
INSTANTIATE_TEST_SUITE_P(
    Calls, BenchTool,
    ::testing::Values(
        CallRow{{"capture_help"}, "bench-capture", {"--help"}, {}, "", kCaptureUsage, ""},
        CallRow{{"capture_extra_argument"}, "bench-capture", {"1", "1", "1"}, {}, "exit status 2", "",
                "bench-capture: too many arguments\n" + kCaptureUsage},
        CallRow{{"capture_size"}, "bench-capture", {"-h1"}, {}, "exit status 2", "",
                "bench-capture: MIB must be a whole number of MiB from 1: -h1\n" + kCaptureUsage},
        CallRow{{"capture_runs"}, "bench-capture", {"8", "0"}, {}, "exit status 2", "",
                "bench-capture: RUNS must be a whole number from 1: 0\n" + kCaptureUsage},
        CallRow{{"capture_state"}, "bench-capture", {}, {"BENCH_STATES=warm hot"}, "exit status 2", "",
                "bench-capture: BENCH_STATES: no memory state \"hot\"\n" + kCaptureUsage},
        CallRow{{"capture_no_state"}, "bench-capture", {}, {"BENCH_STATES= "}, "exit status 2", "",
                "bench-capture: BENCH_STATES names no memory state\n" + kCaptureUsage},
        CallRow{{"mask_help"}, "bench-mask", {"-h"}, {}, "", kMaskUsage, ""},
        CallRow{{"mask_extra_argument"}, "bench-mask", {"9", "9"}, {}, "exit status 2", "",
                "bench-mask: too many arguments\n" + kMaskUsage},
        CallRow{{"mask_pairs"}, "bench-mask", {"--pairs"}, {}, "exit status 2", "",
                "bench-mask: PAIRS must be a whole number from 1: --pairs\n" + kMaskUsage},
        CallRow{{"mask_rows"}, "bench-mask", {}, {"BENCH_ROWS=a*("}, "exit status 2", "",
                "bench-mask: BENCH_ROWS is no regular expression: a*(\n" + kMaskUsage},
        CallRow{{"run_help"}, "bench-run", {"--help"}, {}, "", kRunUsage, ""},
        CallRow{{"run_extra_argument"}, "bench-run", {"3", "x"}, {}, "exit status 2", "",
                "bench-run: too many arguments\n" + kRunUsage},
        CallRow{{"run_pairs"}, "bench-run", {"x"}, {}, "exit status 2", "",
                "bench-run: PAIRS must be a whole number from 1: x\n" + kRunUsage},
        CallRow{{"run_installer"}, "bench-run", {}, {"BENCH_INSTALLER=/nonexistent/velnar-installer"},
                "exit status 2", "",
                "bench-run: BENCH_INSTALLER: no executable at /nonexistent/velnar-installer\n" + kRunUsage}),
    rows::ByName());

}  // namespace
