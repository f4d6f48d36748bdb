// Writes a whole file in one operation: create or truncate, write, close.
// Failures come back as "open PATH: reason" and the like.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "step_result.h"

struct WriteOptions {
  // Also give an existing file `mode`; a new file gets it (less the umask)
  // either way.
  bool forceMode = false;
  // Refuse to write through a symbolic link at the path itself.
  bool noFollow = false;
};

StepResult writeWholeFile(const std::string& path, std::string_view bytes, mode_t mode,
                          WriteOptions options);
