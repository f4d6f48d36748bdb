// SPDX-License-Identifier: GPL-3.0-or-later
#include "process/environment.h"

#include <unistd.h>

#include <string_view>
#include <unordered_set>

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
