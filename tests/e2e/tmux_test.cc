// SPDX-License-Identifier: GPL-3.0-or-later
// The installer at a real terminal: typed at an interactive bash in a tmux
// window, as an operator would, and judged by what the window shows.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "base/text.h"
#include "support/sandbox.h"
#include "support/terminal_job.h"
#include "support/test_files.h"
#include "support/tmux.h"
#include "support/transcript.h"

namespace {

class TmuxTest : public InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (const std::string why = TmuxSession::missing(); !why.empty()) {
      skipOrFail(why);
      return;
    }
    writeCommand(touchRecord("started") + "echo working; " + untilRecord("go") + "echo done");
    ASSERT_TRUE(tmux_.start(dir())) << "no shell prompt";
  }

  // The command the operator types, run.sh; it becomes the installer by
  // exec, with `alis` as what the stand-in alis does.
  void writeCommand(const std::string& alis) {
    std::string script = "cd '" + cwd() + "' || exit 1\n";
    for (const std::string& e : standinEnvironment()) script += "export '" + e + "'\n";
    script += "export STANDIN_POST_DO='echo post'\n";
    script += "export STANDIN_ALIS_DO='" + alis + "'\n";
    script += "exec";
    for (const std::string& a : sandboxedInstaller()) script += " '" + a + "'";
    writeFile(dir() + "/run.sh", script + "\n");
  }

  // Types the command and the answers at their prompts, and waits for the
  // status line unless told there is none.
  void startInstaller(const std::string& command = "sh run.sh", bool statusLine = true) {
    tmux_.type(command);
    struct Answer {
      std::string prompt;  // as the window shows it, trailing blank dropped
      std::string typed;
    };
    for (const Answer& a : {Answer{"Select disk (1-2):", "2"}, Answer{"Enter username:", "anna"},
                            Answer{"Enter password:", kPassword}}) {
      ASSERT_TRUE(tmux_.waitForScreen(
          [&](const auto& lines) { return !lines.empty() && lines.back() == a.prompt; }))
          << a.prompt;
      tmux_.type(a.typed);
    }
    if (!statusLine) return;
    ASSERT_TRUE(tmux_.waitForScreen([](const auto& lines) { return anyLineStartsWith(lines, "alis \xc2\xb7 "); }))
        << "no status line";
  }

  // Lets alis finish and waits for the shell's next prompt.
  void finish() {
    writeFile(records() + "/go", "");
    ASSERT_TRUE(tmux_.waitForScreen([](const auto& lines) { return !lines.empty() && lines.back() == "$"; }));
  }


  TmuxSession tmux_;
};

// The run as the window shows it without a status line.
const std::vector<std::string> kScreen = {
    "Velnar OS Installer",
    "===================",
    "Available disks:",
    "1. /dev/sda",
    "2. /dev/sdb",
    "Select disk (1-2): 2",
    "Enter username: anna",
    "Enter password:",
    "Installing to /dev/sdb with user anna",
    "Starting Arch Linux installation with alis...",
    "Installation completed. Applying Velnar OS configurations...",
    "Running post-installation setup...",
    "Post-installation output: post",
    "",
    "Installation completed successfully!",
};

std::vector<std::string> withCommand(const std::string& command, std::vector<std::string> lines) {
  lines.insert(lines.begin(), "$ " + command);
  lines.push_back("$");
  return lines;
}

TEST_F(TmuxTest, KeysTypedDuringTheRunNeitherShowNorReachTheShell) {
  startInstaller();
  tmux_.type("abc");
  tmux_.type("touch reached-the-shell");
  finish();
  tmux_.type("echo shell-ready");
  ASSERT_TRUE(tmux_.waitForScreen([](const auto& lines) { return anyLineStartsWith(lines, "shell-ready"); }));
  EXPECT_FALSE(pathExists(dir() + "/reached-the-shell"));
  std::vector<std::string> expected = withCommand("sh run.sh", kScreen);
  expected.back() = "$ echo shell-ready";
  expected.push_back("shell-ready");
  expected.push_back("$");
  EXPECT_EQ(tmux_.screen(), expected);
}

