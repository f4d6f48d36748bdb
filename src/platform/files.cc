/*
 * Writes bytes to a path in place, creating or truncating the file, and reports the first failing
 * system call with the path and reason. The mode given to open counts only for a new file, so
 * forceMode sets it on an existing one too. A failure midway leaves the file truncated or partly
 * written.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/text.h"
#include "platform/unique_fd.h"

namespace {

StepResult failure(const char* op, const std::string& path, int err) {
  return StepResult::failure(std::string(op) + " " + path + ": " + systemReason(err));
}

}  // namespace

StepResult writeWholeFile(const std::string& path, std::string_view bytes, mode_t mode,
                          WriteOptions options) {
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  if (options.noFollow) flags |= O_NOFOLLOW;
  int raw;
  do {
    raw = ::open(path.c_str(), flags, mode);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return failure("open", path, errno);
  UniqueFd fd(raw);

  // Before the first byte: an existing file may have been readable by others.
  if (options.forceMode && ::fchmod(fd.get(), mode) != 0) return failure("chmod", path, errno);

  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd.get(), data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure("write", path, errno);
    }
    // write may take fewer bytes than asked, so the loop continues from the first unwritten one.
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::close(fd.release()) != 0) return failure("close", path, errno);
  return StepResult::success();
}
