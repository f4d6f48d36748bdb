// SPDX-License-Identifier: GPL-3.0-or-later
// What a failed run shows of its child's output when the capture could not
// hold it all: the real capture, made to stop growing through the seam of
// base/sys.h, over a trace that real bash printed.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "process/capture_buffer.h"
#include "process/process.h"
#include "runner/installation.h"
#include "runner/password_forms.h"
#include "support/reference_masker.h"
#include "support/sys_faults.h"
#include "support/test_files.h"

namespace {

// How bash's trace shows an assignment of `password`.
std::string tracedAssignment(const std::string& password) {
  const ProgramRun r = runProgram({"env", "LC_ALL=C", "P=" + password, "bash", "-c",
                                   "set -x; ROOT_PASSWORD=\"$P\"; USER_PASSWORD=\"$P\""},
                                  {.output = OutputMode::kCaptureCombined});
  EXPECT_TRUE(r.ok()) << r.error();
  return std::string(r.output.view());
}

// The rows `shown` and a line break after it fill, `columns` wide; every
// byte of it takes a column.
std::size_t rowsOf(const std::string& shown, std::size_t columns) {
  std::size_t rows = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = shown.find('\n', start);
    const std::size_t length = (end == std::string::npos ? shown.size() : end) - start;
    rows += length == 0 ? 1 : (length + columns - 1) / columns;
    if (end == std::string::npos) return rows;
    start = end + 1;
  }
}

// The bytes the capture keeps when it cannot grow past its first block, and
// the child writes more than that in one write.
constexpr std::size_t kKept = kFirstCaptureSize;

// However far into the password the capture stops, what is shown ends in
// a mask, not in the password's first bytes: the masked text is the
// reference masker's for a text that was cut. The hint's count of rows
// agrees with what is shown.
TEST(FailedOutput, ShowsNoPieceOfAFormWhereTheCaptureStopped) {
  const std::string longPassword = std::string(150, 'x') + "'" + std::string(149, 'y');
  for (const std::string& password : {std::string("it's-a-pw"), std::string("abab"), longPassword}) {
    const std::vector<std::string> forms = passwordForms(password);
    const std::string trace = tracedAssignment(password);
    // The first traced form, inside its quotes.
    const std::string assigned = "ROOT_PASSWORD=";
    ASSERT_NE(trace.find(assigned), std::string::npos) << trace;
    std::size_t first = trace.find(assigned) + assigned.size();
    std::size_t end = trace.find('\n', first);
    if (trace[first] == '\'') ++first, --end;
    const std::size_t span = end - first;
    for (std::size_t into = 1; into < span; into += span > 40 ? 37 : 1) {
      std::string text = "+ echo start\nstart\n";
      while (text.size() + first + into < kKept) text += "+ echo filler\nfiller\n";
      text.resize(kKept - first - into, '.');
      text += trace + trace;
      const std::string file = testDirectory() + "/output";
      writeFile(file, text);

      ProgramRun run = [&] {
        ScopedSysCalls calls;
        sys().mremap = [](void*, std::size_t, std::size_t) { return failWith<void*>(ENOMEM, MAP_FAILED); };
        return runProgram({"cat", file}, {.output = OutputMode::kCaptureCombined});
      }();
      ASSERT_EQ(run.error(), "read output of cat: Cannot allocate memory");
      // One write, all in the pipe before it is read: the first read takes
      // the first block whole.
      ASSERT_EQ(run.output.view(), text.substr(0, kKept));

      FailedOutput failed;
      failed.keep(std::move(run.output), Masker(forms), "alis");
      const std::string shown = writtenToStdout([&] { failed.write(); });
      const std::string kept = text.substr(0, kKept);
      EXPECT_TRUE(shown == referenceMask(kept, forms, std::string::npos, TextEnd::kCut))
          << password << " cut " << into << " bytes into its trace: " << shown.substr(shown.size() - 40);
      EXPECT_TRUE(shown.ends_with(kMask)) << password << ", " << into;
      for (const std::size_t columns : {std::size_t{1}, std::size_t{7}, std::size_t{80}})
        EXPECT_EQ(failed.rows(columns, 100000), rowsOf(shown, columns)) << columns << " columns";
    }
  }
}

}  // namespace
