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

#include "platform/interpreter.h"
#include "platform/io.h"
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

// The search path for an unset PATH: the C library's own (confstr's
// _CS_PATH, "/bin:/usr/bin" in glibc), which glibc's execvp uses too.
std::string defaultSearchPath() {
  std::array<char, 256> buf{};
  const std::size_t n = ::confstr(_CS_PATH, buf.data(), buf.size());
  return n > 0 && n <= buf.size() ? std::string(buf.data()) : std::string("/bin:/usr/bin");
}

// A bare name is looked up as execvp does: each PATH entry in turn, an empty
// one meaning the current directory, with the default above when PATH is
// unset. Only an executable regular file is taken.
std::optional<std::string> lookUpInPath(const std::string& name) {
  const char* env = std::getenv("PATH");
  const std::string fallback = env != nullptr ? std::string() : defaultSearchPath();
  const std::string_view path = env != nullptr ? std::string_view(env) : fallback;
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

// The signals that would end the installer while a child runs. They are
// passed on to the child's whole process group instead: a bash script
// killed alone leaves its current foreground command running.
constexpr int kForwarded[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

volatile sig_atomic_t gChildGroup = 0;
volatile sig_atomic_t gForwardedSignal = 0;

void forwardToChild(int sig) {
  const int savedErrno = errno;
  if (gChildGroup > 0) {
    (void)::kill(-static_cast<pid_t>(gChildGroup), sig);
    gForwardedSignal = sig;
  } else {
    // No child: what the default would have done. The signal is blocked
    // while this runs and lands, with the default action, on return.
    (void)::signal(sig, SIG_DFL);
    (void)::raise(sig);
  }
  errno = savedErrno;
}

// Installs the forwarding handler once per process; a signal the installer
// was told to ignore stays ignored.
void installForwarding() {
  static const bool installed = [] {
    struct sigaction handler {};
    handler.sa_handler = forwardToChild;
    handler.sa_flags = SA_RESTART;
    sigemptyset(&handler.sa_mask);
    for (int sig : kForwarded) sigaddset(&handler.sa_mask, sig);
    for (int sig : kForwarded) {
      struct sigaction old {};
      if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
        (void)::sigaction(sig, &handler, nullptr);
    }
    return true;
  }();
  (void)installed;
}

// While it lives, the signals of kForwarded reach the child's group rather
// than end the installer. They are blocked from before the spawn until the
// child's group is known, so none can slip past it.
class SignalForwarding {
 public:
  SignalForwarding() {
    installForwarding();
    sigemptyset(&set_);
    for (int sig : kForwarded) sigaddset(&set_, sig);
    (void)::sigprocmask(SIG_BLOCK, &set_, &savedMask_);
    gForwardedSignal = 0;
  }
  SignalForwarding(const SignalForwarding&) = delete;
  SignalForwarding& operator=(const SignalForwarding&) = delete;
  // From here a signal acts as it would with no child; one that came just
  // before went to a child already gone, and still ends the run.
  ~SignalForwarding() {
    gChildGroup = 0;
    if (!started_) (void)::sigprocmask(SIG_SETMASK, &savedMask_, nullptr);
  }

  // From now on signals go to `group`.
  void childStarted(pid_t group) {
    gChildGroup = group;
    started_ = true;
    (void)::sigprocmask(SIG_SETMASK, &savedMask_, nullptr);
  }
  // The signal passed on to the child, or 0.
  static int forwarded() { return gForwardedSignal; }

 private:
  sigset_t set_{};
  sigset_t savedMask_{};
  bool started_ = false;
};

// Reads the child's output until the child has exited, then once more until
// the pipe holds nothing that was there at that moment. A process the child
// left behind with the pipe open can neither hold the run nor be captured
// without end. With no pidfd the run ends at EOF. With no buffer the bytes
// are dropped.
class OutputReader {
 public:
  OutputReader(int fd, int pidFd, CaptureBuffer* out, const RunOptions& options)
      : fd_(fd), pidFd_(pidFd), out_(out), options_(options), sink_(out == nullptr ? kReadChunk : 0) {}

  // Returns 0 or an errno value.
  int run() {
    while (!exited_ || left_ > 0) {
      const ssize_t n = readSome();
      if (n > 0) continue;
      if (n == 0) return 0;
      if (errno != EAGAIN) return errno;
      if (exited_) return 0;
      if (const int err = waitForMore(); err != 0) return err;
    }
    return 0;
  }

 private:
  // One read(2): bytes read, 0 at EOF, or -1 with errno set.
  ssize_t readSome() {
    std::size_t want = kReadChunk;
    if (out_ != nullptr) want = std::clamp(out_->size(), kFirstRead, kReadChunk);
    if (exited_) want = std::min(want, left_);
    char* to = sink_.data();
    if (out_ != nullptr && (to = out_->spare(want)) == nullptr) return -1;
    const ssize_t n = retryOnEintr([&] { return ::read(fd_, to, want); });
    if (n <= 0) return n;
    if (exited_) left_ -= static_cast<std::size_t>(n);
    if (out_ != nullptr) {
      out_->commit(static_cast<std::size_t>(n));
      if (options_.onProgress) (void)options_.onProgress(out_->view());
    }
    return n;
  }

  // Waits for output or for the child's exit. Returns 0 or an errno value.
  int waitForMore() {
    int timeout = -1;
    if (options_.onProgress && out_ != nullptr)
      timeout = static_cast<int>(options_.onProgress(out_->view()).count());
    pollfd p[2] = {{fd_, POLLIN, 0}, {pidFd_, POLLIN, 0}};
    if (::poll(p, pidFd_ >= 0 ? 2 : 1, timeout) < 0) return errno == EINTR ? 0 : errno;
    if ((p[1].revents & POLLIN) == 0) return 0;
    exited_ = true;
    int queued = 0;
    if (::ioctl(fd_, FIONREAD, &queued) != 0) return errno;
    left_ = static_cast<std::size_t>(queued);
    return 0;
  }

  int fd_;
  int pidFd_;
  CaptureBuffer* out_;
  const RunOptions& options_;
  std::vector<char> sink_;
  bool exited_ = false;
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

// "start NAME: reason". ENOENT for a script that is there means its #!
// interpreter is missing (a CR left by an editor, say); that is named.
StepResult startFailure(const std::string& name, const std::string& program,
                        const RunOptions& options, int err) {
  if (err == ENOENT) {
    const std::string why = missingInterpreter(program, options.workingDirectory);
    if (!why.empty()) return StepResult::failure("start " + name + ": " + why);
  }
  return systemFailure("start " + name, err);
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

// A clean signal mask, default handlers and a process group of its own;
// returns 0 or an errno value.
int cleanSignals(posix_spawnattr_t* attr) {
  sigset_t mask;
  sigset_t defaults;
  sigemptyset(&mask);
  sigfillset(&defaults);
  int rc = ::posix_spawnattr_setsigmask(attr, &mask);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(attr, &defaults);
  // A group of its own: the terminal's signals reach the installer, which
  // decides what the child gets.
  if (rc == 0) rc = ::posix_spawnattr_setpgroup(attr, 0);
  if (rc == 0)
    rc = ::posix_spawnattr_setflags(
        attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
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

  SignalForwarding forwarding;
  pid_t pid = -1;
  rc = ::posix_spawn(&pid, program.c_str(), actions.get(), attr.get(), args.data(),
                     options.environment ? envp.data() : environ);
  if (rc != 0) return startFailure(argv[0], program, options, rc);
  Child child(pid);
  forwarding.childStarted(pid);
  // Our copy must go, or the read below never sees EOF. A read that fails
  // closes the pipe before the wait, so a writing child is not left blocked.
  writeEnd.reset();

  int readError = 0;
  if (readEnd.valid()) {
    const UniqueFd pidFd = openPidFd(pid);
    // Non-blocking only when the child's exit can be seen beside the pipe.
    if (pidFd.valid() && ::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK) != 0) readError = errno;
    if (readError == 0) readError = OutputReader(readEnd.get(), pidFd.get(), output, options).run();
  }
  readEnd.reset();
  const int status = child.wait();
  if (status < 0) return systemFailure("wait " + argv[0], errno);
  if (readError != 0) return systemFailure("read output of " + argv[0], readError);
  return outcome(status, SignalForwarding::forwarded());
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
