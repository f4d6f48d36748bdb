// SPDX-License-Identifier: GPL-3.0-or-later
// Writes whole files in one operation. Failures come back as
// "open PATH: reason" and the like, naming the path the caller gave.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/step_result.h"

// Writes `bytes` to `path`, which must be absent or a regular file with a
// single link, owned by the effective user: a symbolic link, FIFO, device,
// directory, hard link or another user's file there is refused before
// anything is truncated, and no open can block. A new file gets `mode` less
// the umask; an existing one keeps its mode.
StepResult writeRegularFile(const std::string& path, std::string_view bytes, mode_t mode);

// Replaces `path` with a new file holding `bytes`, `mode` from its first
// byte whatever the umask: written under a temporary name beside it, then
// renamed over it. Whatever stood at `path` (a link, another user's file)
// is replaced, never written through. The temporary file never stays:
// signals are held from its creation until it is renamed or removed (only
// SIGKILL, which cannot be held, could leave it).
StepResult replaceFile(const std::string& path, std::string_view bytes, mode_t mode);

// Whether `path` is a directory, following links.
bool isDirectory(const std::string& path);

// Whether both paths name one and the same file (device and inode).
bool sameFile(const std::string& a, const std::string& b);
