// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/rows.h"
#include "support/sandbox.h"
#include "support/test_files.h"
#include "support/transcript.h"

namespace {

struct RunRow : Row {
  std::string alis;
  int status;
};

class ValgrindTest : public InstallerTest, public ::testing::WithParamInterface<RunRow> {};

TEST_P(ValgrindTest, WholeRunsAreCleanAndCloseEveryFd) {
  if (VELNAR_SANITIZED) GTEST_SKIP() << "valgrind cannot run a sanitized binary";
  if (::access("/usr/bin/valgrind", X_OK) != 0) GTEST_SKIP() << "valgrind is not installed";
  const RunRow& c = GetParam();
  const std::string log = dir() + "/valgrind.log";
  // A finding makes valgrind exit with 99, which neither row expects, so it fails the status check
  // too. With leak kinds set to all, even a block still reachable at exit counts as an error.
  const InstallerRun r =
      run(kAnswers, {.env = {"STANDIN_ALIS_DO=" + c.alis},
                     .wrapper = {"/usr/bin/valgrind", "--error-exitcode=99", "--leak-check=full",
                                 "--show-leak-kinds=all", "--errors-for-leak-kinds=all", "--track-fds=all",
                                 "--log-file=" + log}});
  const std::string report = readFile(log);
  EXPECT_EQ(r.status, c.status) << report;
  EXPECT_NE(report.find("ERROR SUMMARY: 0 errors"), std::string::npos) << report;
  EXPECT_NE(report.find("All heap blocks were freed -- no leaks are possible"), std::string::npos) << report;
  // valgrind lists its own log as an fd of the program; nothing else may
  // be open beyond 0-2.
  const std::string marker = "Open file descriptor ";
  int open = 0;
  for (std::size_t at = report.find(marker); at != std::string::npos; at = report.find(marker, at + 1)) {
    const std::size_t colon = report.find(':', at);
    const std::string line = report.substr(at, report.find('\n', at) - at);
    // The descriptor number lies between marker and colon: "Open file descriptor 1: ..." gives 1,
    // which is counted as a standard stream.
    if (std::stoi(report.substr(at + marker.size(), colon - at - marker.size())) <= 2) {
      ++open;
    } else {
      // `colon` is an offset into the report, so `at` is taken off to index the line; the 2 skips
      // ": " and leaves the path.
      EXPECT_EQ(line.substr(colon - at + 2), log) << line;
    }
  }
  // Exactly three, so a closed standard stream fails as well.
  EXPECT_EQ(open, 3) << report;
}

INSTANTIATE_TEST_SUITE_P(Runs, ValgrindTest,
                         ::testing::Values(RunRow{{"complete run"}, "echo ok", 0},
                                           RunRow{{"failed alis run"}, "echo out; echo err >&2; exit 1", 1}),
                         rows::ByName());

}  // namespace
