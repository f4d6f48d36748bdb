// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/terminal_job.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

// The longest readUntil and waitExit go on. They poll for 50 ms at a time, so the deadline is
// noticed even when nothing arrives.
constexpr auto kPatience = std::chrono::seconds(30);

bool readExactly(int fd, void* to, std::size_t len) {
  auto* p = static_cast<char*>(to);
  while (len > 0) {
    const ssize_t n = ::read(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

bool writeExactly(int fd, const void* from, std::size_t len) {
  const auto* p = static_cast<const char*>(from);
  while (len > 0) {
    const ssize_t n = ::write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

// The job: its own group, the terminal's foreground, then exec.
[[noreturn]] void becomeJob(const JobSetup& setup, int slave) {
  // setsid gives the job a session without a controlling terminal and makes it a group leader as
  // well, so a signal to -job_ reaches its group in both cases.
  if (!setup.controlling) {
    ::setsid();
  } else {
    ::signal(SIGTTOU, SIG_IGN);
    ::setpgid(0, 0);
    // The job's new group is still in the background here, where tcsetpgrp would stop it with
    // SIGTTOU. The signal is ignored just for this call, as an ignored signal would stay ignored
    // across exec.
    if (setup.foreground) ::tcsetpgrp(slave, ::getpid());
    ::signal(SIGTTOU, SIG_DFL);
  }
  // As a shell starts a job, even where this test was started with them
  // ignored (in the background of a script, say).
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGQUIT, SIG_DFL);
  // All three streams are put in place before closefrom(3), which closes the slave and the
  // caller's stdoutFd.
  int in = slave;
  if (!setup.stdinFile.empty()) in = ::open(setup.stdinFile.c_str(), O_RDONLY);
  ::dup2(in, 0);
  ::dup2(setup.stdoutFd >= 0 ? setup.stdoutFd : slave, 1);
  ::dup2(slave, 2);
  ::closefrom(3);
  if (!setup.coreDumps) {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
  }
  // putenv keeps the pointer and makes no copy, so these strings must live until exec. Being set
  // before execvp, a PATH among them also decides where the program is looked up.
  std::vector<std::string> env = setup.env;
  for (std::string& e : env) ::putenv(e.data());
  std::vector<char*> argv;
  for (const std::string& a : setup.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

// The stand-in shell's terminal, for its SIGUSR1 handler.
int gShellTerminal = -1;

// Runs while the shell's group is in the background, which works only because the shell ignores
// SIGTTOU.
void takeTerminalBack(int) { (void)::tcsetpgrp(gShellTerminal, ::getpgrp()); }

// Field `index` (1 = pid) of /proc/PID/stat, or empty.
std::string statField(pid_t pid, int index) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return {};
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  // What follows ") " begins with field 3, the state, so the count starts there and `index` must
  // be at least 3. For "7 (a b) S 1 7 7 34816 9", index 8 takes six words and gives 9.
  for (int i = 3; i <= index && rest >> field; ++i) {
  }
  return field;
}

}  // namespace

TerminalJob::~TerminalJob() {
  // SIGKILL ends a stopped job too. The job is the shell's child and not this process's, so only
  // the shell is waited for.
  if (job_ > 0) ::kill(-job_, SIGKILL);
  if (shell_ > 0) {
    ::kill(shell_, SIGKILL);
    ::waitpid(shell_, nullptr, 0);
  }
}

bool TerminalJob::start(const JobSetup& setup) {
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
  master_.reset(master);
  slave_.reset(slave);
  // Set before the fork, so the job finds this width from its first look. Zero leaves the size as
  // openpty made it.
  if (setup.columns != 0) {
    const winsize size{24, setup.columns, 0, 0};
    ::ioctl(master, TIOCSWINSZ, &size);
  }
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  report_.reset(report[0]);
  UniqueFd reportWrite(report[1]);

  shell_ = ::fork();
  if (shell_ < 0) return false;
  if (shell_ == 0) {
    // The stand-in shell: leads the session, owns the terminal, and reports
    // the job's pid and then its wait status.
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    // Told to, it takes the terminal back from the job.
    gShellTerminal = slave;
    ::signal(SIGTTOU, SIG_IGN);
    ::signal(SIGUSR1, takeTerminalBack);
    const pid_t job = ::fork();
    if (job == 0) becomeJob(setup, slave);
    // Under setsid the job makes its own group; a shell's setpgid first
    // would make it a group leader, which setsid refuses.
    if (setup.controlling) ::setpgid(job, job);
    // Sent after setpgid, so when start() returns the group of a controlling job exists, whichever
    // of the two processes ran first.
    if (!writeExactly(report[1], &job, sizeof job)) ::_exit(1);
    // Without WUNTRACED a stopped job does not end this wait; stopped() looks in /proc instead.
    int status = 0;
    while (::waitpid(job, &status, 0) < 0 && errno == EINTR) {
    }
    ::_exit(writeExactly(report[1], &status, sizeof status) ? 0 : 1);
  }
  // With this copy of the write end still open, the read below would never see end of file if the
  // shell died.
  reportWrite.reset();
  if (!readExactly(report_.get(), &job_, sizeof job_)) return false;
  return true;
}

// Written at the slave end, as a program's output is, so it comes out at the master and lands in
// seen_.
void TerminalJob::show(const std::string& bytes) {
  writeExactly(slave_.get(), bytes.data(), bytes.size());
}

bool TerminalJob::readUntil(const std::function<bool(const std::string&)>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // The test is put to the whole transcript, before any reading, so what has been seen already can
  // satisfy it.
  while (!done(seen_)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd p{master_.get(), POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(master_.get(), buf, sizeof buf);
    if (n > 0) seen_.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

// Text shown earlier counts: to wait for a second showing of the same text, use readUntil with a
// test that tells them apart.
bool TerminalJob::waitFor(const std::string& text) {
  return readUntil([&](const std::string& s) { return s.find(text) != std::string::npos; });
}

void TerminalJob::type(const std::string& keys) {
  // A key the terminal does not take shows up as a missing echo or effect.
  writeExactly(master_.get(), keys.data(), keys.size());
}

// Gives the raw wait status, to be read with WIFEXITED and the like: exit code 3 comes back as
// 768. It is -1 after the deadline or if the shell died without its report, and the pids are then
// kept for the destructor.
int TerminalJob::waitExit() {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  int status = -1;
  while (true) {
    pollfd p[2] = {{report_.get(), POLLIN, 0}, {master_.get(), POLLIN, 0}};
    if (std::chrono::steady_clock::now() > deadline) return -1;
    if (::poll(p, 2, 50) <= 0) continue;
    // Output goes first: a job that writes more than the terminal buffers would otherwise block
    // and never exit.
    if ((p[1].revents & POLLIN) != 0) {
      char buf[4096];
      const ssize_t n = ::read(master_.get(), buf, sizeof buf);
      if (n > 0) seen_.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if ((p[0].revents & (POLLIN | POLLHUP)) != 0) {
      if (!readExactly(report_.get(), &status, sizeof status)) return -1;
      break;
    }
  }
  ::waitpid(shell_, nullptr, 0);
  // Both processes are gone and their numbers may be given out again, so the destructor must not
  // signal them.
  shell_ = -1;
  job_ = -1;
  // Whatever the job left in the terminal.
  pollfd p{master_.get(), POLLIN, 0};
  // Ends once 50 ms pass with nothing to read.
  while (::poll(&p, 1, 50) > 0) {
    char buf[4096];
    const ssize_t n = ::read(master_.get(), buf, sizeof buf);
    if (n <= 0) break;
    seen_.append(buf, static_cast<std::size_t>(n));
  }
  return status;
}

bool TerminalJob::stopped() const { return processState(job_) == 'T'; }

char processState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return '?';
  // pid (comm) state ...; comm may hold blanks.
  return line[line.rfind(')') + 2];
}

// The first word is the number of the system call the process is blocked in, or "running" when it
// is not blocked; it is empty if the file cannot be read.
std::string blockedIn(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string call;
  in >> call;
  return call;
}

// Only sends the signal; the shell's handler acts later, so a caller that needs the change waits
// until foregroundGroup() shows it.
void TerminalJob::toBackground() { ::kill(shell_, SIGUSR1); }

pid_t TerminalJob::foregroundGroup() const {
  const std::string field = statField(job_, 8);
  return field.empty() ? -1 : std::stoi(field);
}

void TerminalJob::setLocalFlags(tcflag_t set, tcflag_t clear) {
  termios t{};
  ::tcgetattr(slave_.get(), &t);
  // A flag in both `set` and `clear` ends up cleared.
  t.c_lflag = (t.c_lflag | set) & ~clear;
  ::tcsetattr(slave_.get(), TCSANOW, &t);
}

tcflag_t TerminalJob::localFlags() const {
  termios t{};
  ::tcgetattr(slave_.get(), &t);
  return t.c_lflag;
}

bool TerminalJob::echoOn() const { return (localFlags() & ECHO) != 0; }

int TerminalJob::pendingInput() const {
  int queued = -1;
  ::ioctl(slave_.get(), FIONREAD, &queued);
  return queued;
}

// Replays the transcript byte by byte, each byte one column, and overwrites as a terminal does:
// "ab\rc" gives "cb". Escapes not handled below are kept as plain characters.
std::string renderScreen(const std::string& transcript) {
  std::vector<std::string> lines(1);
  std::size_t col = 0;
  for (std::size_t i = 0; i < transcript.size(); ++i) {
    const char c = transcript[i];
    std::string& line = lines.back();
    if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      col = 0;
    } else if (c == '\x1b' && transcript.compare(i, 3, "\x1b[K") == 0) {
      // The cursor may stand beyond the text; without the min, resize would lengthen the line
      // instead of cutting it.
      line.resize(std::min(line.size(), col));
      i += 2;
    } else if (c == '\x1b' && (transcript.compare(i, 5, "\x1b[?7l") == 0 ||
                                transcript.compare(i, 5, "\x1b[?7h") == 0)) {
      i += 4;
    } else if (c == '\x1b' && transcript.compare(i, 3, "\x1b[C") == 0) {
      ++col;
      i += 2;
    } else if (c == '\x1b' && transcript.compare(i, 3, "\x1b[J") == 0) {
      // Rows are only ever added at the bottom here, so the cursor's row is
      // the last one.
      line.resize(std::min(line.size(), col));
      i += 2;
    } else {
      // Moving right writes nothing by itself; the gap is filled with blanks only when a character
      // lands beyond it, so "a\x1b[C\x1b[Cb" gives "a  b".
      if (col > line.size()) line.resize(col, ' ');
      if (col < line.size())
        line[col] = c;
      else
        line.push_back(c);
      ++col;
    }
  }
  std::string screen;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) screen += '\n';
    screen += lines[i];
  }
  return screen;
}

std::vector<std::string> statusDraws(const std::string& seen) {
  const std::string open = "\r\x1b[K\x1b[C\x1b[J\r\x1b[?7l";
  const std::string close = "\x1b[?7h\r";
  std::vector<std::string> draws;
  for (std::size_t at = seen.find(open); at != std::string::npos; at = seen.find(open, at + 1)) {
    const std::size_t start = at + open.size();
    const std::size_t end = seen.find(close, start);
    // A draw whose closing sequence has not arrived yet is left out.
    if (end == std::string::npos) break;
    draws.push_back(seen.substr(start, end - start));
  }
  return draws;
}
