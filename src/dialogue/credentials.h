// SPDX-License-Identifier: GPL-3.0-or-later
// What the new system takes as a user name and a password. alis creates the
// user with useradd and sets both passwords with passwd only after the disk
// is wiped, so an answer either would refuse is refused when it is read.
// The rules are pure; the names the system already has are asked of the
// live system through a lookup the caller passes in.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/step_result.h"
#include "terminal/console.h"

// passwd (PAM) refuses a longer one.
inline constexpr std::size_t kLongestPassword = 512;

// The longest user name the system takes: its login-name limit less the
// terminating NUL that limit counts.
std::size_t longestUserName();

// Which of useradd's rules the name breaks, or success. `word.length` is
// the whole name's; `word.text` may hold only its first bytes.
StepResult checkUserName(const Word& word, std::size_t longest);

// Answers whether a user, or a group, of that name exists, or why it
// cannot say.
struct NameLookup {
  std::function<Result<bool>(const std::string&)> userExists;
  std::function<Result<bool>(const std::string&)> groupExists;
};

// The live system's /etc/passwd and /etc/group: the live medium is built
// from the same base as the new system. A file that cannot be read names
// nobody; one that is not a regular file is refused ("PATH is not a
// regular file") and never waited on.
NameLookup liveSystemNames();

// useradd also makes a group of the user's name, so a name taken by
// either is refused; a lookup that fails ends the check with its reason.
StepResult checkUserNameIsFree(const std::string& name, const NameLookup& names);

// passwd's rule, on a word read with more than kLongestPassword bytes
// kept. The text never holds any part of the password.
StepResult checkPassword(const Word& word);

// The text between double quotes, every byte that is not printable ASCII
// (and '"' and '\\') escaped, so nothing raw reaches the terminal.
std::string quotedForDisplay(std::string_view text);
