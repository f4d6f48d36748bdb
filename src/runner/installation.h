// SPDX-License-Identifier: GPL-3.0-or-later
// The installation itself: user-name file, staged copies, the unattended
// alis run and the post-install run. Prints its own progress lines.
#pragma once

#include "installer.h"
#include "process/capture_buffer.h"
#include "terminal/masker.h"
#include "base/step_result.h"

// What a failed child printed, kept beside the failure for the failure
// line, with the masker that hides the password in it. Moved in, never
// copied: it can be large.
class FailedOutput {
 public:
  void keep(CaptureBuffer output, Masker masker) {
    output_ = std::move(output);
    masker_ = std::move(masker);
  }
  // Writes it, masked, to standard output; nothing when there is none.
  void write() const { masker_.writeMasked(output_.view()); }

 private:
  CaptureBuffer output_;
  Masker masker_;
};

// After a failed alis or post-install run, `failed` holds its output; the
// error text ends with "Output: " and that output is meant to follow it.
StepResult runInstallation(const VelnarInstaller& installer, FailedOutput& failed);
