// SPDX-License-Identifier: GPL-3.0-or-later
#include "process/spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <utility>

#include "process/interpreter.h"
#include "base/io.h"
#include "base/sys.h"

namespace {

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

// "start NAME: reason". ENOENT for a script that is there means its #!
// interpreter is missing (a CR left by an editor, say); that is named.
StepResult startFailure(const std::string& name, const SpawnRequest& request, int err) {
  if (err == ENOENT) {
    const std::string why = missingInterpreter(request.program, request.workingDirectory);
    if (!why.empty()) return StepResult::failure("start " + name + ": " + why);
  }
  return systemFailure("start " + name, err);
}

}  // namespace

Child::~Child() {
  if (pid_ > 0) (void)wait();
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0) (void)wait();
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, -1);
    output_ = std::move(other.output_);
  }
  return *this;
}

int Child::wait() {
  output_.reset();
  if (pid_ <= 0) {
    // Reaped already (or never started): waitpid(-1) would take someone
    // else's child.
    if (status_ < 0) errno = ECHILD;
    return status_;
  }
  int status = 0;
  const pid_t r = retryOnEintr([&] { return sys().waitpid(pid_, &status, 0); });
  pid_ = -1;
  if (r < 0) return -1;
  status_ = status;
  return status;
}

Result<Child> spawnChild(const SpawnRequest& request) {
  const std::string& name = request.argv.at(0);
  if (StepResult r = checkWorkingDirectory(request.workingDirectory); !r.ok()) return Result<Child>(r);

  UniqueFd readEnd;
  UniqueFd writeEnd;
  if (request.output != OutputMode::kDiscard) {
    std::array<int, 2> fds{};
    if (sys().pipe2(fds.data(), O_CLOEXEC) != 0) return Result<Child>(systemFailure("pipe", errno));
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    // A larger pipe lets a chatty child run ahead with fewer wake-ups. The
    // default size works too, so failure is ignored.
    (void)::fcntl(readEnd.get(), F_SETPIPE_SZ, kPipeSize);
    if (::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK) != 0) return Result<Child>(systemFailure("pipe", errno));
  }

  FileActions actions;
  SpawnAttr attr;
  if (!actions.ok() || !attr.ok()) return Result<Child>(systemFailure("start " + name, ENOMEM));
  int rc = prepareChild(actions.get(), request.output, writeEnd.get(), request.workingDirectory);
  if (rc == 0) rc = cleanSignals(attr.get());
  if (rc != 0) return Result<Child>(systemFailure("start " + name, rc));

  const std::vector<char*> args = pointerTable(request.argv);
  std::vector<char*> envp;
  if (request.environment) envp = pointerTable(*request.environment);
  pid_t pid = -1;
  rc = sys().posixSpawn(&pid, request.program.c_str(), actions.get(), attr.get(), args.data(),
                     request.environment ? envp.data() : environ);
  if (rc != 0) return Result<Child>(startFailure(name, request, rc));
  // Our copy of the write end goes with this scope, or the pipe never ends.
  return Child(pid, std::move(readEnd));
}
