// SPDX-License-Identifier: GPL-3.0-or-later
// The lsblk listing parser on arbitrary bytes: every result is "/dev/" and
// a name without white space, and there are never more than lines.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/text.h"
#include "probes/disk_listing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view listing(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> disks = parseDiskListing(listing);
  const auto lines = static_cast<std::size_t>(std::count(listing.begin(), listing.end(), '\n')) + 1;
  if (disks.size() > lines) std::abort();
  for (const std::string& disk : disks) {
    if (!disk.starts_with("/dev/") || disk.size() == 5) std::abort();
    for (std::size_t pos = 0; pos < disk.size(); ++pos)
      if (whiteSpaceAt(disk, pos) != 0) std::abort();
  }
  return 0;
}
