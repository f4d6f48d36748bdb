// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogue/prompts.h"

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/echo_off.h"
#include "platform/output.h"
#include "probes/disk_listing.h"

StepResult getUserInput(VelnarInstaller& installer) {
  std::vector<std::string> disks;
  StepResult r = detectDisks(&disks);
  if (!r.ok()) return StepResult::failure("failed to detect disks: " + r.error());
  if (disks.empty()) return StepResult::failure("no disks detected");

  writeLine("Available disks:");
  for (std::size_t i = 0; i < disks.size(); ++i)
    writeLine(std::to_string(i + 1) + ". " + disks[i]);
  writeOut("Select disk (1-" + std::to_string(disks.size()) + "): ");

  ConsoleReader input = ConsoleReader::overFd(STDIN_FILENO);
  std::int64_t choice = 0;
  if (!input.readInteger(&choice).ok() || choice < 1 ||
      static_cast<std::uint64_t>(choice) > disks.size())
    return StepResult::failure("invalid disk selection");
  installer.device = disks[static_cast<std::size_t>(choice - 1)];

  writeOut("Enter username: ");
  r = input.readWord(&installer.username);
  if (!r.ok()) return StepResult::failure("failed to read username: " + r.error());

  {
    // Off before the prompt is shown: an answer typed at once is hidden too.
    EchoOff hidden;
    writeOut("Enter password: ");
    r = input.readWord(&installer.password);
  }
  if (!r.ok()) return StepResult::failure("failed to read password: " + r.error());

  writeLine("Installing to " + installer.device + " with user " + installer.username);
  return StepResult::success();
}

StepResult validateDisk(const VelnarInstaller& installer) {
  if (installer.device.empty()) return StepResult::failure("no device selected");
  if (installer.device.starts_with("/dev/")) return StepResult::success();
  return StepResult::failure("invalid device path: " + installer.device);
}
