// SPDX-License-Identifier: GPL-3.0-or-later
// The installation itself: user-name file, staged copies, the unattended
// alis run and the post-install run. Prints its own progress lines.
#pragma once

#include <string>
#include <string_view>

#include "installer.h"
#include "process/capture_buffer.h"
#include "terminal/masker.h"
#include "terminal/terminal.h"
#include "base/step_result.h"

// What a failed child printed, kept beside the failure for the failure
// line, with the masker that hides the password in it. Moved in, never
// copied: it can be large.
class FailedOutput {
 public:
  // `program` names its printer for the operator: "alis".
  void keep(CaptureBuffer output, Masker masker, std::string program) {
    output_ = std::move(output);
    masker_ = std::move(masker);
    program_ = std::move(program);
  }
  // Writes it, masked, to standard output; nothing when there is none.
  void write() const { masker_.writeMasked(output_.view(), end()); }
  // Empty when nothing was kept.
  const std::string& program() const { return program_; }
  // The rows it fills on a screen as shown, masked, with a line break
  // written after it, up to `limit` (rowsTaken in terminal.h): one more
  // when it ends a line.
  std::size_t rows(std::size_t columns, std::size_t limit) const;

 private:
  // A capture that could not hold it all may stop inside a form.
  TextEnd end() const { return output_.cut() ? TextEnd::kCut : TextEnd::kWhole; }

  CaptureBuffer output_;
  Masker masker_;
  std::string program_;
};

// After a failed alis or post-install run, `failed` holds its output; the
// error text ends with "Output: " and that output is meant to follow it.
StepResult runInstallation(const VelnarInstaller& installer, FailedOutput& failed);
