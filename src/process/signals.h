// SPDX-License-Identifier: GPL-3.0-or-later
// Every signal disposition the process sets lives here.
//
// At start (setUpSignals): SIGPIPE is ignored, an inherited ignored SIGCHLD
// is reset, and one handler is installed for every signal whose default
// action ends or stops the process, and for SIGCONT, SIGWINCH and SIGCHLD.
// A signal that was inherited as ignored, or that someone else already
// handles (a sanitizer's runtime), is left as it was. Children never see
// any of this: the runner gives them default dispositions and an empty mask.
//
// The handler records. What a signal then does depends on the moment:
// - While a SignalInbox lives (a child runs), every signal is recorded and
//   the inbox's owner acts on it from normal code: forwarding, stopping,
//   redrawing. A stop also erases the status line and puts back the
//   terminal modes in the handler itself, so the screen is clean before
//   another job can take the terminal. A fault the process caused itself
//   (SIGSEGV from a bad access, abort()) is never held back.
// - Otherwise it acts as the default action would, after putting back the
//   terminal modes a TerminalModes guard changed (terminal.h): the process
//   ends, or stops and on being continued changes them again.
#pragma once

#include <termios.h>

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"

void setUpSignals();

// Whether `sig`'s default action ends the process (SIGKILL aside).
bool isEndingSignal(int sig);
// SIGTSTP, SIGTTIN and SIGTTOU: stops that a program may catch.
bool isStopSignal(int sig);

// Stops the process as `sig`'s default action would, and returns once it is
// continued. For normal code, not for a handler.
void stopAsDefault(int sig);

// Records signals for as long as it lives; one at a time per process.
class SignalInbox {
 public:
  SignalInbox();
  // What was recorded and not taken is acted on as if no inbox had been
  // there: the process may end or stop here.
  ~SignalInbox();
  SignalInbox(const SignalInbox&) = delete;
  SignalInbox& operator=(const SignalInbox&) = delete;

  // The errno of a wake-up pipe that could not be made, or 0. Without one
  // the run loop cannot be woken: its owner must not start a child.
  int error() const { return error_; }
  // Readable once a signal has been recorded; poll it beside the rest.
  int wakeFd() const { return wakeRead_.get(); }
  // The signals recorded since the last call, each once, SIGCONT first.
  std::vector<int> take();
  // Stops recording and returns what was recorded and not yet taken.
  std::vector<int> close();

 private:
  bool open_ = true;
  int error_ = 0;
  // The pipe lives only as long as the inbox, so no descriptor outlasts a
  // run; the handler writes to a copy of the write end.
  UniqueFd wakeRead_;
  UniqueFd wakeWrite_;
};

// The terminal whose modes a guard changed, so that a signal acting as the
// default puts them back first. One at a time; terminal.h's TerminalModes
// is the only caller.
void registerTerminalModes(int fd, const struct termios* saved, const struct termios* changed);
void unregisterTerminalModes();

// The erase of a transient line (terminal/output.h) that a stop arriving
// while a SignalInbox lives writes from the handler, in one write that
// never waits, if `fd` is then in the foreground. `bytes` must outlive
// the arming. Armed for one stop; a disarm says how many of the bytes the
// handler wrote since (0 when none).
void armStopErase(int fd, std::string_view bytes);
std::size_t disarmStopErase();
