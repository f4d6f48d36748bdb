// SPDX-License-Identifier: GPL-3.0-or-later
// The outcome of one step: success, or an error holding one text. Small,
// and never does I/O: only main prints an error. The text is what is
// shown, never parsed.
//
// A value that comes back with an outcome travels in Result<T>: a value or
// an error, never both and never neither.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

class [[nodiscard]] StepResult {
 public:
  static StepResult success() { return StepResult(true, {}); }
  static StepResult failure(std::string text) { return StepResult(false, std::move(text)); }

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

  // The same failure, its text put after the caller's words ("WHAT: text").
  StepResult wrapped(std::string_view what) const {
    return StepResult(false, std::string(what) + ": " + error_);
  }

 private:
  StepResult(bool ok, std::string error) : ok_(ok), error_(std::move(error)) {}

  bool ok_;
  std::string error_;
};

// "WHAT: reason" for a failed system call, such as "open /tmp/x: Permission denied".
StepResult systemFailure(std::string_view what, int err);

// Asking a failure for its value, or building a Result from a success, is
// a fault in the program, not in the run: it ends the process at once.
[[noreturn]] void resultMisused(const char* what);

template <typename T>
class [[nodiscard]] Result {
 public:
  // NOLINTNEXTLINE(google-explicit-constructor): a value is a success.
  Result(T value) : value_(std::move(value)) {}
  // Only a failure; a success without a value does not exist.
  explicit Result(StepResult failure) : status_(std::move(failure)) {
    if (status_.ok()) resultMisused("Result built from a success without a value");
  }

  bool ok() const { return value_.has_value(); }
  // Empty for a success.
  const std::string& error() const { return status_.error(); }
  StepResult status() const { return status_; }

  T& value() {
    if (!ok()) resultMisused("value() of a failed Result");
    return *value_;
  }
  const T& value() const {
    if (!ok()) resultMisused("value() of a failed Result");
    return *value_;
  }

 private:
  // Two members, each always built, rather than a variant: a compiler that
  // cannot follow a variant's index sees its destructor reach a string that
  // was never built.
  StepResult status_ = StepResult::success();
  std::optional<T> value_;
};
