// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <string_view>
#include <unordered_set>

#include "platform/io.h"
#include "platform/signals.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace {

// A read takes at most what a full pipe holds.
constexpr int kPipeSize = 1024 * 1024;
constexpr std::size_t kReadChunk = kPipeSize;
// The first reads are small, since most children write a line or two;
// each may take as much as was captured so far, up to a full pipe.
constexpr std::size_t kFirstRead = std::size_t{16} * 1024;

// A posix_spawn attribute or file-action object, destroyed on every return.
template <typename T, int (*kInit)(T*), int (*kDestroy)(T*)>
class SpawnObject {
 public:
  SpawnObject() { ok_ = kInit(&object_) == 0; }
  ~SpawnObject() {
    if (ok_) kDestroy(&object_);
  }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  bool ok() const { return ok_; }
  T* get() { return &object_; }

 private:
  T object_{};
  bool ok_ = false;
};

using FileActions = SpawnObject<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init,
                                ::posix_spawn_file_actions_destroy>;
using SpawnAttr = SpawnObject<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;

// Owns a started child; waits for it if nobody else did.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) wait();
  }

  // Returns the raw wait status, or -1 with errno set.
  int wait() {
    int status = 0;
    const pid_t r = retryOnEintr([&] { return ::waitpid(pid_, &status, 0); });
    pid_ = -1;
    return r < 0 ? -1 : status;
  }

 private:
  pid_t pid_;
};

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A bare name is found the way execvp would find it; an empty PATH entry
// means the current directory.
std::optional<std::string> lookUpInPath(const std::string& name) {
  const char* env = std::getenv("PATH");
  const std::string_view path = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = path.find(':', start);
    const std::string_view dir =
        path.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    std::string candidate = std::string(dir.empty() ? "." : dir) + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    start = colon + 1;
  }
}

std::string signalName(int sig) {
  const char* abbrev = ::sigabbrev_np(sig);
  return abbrev != nullptr ? std::string("SIG") + abbrev : std::to_string(sig);
}

std::string describeStatus(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    return "signal: " + signalName(WTERMSIG(status));
  }
  return "wait status " + std::to_string(status);
}

// "WHAT: reason" for a failed system call.
StepResult systemFailure(const std::string& what, int err) {
  return StepResult::failure(what + ": " + systemReason(err));
}

// Watches one started child to its end: reads its output, acts on the
// signals the inbox records, and keeps the observer told. The run ends when
// the child has exited, after the pipe has given what was queued at that
// moment: a process the child left behind with the pipe open can neither
// hold the run nor be captured without end. With no buffer the bytes are
// dropped.
class ChildWatch {
 public:
  ChildWatch(pid_t pid, int fd, int pidFd, CaptureBuffer* out, RunObserver* observer,
             SignalInbox& inbox)
      : pid_(pid), fd_(fd), pidFd_(pidFd), out_(out), observer_(observer), inbox_(inbox),
        sink_(fd >= 0 && out == nullptr ? kReadChunk : 0) {}

  // Returns 0 or an errno value.
  int run() {
    // Taken at once: what came before the spawn.
    bool woken = true;
    while (true) {
      if (woken) {
        for (int sig : inbox_.take()) act(sig);
      }
      if (pidFd_ < 0 && !exited_ && exitedByNow()) noteExit();
      if (exited_ && (fd_ < 0 || left_ == 0)) return 0;
      woken = false;
      if (const int err = waitOnce(&woken); err != 0) return err;
    }
  }

  // Acts on what came after the child was reaped: it cannot be passed on.
  void actAfterReaping(const std::vector<int>& signals) {
    reaped_ = true;
    for (int sig : signals) act(sig);
  }

  // The first signal passed on to the child, or 0.
  int forwarded() const { return forwarded_; }

