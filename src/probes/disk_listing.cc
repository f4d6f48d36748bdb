// SPDX-License-Identifier: GPL-3.0-or-later
#include "probes/disk_listing.h"

#include "process/process.h"
#include "base/text.h"

std::vector<std::string> parseDiskListing(std::string_view listing) {
  std::vector<std::string> disks;
  std::string_view rest = trimWhiteSpace(listing);
  while (true) {
    const std::size_t nl = rest.find('\n');
    const std::vector<std::string_view> fields = splitFields(rest.substr(0, nl));
    // Mounted disks have a fourth field; both shapes count.
    if (fields.size() >= 3 && fields[2] == "disk") disks.push_back("/dev/" + std::string(fields[0]));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return disks;
}

Result<std::vector<std::string>> detectDisks() {
  using Disks = Result<std::vector<std::string>>;
  const ProgramRun listing = runProgram({"lsblk", "-o", "NAME,SIZE,TYPE,MOUNTPOINT", "-n", "-l"}, {});
  if (!listing.ok()) return Disks(listing.status);
  // A name with a NUL would be shown as one device and read by bash as another.
  if (listing.output.view().find('\0') != std::string_view::npos)
    return Disks(StepResult::failure("NUL byte in lsblk output"));
  return parseDiskListing(listing.output.view());
}
