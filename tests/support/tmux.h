// SPDX-License-Identifier: GPL-3.0-or-later
// A real terminal emulator for the tests: a private tmux server (its own
// socket) with one window of a fixed size running an interactive bash with
// the prompt "$ ", typed at with send-keys and read with capture-pane.
#pragma once

#include <functional>
#include <string>
#include <vector>

class TmuxSession {
 public:
  TmuxSession() = default;
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;
  // Ends the server and whatever still runs in it.
  ~TmuxSession();

  // Why no session can be started here, or empty.
  static std::string missing();

  // `dir` holds the socket and is the shell's working directory.
  bool start(const std::string& dir, unsigned columns = 80, unsigned rows = 24);
  // Types `text` as it is, then Enter when `enter` holds.
  void type(const std::string& text, bool enter = true);
  // Keys by tmux's names, such as "C-z" or "Enter".
  void press(const std::string& key);
  void resize(unsigned columns);
  // How many lines have scrolled off the window into its history, as tmux
  // counts them, and those lines, oldest first, trailing blanks dropped.
  int historySize();
  std::vector<std::string> history();
  // What the window shows, one line each, trailing blanks and empty lines
  // at the bottom dropped.
  std::vector<std::string> screen();
  // Polls the screen until `done` holds for it, or 30 s pass.
  bool waitForScreen(const std::function<bool(const std::vector<std::string>&)>& done);

 private:
  std::string tmux(const std::vector<std::string>& args);
  std::vector<std::string> capture(const std::vector<std::string>& range);
  // The directory of the server's socket.
  std::string socket_;
};

// Whether some line starts with `prefix`.
bool anyLineStartsWith(const std::vector<std::string>& lines, const std::string& prefix);