 private:
  int waitOnce(bool* woken) {
    const std::chrono::milliseconds limit =
        observer_ != nullptr ? observer_->progress(captured()) : std::chrono::milliseconds(-1);
    int timeout = static_cast<int>(limit.count());
    // Without a pidfd the exit is seen on SIGCHLD; this bounds the wait
    // should that never come.
    if (pidFd_ < 0 && (timeout < 0 || timeout > kExitCheckMs)) timeout = kExitCheckMs;
    pollfd p[3] = {{inbox_.wakeFd(), POLLIN, 0}, {pidFd_, POLLIN, 0}, {fd_, POLLIN, 0}};
    if (::poll(p, 3, timeout) < 0) {
      *woken = true;
      return errno == EINTR ? 0 : errno;
    }
    *woken = (p[0].revents & POLLIN) != 0;
    if ((p[1].revents & POLLIN) != 0 && !exited_) noteExit();
    if ((p[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) return readOnce();
    return 0;
  }

  // One read(2). At EOF the pipe is done with, but the run goes on until
  // the child exits.
  int readOnce() {
    std::size_t want = kReadChunk;
    if (out_ != nullptr) want = std::clamp(out_->size(), kFirstRead, kReadChunk);
    if (exited_) want = std::min(want, left_);
    char* to = sink_.data();
    if (out_ != nullptr && (to = out_->spare(want)) == nullptr) return errno;
    const ssize_t n = retryOnEintr([&] { return ::read(fd_, to, want); });
    if (n < 0) return errno == EAGAIN ? 0 : errno;
    if (n == 0) {
      fd_ = -1;
      return 0;
    }
    if (exited_) left_ -= static_cast<std::size_t>(n);
    if (out_ != nullptr) out_->commit(static_cast<std::size_t>(n));
    return 0;
  }

  bool exitedByNow() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
  }

  void noteExit() {
    exited_ = true;
    int queued = 0;
    if (fd_ >= 0 && ::ioctl(fd_, FIONREAD, &queued) == 0) left_ = static_cast<std::size_t>(queued);
  }

  std::string_view captured() const { return out_ != nullptr ? out_->view() : std::string_view{}; }

  // Until it is reaped the child's group cannot be another's, even once
  // the child has exited: its pid stays taken.
  void toGroup(int sig) {
    if (!reaped_) (void)::kill(-pid_, sig);
  }

  void act(int sig) {
    if (sig == SIGCONT) {
      resume();
    } else if (sig == SIGWINCH) {
      if (observer_ != nullptr) observer_->resized();
    } else if (isStopSignal(sig)) {
      pause(sig);
    } else if (isEndingSignal(sig)) {
      // A bash script killed alone leaves its current command running, so
      // the whole group gets it; the run then ends as a failure.
      toGroup(sig);
      if (forwarded_ == 0) forwarded_ = sig;
    }
  }

  // Ctrl-Z: the child's group stops first (SIGSTOP, which a script cannot
  // ignore), the terminal is left as the operator had it, then this
  // process stops. Continued, all goes on where it was.
  void pause(int sig) {
    toGroup(SIGSTOP);
    groupStopped_ = !reaped_;
    if (observer_ != nullptr) observer_->pausing();
    stopAsDefault(sig);
    resume();
  }

  void resume() {
    if (groupStopped_) toGroup(SIGCONT);
    groupStopped_ = false;
    if (observer_ != nullptr) observer_->resumed();
  }

  static constexpr int kExitCheckMs = 500;

  pid_t pid_;
  int fd_;
  int pidFd_;
  CaptureBuffer* out_;
  RunObserver* observer_;
  SignalInbox& inbox_;
  std::vector<char> sink_;
  bool exited_ = false;
  bool reaped_ = false;
  bool groupStopped_ = false;
  int forwarded_ = 0;
  // Bytes still to take once the child has exited.
  std::size_t left_ = 0;
};

// What a child's end means for the run. `forwarded` is a signal passed on to
// it, or 0: the operator asked the run to end, and a child that shrugged
// that off does not make it a success.
StepResult outcome(int status, int forwarded) {
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return StepResult::failure(describeStatus(status));
  if (forwarded != 0) return StepResult::failure("exit status 0 after " + signalName(forwarded));
  return StepResult::success();
}

// A descriptor that becomes readable when the child exits, or -1 where the
// kernel has none. Called through syscall(2): glibc has a wrapper only
// from 2.36 on.
UniqueFd openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
  (void)pid;
  return UniqueFd();
#endif
}

// Finds the file to execute. A hit in a relative PATH entry is made absolute,
// since the child changes directory before exec.
StepResult resolveProgram(const std::string& name, const RunOptions& options,
                          std::string* program) {
  *program = name;
  if (name.find('/') != std::string::npos) return StepResult::success();
  std::optional<std::string> found = lookUpInPath(name);
  if (!found) return StepResult::failure(name + ": executable not found in PATH");
  *program = std::move(*found);
  if ((*program)[0] != '/' && options.workingDirectory) {
    std::array<char, 4096> cwd{};
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) return systemFailure("getcwd", errno);
    *program = std::string(cwd.data()) + "/" + *program;
  }
  return StepResult::success();
}

// posix_spawn reports a failed chdir and a missing program alike, so the
// directory is checked first to name the right one.
StepResult checkWorkingDirectory(const std::optional<std::string>& dir) {
  if (!dir) return StepResult::success();
  struct stat st {};
  if (::stat(dir->c_str(), &st) != 0) return systemFailure("chdir " + *dir, errno);
  if (!S_ISDIR(st.st_mode)) return systemFailure("chdir " + *dir, ENOTDIR);
  return StepResult::success();
}