TEST_F(TmuxTest, CtrlZPausesTheWholeInstallationUntilFg) {
  startInstaller();
  const pid_t alis = std::stoi(readFile(records() + "/alis/pid"));
  tmux_.press("C-z");
  ASSERT_TRUE(tmux_.waitForScreen([](const auto& lines) { return anyLineStartsWith(lines, "[1]+  Stopped"); }));
  // A stop takes effect when alis next runs, so its state is waited for.
  EXPECT_TRUE(tmux_.waitForScreen([&](const auto&) { return processState(alis) == 'T'; }))
      << "alis works on unseen: " << processState(alis);
  EXPECT_FALSE(anyLineStartsWith(tmux_.screen(), "alis \xc2\xb7")) << "status line left while stopped";
  tmux_.type("fg");
  ASSERT_TRUE(tmux_.waitForScreen([](const auto& lines) { return anyLineStartsWith(lines, "alis \xc2\xb7 "); }))
      << "no status line after fg";
  EXPECT_NE(processState(alis), 'T');
  finish();
  const std::vector<std::string> screen = tmux_.screen();
  EXPECT_FALSE(anyLineStartsWith(screen, "alis \xc2\xb7")) << ::testing::PrintToString(screen);
  ASSERT_GE(screen.size(), 2u);
  EXPECT_EQ(screen[screen.size() - 2], "Installation completed successfully!");
}

// `lines` as a window `columns` wide shows them, each wrapped; every
// character here takes one column.
std::vector<std::string> wrapped(const std::vector<std::string>& lines, std::size_t columns) {
  std::vector<std::string> rows;
  for (const std::string& line : lines) {
    rows.emplace_back();
    std::size_t taken = 0;
    for (std::size_t i = 0; i < line.size(); i += utf8SequenceAt(line, i)) {
      if (taken == columns) {
        rows.back().erase(rows.back().find_last_not_of(' ') + 1);
        rows.emplace_back();
        taken = 0;
      }
      rows.back() += line.substr(i, utf8SequenceAt(line, i));
      ++taken;
    }
  }
  return rows;
}

// tmux copies the screen into its history when it is erased from the top
// left corner (scroll-on-clear, on by default). Narrowed, the window shows
// the line on its top row: each redraw must not leave a copy behind.
TEST_F(TmuxTest, RedrawsOnTheTopRowLeaveNothingInTheHistory) {
  startInstaller();
  tmux_.press("C-z");
  ASSERT_TRUE(tmux_.waitForScreen([](const auto& lines) { return anyLineStartsWith(lines, "[1]+  Stopped"); }));
  tmux_.type("clear");
  ASSERT_TRUE(tmux_.waitForScreen([](const auto& lines) { return lines == std::vector<std::string>{"$"}; }));
  tmux_.type("fg");
  ASSERT_TRUE(tmux_.waitForScreen([](const auto& lines) { return anyLineStartsWith(lines, "alis \xc2\xb7 "); }));
  // The rows above the line, which narrowing moves into the history.
  std::vector<std::string> above = tmux_.screen();
  ASSERT_TRUE(above.back().starts_with("alis \xc2\xb7 ")) << ::testing::PrintToString(above);
  above.pop_back();
  constexpr unsigned kNarrow = 12;
  tmux_.resize(kNarrow);
  // The redraw at the new width, then two more as the clock moves on.
  std::string shown;
  ASSERT_TRUE(tmux_.waitForScreen([&](const auto& lines) {
    if (lines.size() != 1 || !lines[0].starts_with("alis \xc2\xb7 ") || lines[0].size() > kNarrow + 2) return false;
    shown = lines[0];
    return true;
  })) << ::testing::PrintToString(tmux_.screen());
  for (int redraws = 0; redraws < 2; ++redraws) {
    ASSERT_TRUE(tmux_.waitForScreen([&](const auto& lines) {
      if (lines.size() != 1 || lines[0] == shown) return false;
      shown = lines[0];
      return true;
    })) << ::testing::PrintToString(tmux_.screen());
  }
  finish();
  // What narrowing itself moved up, and no copy of the line.
  EXPECT_EQ(tmux_.history(), wrapped(above, kNarrow));
  EXPECT_EQ(tmux_.historySize(), static_cast<int>(wrapped(above, kNarrow).size()));
  std::vector<std::string> end(kScreen.begin() + 10, kScreen.end());
  end.push_back("$");
  EXPECT_EQ(tmux_.screen(), wrapped(end, kNarrow));
}

TEST_F(TmuxTest, NarrowingAndWideningLeavesNoPieceOfTheLine) {
  startInstaller();
  for (unsigned columns : {30u, 20u, 80u}) {
    tmux_.resize(columns);
    // Redrawn at the new width: every row is a whole line or nothing.
    ASSERT_TRUE(tmux_.waitForScreen([&](const auto& lines) {
      return !lines.empty() && lines.back().starts_with("alis \xc2\xb7 ") && lines.back().size() < columns + 8;
    })) << columns << ::testing::PrintToString(tmux_.screen());
  }
  finish();
  // The narrow window pushed the command's line into the history.
  std::vector<std::string> screen = tmux_.screen();
  std::vector<std::string> expected = kScreen;
  expected.push_back("$");
  ASSERT_GE(screen.size(), expected.size());
  screen.erase(screen.begin(), screen.end() - static_cast<long>(expected.size()));
  EXPECT_EQ(screen, expected);
}

