#include "platform/output.h"

#include <unistd.h>

#include <cerrno>

void writeOut(std::string_view text) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A closed or broken stdout leaves nobody to tell.
      return;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}
