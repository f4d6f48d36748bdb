// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogue/prompts.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "base/text.h"
#include "dialogue/credentials.h"
#include "terminal/console.h"
#include "terminal/terminal.h"
#include "terminal/output.h"
#include "probes/disk_listing.h"

namespace {

// bash drops a NUL from alis.conf, so the answer would not be what was typed.
StepResult checkAnswer(const Word& word) {
  if (word.text.find('\0') != std::string::npos) return StepResult::failure("NUL byte in answer");
  return StepResult::success();
}

// Echo is off: a password typed with a blank in it would be cut short
// unseen, and the new system's passwords would not be what was typed.
StepResult checkPasswordLine(const Word& word) {
  StepResult r = checkAnswer(word);
  if (r.ok() && word.moreOnLine) return StepResult::failure("more than one word on the line");
  return r;
}

StepResult askForAnswers(VelnarInstaller& installer) {
  const Result<std::vector<std::string>> detected = detectDisks();
  if (!detected.ok()) return StepResult::failure("failed to detect disks: " + detected.error());
  const std::vector<std::string>& disks = detected.value();
  if (disks.empty()) return StepResult::failure("no disks detected");

  writeLine("Available disks:");
  for (std::size_t i = 0; i < disks.size(); ++i)
    writeLine(std::to_string(i + 1) + ". " + disks[i]);
  writeOut("Select disk (1-" + std::to_string(disks.size()) + "): ");

  ConsoleReader input = ConsoleReader::overFd(STDIN_FILENO);
  const Result<std::int64_t> choice = input.readInteger();
  if (!choice.ok() || choice.value() < 1 || static_cast<std::uint64_t>(choice.value()) > disks.size())
    return StepResult::failure("invalid disk selection");
  installer.device = disks[static_cast<std::size_t>(choice.value() - 1)];

  writeOut("Enter username: ");
  // One byte more than the system takes, so a longer name shows as such.
  const std::size_t longest = longestUserName();
  Result<Word> username = input.readWord(longest + 1);
  StepResult r = username.ok() ? checkAnswer(username.value()) : username.status();
  if (!r.ok()) return r.wrapped("failed to read username");
  // A second word on the line is dropped; the confirmation line shows what was kept.
  r = checkUserName(username.value(), longest);
  if (!r.ok()) return r;

  Result<Word> password = [&]() -> Result<Word> {
    // Off before the name files are read and the prompt is shown: a
    // password typed ahead while they are read is hidden too.
    EchoOff hidden;
    r = checkUserNameIsFree(username.value().text, liveSystemNames());
    if (!r.ok()) return Result<Word>(r);
    writeOut("Enter password: ");
    return input.readWord(kLongestPassword + 1);
  }();
  // The name's refusal, given as it is.
  if (!r.ok()) return r;
  installer.username = std::move(username.value().text);
  r = password.ok() ? checkPasswordLine(password.value()) : password.status();
  if (!r.ok()) return r.wrapped("failed to read password");
  r = checkPassword(password.value());
  if (!r.ok()) return r;
  installer.password = std::move(password.value().text);

  writeLine("Installing to " + installer.device + " with user " + installer.username);
  return StepResult::success();
}

}  // namespace

StepResult getUserInput(VelnarInstaller& installer) {
  // The standard library says that memory ran out only by throwing. Nothing
  // here throws; the dialogue ends with its failure line instead of an
  // abort, once the stack is unwound and the echo guard has put the
  // terminal back.
  try {
    return askForAnswers(installer);
  } catch (const std::bad_alloc&) {
    return StepResult::failure(systemReason(ENOMEM));
  }
}

StepResult validateDisk(const VelnarInstaller& installer) {
  if (installer.device.empty()) return StepResult::failure("no device selected");
  if (installer.device.starts_with("/dev/")) return StepResult::success();
  return StepResult::failure("invalid device path: " + installer.device);
}