TEST_F(TmuxTest, CtrlCIsReportedFromTheLeftEdge) {
  // One long command in the foreground: a loop of short sleeps may see one
  // exit normally just as the signal comes, and bash then goes on.
  writeCommand("echo working; sleep 600");
  startInstaller();
  tmux_.press("C-c");
  ASSERT_TRUE(tmux_.waitForScreen([](const auto& lines) { return !lines.empty() && lines.back() == "$"; }))
      << ::testing::PrintToString(tmux_.screen());
  std::vector<std::string> expected = withCommand("sh run.sh", kScreen);
  expected.resize(11);
  expected.push_back("Installation failed: installation failed: signal: SIGINT");
  expected.push_back("Output: working");
  expected.push_back("");
  expected.push_back("$");
  EXPECT_EQ(tmux_.screen(), expected);
}

// The failure line scrolled out of the window is said again below the
// output, with the way to keep all of it.
TEST_F(TmuxTest, AFailureLongerThanTheWindowEndsWithItsReason) {
  writeCommand("i=0; while [ $i -lt 100 ]; do i=$((i+1)); echo \"alis: line $i\"; done; exit 1");
  startInstaller("sh run.sh", false);
  ASSERT_TRUE(tmux_.waitForScreen([](const auto& lines) { return !lines.empty() && lines.back() == "$"; }))
      << ::testing::PrintToString(tmux_.screen());
  std::vector<std::string> expected;
  for (int i = 81; i <= 100; ++i) expected.push_back("alis: line " + std::to_string(i));
  const std::string repeated =
      "Installation failed: installation failed: exit status 1 (the output of alis is above; to "
      "keep it in a file, run: velnar-installer | tee -i install.log)";
  expected.push_back("");
  expected.push_back(repeated.substr(0, 80));
  expected.push_back(repeated.substr(80));
  expected.push_back("$");
  EXPECT_EQ(tmux_.screen(), expected);
}

// With -i, tee outlives Ctrl-C; the log gets the program's bytes alone and
// the screen still gets the status line.
TEST_F(TmuxTest, UnderTeeTheLineIsOnTheScreenAndTheLogIsExact) {
  startInstaller("sh run.sh | tee -i install.log");
  finish();
  EXPECT_EQ(readFile(dir() + "/install.log"),
            kUntilAlis + kAlisStarted + kAlisDone +
                "Post-installation output: post\n\nInstallation completed successfully!\n");
  EXPECT_EQ(tmux_.screen(), withCommand("sh run.sh | tee -i install.log", kScreen));
}

}  // namespace

// The parent of `pid`, from /proc, or 0.
pid_t parentOf(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  char state = 0;
  int parent = 0;
  if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) return 0;
  return parent;
}

// A measurement, run by hand (VELNAR_STOP_TRIES=N, one try per run): in
// `( velnar-installer; echo done )` the job's leader is the subshell,
// which stops at once on Ctrl-Z, and the shell may print its report
// before the installer has erased its line. Appends 1 to the file
// VELNAR_STOP_TALLY when the line stayed on the screen, 0 when not.
TEST_F(TmuxTest, StopOfASubshellJobTally) {
  const char* tally = std::getenv("VELNAR_STOP_TALLY");
  if (tally == nullptr) GTEST_SKIP() << "a measurement: set VELNAR_STOP_TALLY";
  startInstaller("( sh run.sh; echo done )");
  const pid_t alis = std::stoi(readFile(records() + "/alis/pid"));
  const pid_t installer = parentOf(alis);
  tmux_.press("C-z");
  ASSERT_TRUE(tmux_.waitForScreen([](const auto& lines) { return anyLineStartsWith(lines, "[1]+  Stopped"); }));
  ASSERT_TRUE(tmux_.waitForScreen([&](const auto&) { return processState(installer) == 'T'; }));
  const bool left = anyLineStartsWith(tmux_.screen(), "alis \xc2\xb7");
  std::FILE* out = std::fopen(tally, "a");
  std::fputs(left ? "1\n" : "0\n", out);
  std::fclose(out);
  tmux_.type("fg");
  finish();
}
