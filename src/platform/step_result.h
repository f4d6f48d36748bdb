// SPDX-License-Identifier: GPL-3.0-or-later
// The outcome of one step: success, or an error holding one text. Small,
// and never does I/O: only main prints an error. A value that comes back
// with an outcome travels beside it, in Result<T>.
#pragma once

#include <string>
#include <string_view>
#include <utility>

class [[nodiscard]] StepResult {
 public:
  static StepResult success() { return StepResult(true, {}); }
  static StepResult failure(std::string text) { return StepResult(false, std::move(text)); }

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  StepResult(bool ok, std::string error) : ok_(ok), error_(std::move(error)) {}

  bool ok_;
  std::string error_;
};

// A value and the outcome of making it. A failure may carry a value too
// where the caller says so (what a failed run printed, say).
template <typename T>
class [[nodiscard]] Result {
 public:
  // NOLINTNEXTLINE(google-explicit-constructor): a value is a success.
  Result(T value) : status_(StepResult::success()), value_(std::move(value)) {}
  // NOLINTNEXTLINE(google-explicit-constructor): so is a failure.
  Result(StepResult status, T value = T{}) : status_(std::move(status)), value_(std::move(value)) {}

  bool ok() const { return status_.ok(); }
  const std::string& error() const { return status_.error(); }
  const StepResult& status() const { return status_; }
  T& value() { return value_; }
  const T& value() const { return value_; }

 private:
  StepResult status_;
  T value_;
};

// "WHAT: reason" for a failed system call, such as "open /tmp/x: Permission denied".
StepResult systemFailure(std::string_view what, int err);
