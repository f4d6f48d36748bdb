// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

#include "base/io.h"
#include "base/sys.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace {

StepResult failure(const char* op, const std::string& path, const std::string& reason) {
  return StepResult::failure(std::string(op) + " " + path + ": " + reason);
}

StepResult failure(const char* op, const std::string& path, int err) {
  return systemFailure(std::string(op) + " " + path, err);
}

// Why `st` is not a plain file of ours that may be rewritten, or empty.
std::string whyRefused(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return systemReason(ELOOP);
  if (S_ISDIR(st.st_mode)) return systemReason(EISDIR);
  if (S_ISFIFO(st.st_mode)) return "is a FIFO, not a regular file";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "is a device, not a regular file";
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  if (st.st_nlink != 1) return "has " + std::to_string(st.st_nlink) + " links, not one";
  // Another user could rewrite what was written, later, under the same name.
  if (st.st_uid != ::geteuid())
    return "owned by uid " + std::to_string(st.st_uid) + ", not by the installer";
  return {};
}

StepResult writeAndClose(UniqueFd fd, const std::string& path, std::string_view bytes) {
  if (const int err = writeAll(fd.get(), bytes); err != 0) return failure("write", path, err);
  if (::close(fd.release()) != 0) return failure("close", path, errno);
  return StepResult::success();
}

// Every signal but the process's own faults held while it lives, so that
// none can end the process between a temporary file's creation and its
// rename or removal. What came meanwhile acts once this goes.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    for (int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS}) sigdelset(&all, fault);
    ::sigprocmask(SIG_BLOCK, &all, &old_);
  }
  ~EndingSignalsHeld() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t old_{};
};

std::string temporaryName(const std::string& path) {
  std::uint64_t noise = 0;
  if (::getrandom(&noise, sizeof noise, 0) != sizeof noise) noise ^= static_cast<std::uint64_t>(::getpid());
  return path + ".tmp-" + std::to_string(noise);
}

}  // namespace

StepResult writeRegularFile(const std::string& path, std::string_view bytes, mode_t mode) {
  // O_NONBLOCK: a FIFO planted after the check must not hold the open.
  constexpr int kFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  struct stat before {};
  const bool existed = ::lstat(path.c_str(), &before) == 0;
  int raw;
  if (existed) {
    if (const std::string why = whyRefused(before); !why.empty()) return failure("open", path, why);
    raw = retryOnEintr([&] { return sys().open(path.c_str(), kFlags, 0); });
  } else if (errno == ENOENT) {
    raw = retryOnEintr([&] { return sys().open(path.c_str(), kFlags | O_CREAT | O_EXCL, mode); });
  } else {
    return failure("lstat", path, errno);
  }
  if (raw < 0) return failure("open", path, errno);
  UniqueFd fd(raw);

  // What was opened is what was checked, or the file just made.
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return failure("stat", path, errno);
  if (const std::string why = whyRefused(opened); !why.empty()) return failure("open", path, why);
  if (existed && (before.st_dev != opened.st_dev || before.st_ino != opened.st_ino))
    return failure("open", path, "changed while being opened");
  if (retryOnEintr([&] { return ::ftruncate(fd.get(), 0); }) != 0)
    return failure("truncate", path, errno);
  return writeAndClose(std::move(fd), path, bytes);
}

StepResult replaceFile(const std::string& path, std::string_view bytes, mode_t mode) {
  // It holds the password: never left behind under its temporary name.
  const EndingSignalsHeld held;
  std::string temp;
  int raw = -1;
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    temp = temporaryName(path);
    raw = retryOnEintr([&] {
      return sys().open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    });
    if (raw < 0 && errno != EEXIST) break;
  }
  if (raw < 0) return failure("open", path, errno);
  UniqueFd fd(raw);

  StepResult r = StepResult::success();
  if (::fchmod(fd.get(), mode) != 0) r = failure("chmod", path, errno);
  if (r.ok()) r = writeAndClose(std::move(fd), path, bytes);
  if (r.ok() && sys().rename(temp.c_str(), path.c_str()) != 0) r = failure("rename", path, errno);
  if (!r.ok()) (void)::unlink(temp.c_str());
  return r;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}
