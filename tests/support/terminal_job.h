// SPDX-License-Identifier: GPL-3.0-or-later
// The installer on a real pseudo-terminal, started the way a shell starts a
// job: a stand-in shell leads the terminal's session and waits, and the
// installer runs in a process group of its own, made the terminal's
// foreground group. Only then do Ctrl-C and Ctrl-Z from the keyboard behave
// as they do for an operator (a stop is discarded for an orphaned group).
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <vector>

#include "base/unique_fd.h"

struct JobSetup {
  // The command to start, already wrapped in the sandbox.
  std::vector<std::string> argv;
  // NAME=value entries added to the environment.
  std::vector<std::string> env;
  // Terminal width; 0 leaves the pty's default.
  unsigned short columns = 0;
  // A file for standard input instead of the terminal.
  std::string stdinFile;
  // False: started in the background, as `cmd &` would be.
  bool foreground = true;
  // False: the job starts a session of its own, as under `setsid`; the
  // terminal is then its standard streams but not its controlling terminal.
  bool controlling = true;
  // Core dumps as the test process allows them; otherwise none.
  bool coreDumps = false;
  // An fd for standard output instead of the terminal (a pipe, say).
  int stdoutFd = -1;
};

class TerminalJob {
 public:
  TerminalJob() = default;
  TerminalJob(const TerminalJob&) = delete;
  TerminalJob& operator=(const TerminalJob&) = delete;
  // Kills whatever is left of the job.
  ~TerminalJob();

  // False when the job could not be started.
  bool start(const JobSetup& setup);

  // Reads the terminal until `done` holds for all seen so far, or 30 s pass.
  bool readUntil(const std::function<bool(const std::string&)>& done);
  bool waitFor(const std::string& text);
  void type(const std::string& keys);
  // Writes `bytes` to the terminal as another program would (a `tee`).
  void show(const std::string& bytes);
  // The job's wait status once it has ended, or -1 after 30 s.
  int waitExit();
  // Whether the job's process is stopped (state T).
  bool stopped() const;

  // The stand-in shell takes the terminal back: the job runs on in the
  // background, as after Ctrl-Z and `bg`.
  void toBackground();
  // The terminal's foreground group as the job sees it, or -1.
  pid_t foregroundGroup() const;

  tcflag_t localFlags() const;
  void setLocalFlags(tcflag_t set, tcflag_t clear);
  bool echoOn() const;
  // Bytes typed and not yet read by anyone.
  int pendingInput() const;

  pid_t pid() const { return job_; }
  const std::string& seen() const { return seen_; }
  void clearSeen() { seen_.clear(); }

 private:
  pid_t shell_ = -1;
  pid_t job_ = -1;
  UniqueFd master_;
  UniqueFd slave_;
  UniqueFd report_;
  std::string seen_;
};

// Applies carriage returns, line feeds, cursor-forward, erase-to-end-of-line
// and erase-to-end-of-screen (ESC [ C, ESC [ K, ESC [ J) to what a
// terminal was sent, as a screen would show it. Other bytes land as they are.
std::string renderScreen(const std::string& transcript);

// The texts of the status lines drawn in a transcript, in order.
std::vector<std::string> statusDraws(const std::string& seen);

// The state letter /proc shows for `pid` (R, S, T, Z, ...), or '?'.
char processState(pid_t pid);
// The number of the system call `pid` is blocked in, as /proc shows it
// ("running" when it is in none), or empty when it is gone.
std::string blockedIn(pid_t pid);
