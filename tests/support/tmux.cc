// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/tmux.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "process/process.h"

namespace {

// Drives a private tmux server by running the tmux client once per command and reading its output.
// start() records the directory in which the later commands find the socket, so it has to come
// first; then keys go in through send-keys and text comes back through capture-pane. Sending keys
// does not wait for the shell to react, so waitForScreen() polls for the result. A failed command
// fails the test but still returns its output.
std::string tmuxProgram() {
  for (const char* path : {"/usr/bin/tmux", "/bin/tmux", "/usr/local/bin/tmux"})
    if (::access(path, X_OK) == 0) return path;
  return {};
}

}  // namespace

std::string TmuxSession::missing() {
  return tmuxProgram().empty() ? "tmux is not installed (Debian package tmux)" : "";
}

TmuxSession::~TmuxSession() {
  // An empty socket_ means start() never ran, so there is no server to end.
  if (!socket_.empty()) tmux({"kill-server"});
}

std::string TmuxSession::tmux(const std::vector<std::string>& args) {
  // Relative, so a deep build tree cannot overflow a socket path.
  std::vector<std::string> argv = {tmuxProgram(), "-S", "tmux.sock", "-f", "/dev/null"};
  argv.insert(argv.end(), args.begin(), args.end());
  // Running in socket_ is what makes the relative socket name reach this session's server.
  const ProgramRun r =
      runProgram(argv, {.output = OutputMode::kCaptureCombined, .workingDirectory = socket_});
  EXPECT_TRUE(r.ok()) << args[0] << ": " << r.error() << "\n" << r.output.view();
  return std::string(r.output.view());
}

bool TmuxSession::start(const std::string& dir, unsigned columns, unsigned rows) {
  socket_ = dir;
  // A plain shell: no rc files, a short prompt, no history to recall.
  tmux({"new-session", "-d", "-c", dir, "-x", std::to_string(columns), "-y", std::to_string(rows),
        "env", "PS1=$ ", "HISTFILE=/dev/null", "TERM=tmux-256color", "bash", "--norc", "--noprofile",
        "-i"});
  // The prompt "$ " is compared as "$" because capture() strips trailing spaces.
  return waitForScreen([](const std::vector<std::string>& lines) {
    return !lines.empty() && lines.back() == "$";
  });
}

void TmuxSession::type(const std::string& text, bool enter) {
  // With -l the text is sent literally: "Enter" arrives as five letters, whereas press("Enter")
  // sends the key.
  tmux({"send-keys", "-l", text});
  if (enter) press("Enter");
}

void TmuxSession::press(const std::string& key) { tmux({"send-keys", key}); }

void TmuxSession::resize(unsigned columns) {
  tmux({"resize-window", "-x", std::to_string(columns)});
}

// stoi stops at the newline after the number and throws if the output does not begin with one.
int TmuxSession::historySize() { return std::stoi(tmux({"display-message", "-p", "#{history_size}"})); }

std::vector<std::string> TmuxSession::capture(const std::vector<std::string>& range) {
  std::vector<std::string> args = {"capture-pane", "-p"};
  args.insert(args.end(), range.begin(), range.end());
  const std::string text = tmux(args);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // On a blank line find_last_not_of gives npos, and adding 1 wraps to 0, so the whole line is
    // erased.
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> TmuxSession::screen() {
  std::vector<std::string> lines = capture({});
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::vector<std::string> TmuxSession::history() {
  if (historySize() == 0) return {};
  return capture({"-S", "-", "-E", "-1"});
}

bool TmuxSession::waitForScreen(const std::function<bool(const std::vector<std::string>&)>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The condition is tested before the deadline, so it is tried at least once, each time on a new
  // capture.
  while (!done(screen())) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// An empty prefix matches any line, but an empty list still gives false.
bool anyLineStartsWith(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& line : lines)
    if (line.starts_with(prefix)) return true;
  return false;
}
