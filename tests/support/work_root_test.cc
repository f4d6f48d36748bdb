// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "process/process.h"
#include "support/test_files.h"

namespace {

// Whether `path` is gone within 30 s; the helper removes it once the
// process that made it has ended, so it may take a moment after that.
bool goneSoon(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (pathExists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(ProcessWorkRoot, GoesWithTheProcessHoweverItEnds) {
  struct Row {
    const char* how;
    const char* runnerText;
  };
  for (const Row& row : {Row{"exit", ""}, Row{"fail", "exit status 1"}, Row{"abort", "signal: SIGABRT"},
                         Row{"kill", "signal: SIGKILL"}}) {
    SCOPED_TRACE(row.how);
    const ProgramRun r = runProgram({WORK_ROOT_HOLDER, row.how}, {});
    EXPECT_EQ(r.ok() ? "" : r.error(), row.runnerText);
    std::string root(r.output.view());
    ASSERT_FALSE(root.empty());
    root.pop_back();
    EXPECT_NE(root, processWorkRoot());
    EXPECT_TRUE(goneSoon(root)) << root << " is still there";
  }
}

}  // namespace