// Places fds 0-2 and the working directory; returns 0 or an errno value.
int prepareChild(posix_spawn_file_actions_t* fa, OutputMode mode, int pipeFd,
                 const std::optional<std::string>& dir) {
  int rc = ::posix_spawn_file_actions_addopen(fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const bool captureOut = mode != OutputMode::kDiscard;
  // One pipe behind both streams keeps the child's write order.
  const bool captureErr = mode == OutputMode::kCaptureCombined;
  if (rc == 0)
    rc = captureOut ? ::posix_spawn_file_actions_adddup2(fa, pipeFd, STDOUT_FILENO)
                    : ::posix_spawn_file_actions_addopen(fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (rc == 0)
    rc = captureErr ? ::posix_spawn_file_actions_adddup2(fa, pipeFd, STDERR_FILENO)
                    : ::posix_spawn_file_actions_addopen(fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (rc == 0 && dir) rc = ::posix_spawn_file_actions_addchdir_np(fa, dir->c_str());
  // Whatever the installer itself inherited stays out of the child.
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(fa, STDERR_FILENO + 1);
  return rc;
}

// A clean signal mask, default handlers and a session of its own; returns
// 0 or an errno value.
int cleanSignals(posix_spawnattr_t* attr) {
  sigset_t mask;
  sigset_t defaults;
  sigemptyset(&mask);
  sigfillset(&defaults);
  int rc = ::posix_spawnattr_setsigmask(attr, &mask);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(attr, &defaults);
  // No controlling terminal: nothing an unattended child does can stop it
  // on the terminal, draw on it or change its modes; a tool that asks for
  // the terminal fails at once instead of hanging. The terminal's signals
  // reach the installer, which decides what the child's group gets.
  if (rc == 0)
    rc = ::posix_spawnattr_setflags(attr,
                                    POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  return rc;
}

// A null-terminated table over the strings, which must outlive it.
std::vector<char*> pointerTable(const std::vector<std::string>& strings) {
  std::vector<char*> table;
  table.reserve(strings.size() + 1);
  for (const std::string& s : strings) table.push_back(const_cast<char*>(s.c_str()));
  table.push_back(nullptr);
  return table;
}

}  // namespace

StepResult runProgram(const std::vector<std::string>& argv, const RunOptions& options,
                      CaptureBuffer* output) {
  if (output != nullptr) output->release();
  if (argv.empty() || argv[0].empty()) return StepResult::failure("no program given");

  std::string program;
  StepResult r = resolveProgram(argv[0], options, &program);
  if (!r.ok()) return r;
  r = checkWorkingDirectory(options.workingDirectory);
  if (!r.ok()) return r;

  UniqueFd readEnd;
  UniqueFd writeEnd;
  if (options.output != OutputMode::kDiscard) {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) return systemFailure("pipe", errno);
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    // A larger pipe lets a chatty child run ahead with fewer wake-ups. The
    // default size works too, so failure is ignored.
    (void)::fcntl(readEnd.get(), F_SETPIPE_SZ, kPipeSize);
  }

  FileActions actions;
  SpawnAttr attr;
  if (!actions.ok() || !attr.ok()) return systemFailure("start " + argv[0], ENOMEM);
  int rc = prepareChild(actions.get(), options.output, writeEnd.get(), options.workingDirectory);
  if (rc == 0) rc = cleanSignals(attr.get());
  if (rc != 0) return systemFailure("start " + argv[0], rc);

  const std::vector<char*> args = pointerTable(argv);
  std::vector<char*> envp;
  if (options.environment) envp = pointerTable(*options.environment);

  // Recording from before the spawn: a signal that comes before the child
  // is known is still passed on to it.
  SignalInbox inbox;
  pid_t pid = -1;
  rc = ::posix_spawn(&pid, program.c_str(), actions.get(), attr.get(), args.data(),
                     options.environment ? envp.data() : environ);
  if (rc != 0) return systemFailure("start " + argv[0], rc);
  Child child(pid);
  // Our copy must go, or the read below never sees EOF.
  writeEnd.reset();

  const UniqueFd pidFd = openPidFd(pid);
  ChildWatch watch(pid, readEnd.get(), pidFd.get(), output, options.observer, inbox);
  int readError = 0;
  if (readEnd.valid() && ::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK) != 0) readError = errno;
  if (readError == 0) readError = watch.run();
  // Closed before the wait, so a child still writing is not left blocked.
  readEnd.reset();
  const int status = child.wait();
  const int waitError = errno;
  watch.actAfterReaping(inbox.close());
  if (status < 0) return systemFailure("wait " + argv[0], waitError);
  if (readError != 0) return systemFailure("read output of " + argv[0], readError);
  return outcome(status, watch.forwarded());
}

std::vector<std::string> environmentWith(const std::vector<std::string>& additions) {
  auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::unordered_set<std::string_view> replaced;
  for (const std::string& a : additions) replaced.insert(nameOf(a));

  // Everything else as inherited, in order and with any duplicates, as
  // every other child sees it.
  std::vector<std::string> result;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (!replaced.contains(nameOf(entry))) result.emplace_back(entry);
  }
  result.insert(result.end(), additions.begin(), additions.end());
  return result;
}
