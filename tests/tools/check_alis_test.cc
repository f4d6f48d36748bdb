// SPDX-License-Identifier: GPL-3.0-or-later
// tools/check-alis refuses a directory that is no alis tree before it
// builds, compiles or runs anything, so this needs no sandbox.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "process/process.h"
#include "support/rows.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;

// Named for what the directory lacks.
struct NotATreeRow : Row {
  std::string setup;  // shell lines run in the directory first
};

class CheckAlisRefuses : public ::testing::TestWithParam<NotATreeRow> {};

TEST_P(CheckAlisRefuses, ADirectoryThatIsNoAlisTree) {
  const std::string dir = testDirectory();
  const std::string scratch = dir + "/scratch";
  const std::string tree = dir + "/tree";
  fs::create_directories(scratch);
  fs::create_directories(tree);
  const ProgramRun setup = runProgram({"sh", "-c", GetParam().setup}, {.workingDirectory = tree});
  ASSERT_TRUE(setup.ok()) << setup.error();
  const std::string given = GetParam().name == "directory" ? tree + "/missing" : tree;

  const ProgramRun r =
      runProgram({"sh", "-c", "exec \"$0\" \"$1\" 2>\"$2\"", CHECK_ALIS_SCRIPT, given, dir + "/stderr"},
                 {.environment = environmentWith({"CHECK_ALIS_TMPDIR=" + scratch,
                                                  "CHECK_ALIS_INSTALLER=" + dir + "/none"})});
  EXPECT_EQ(r.output.view(), "");
  EXPECT_EQ(r.error(), "exit status 1");
  EXPECT_EQ(readFile(dir + "/stderr"),
            "check-alis: " + given + " is no alis tree: it has no executable alis.sh\n");
  // Nothing was run: no scratch directory was made.
  EXPECT_EQ(listDirectory(scratch), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Dirs, CheckAlisRefuses,
    ::testing::Values(NotATreeRow{{"directory"}, ":"}, NotATreeRow{{"alis_sh"}, "echo x >alis.conf"},
                      NotATreeRow{{"executable_bit"}, "printf '#!/bin/sh\\n' >alis.sh"},
                      NotATreeRow{{"file"}, "mkdir alis.sh"}),
    rows::ByName());

}  // namespace
