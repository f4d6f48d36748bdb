// SPDX-License-Identifier: GPL-3.0-or-later
// The outcome of one step: success, or an error. An error holds a text and,
// after a failed child run, that child's captured output with the masker it
// must be shown through. Steps return it; only main prints it, as the
// failure label, error(), then writeOutput(), then a line break.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/capture_buffer.h"
#include "platform/masker.h"

class [[nodiscard]] StepResult {
 public:
  static StepResult success() { return StepResult(true, {}, {}, {}); }
  static StepResult failure(std::string text) { return StepResult(false, std::move(text), {}, {}); }
  // The output is attached, never copied: it can be large.
  static StepResult failure(std::string text, CaptureBuffer output, Masker masker) {
    return StepResult(false, std::move(text), std::move(output), std::move(masker));
  }

  bool ok() const { return ok_; }
  // The error's own words; the captured output follows it when shown.
  const std::string& error() const { return error_; }
  // Writes the captured output, masked, to standard output; nothing when
  // there is none.
  void writeOutput() const { masker_.writeOut(output_.view()); }

 private:
  StepResult(bool ok, std::string error, CaptureBuffer output, Masker masker)
      : ok_(ok), error_(std::move(error)), output_(std::move(output)), masker_(std::move(masker)) {}

  bool ok_;
  std::string error_;
  CaptureBuffer output_;
  Masker masker_;
};
