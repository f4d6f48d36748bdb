// The outcome of one step: success, or an error carrying one text.
// Steps return it; only main turns an error into a failure line.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/capture_buffer.h"

class [[nodiscard]] StepResult {
 public:
  static StepResult success() { return StepResult(true, {}, {}); }
  static StepResult failure(std::string text) { return StepResult(false, std::move(text), {}); }
  // The error's text is `text` followed by a child's captured output. The
  // two stay apart so that a large output is never copied.
  static StepResult failure(std::string text, CaptureBuffer output) {
    return StepResult(false, std::move(text), std::move(output));
  }

  bool ok() const { return ok_; }
  // The error's text, up to any captured output.
  const std::string& error() const { return error_; }
  // The captured output that completes the error's text; usually empty.
  std::string_view output() const { return output_.view(); }

 private:
  StepResult(bool ok, std::string error, CaptureBuffer output)
      : ok_(ok), error_(std::move(error)), output_(std::move(output)) {}

  bool ok_;
  std::string error_;
  CaptureBuffer output_;
};
