// The outcome of one step: success, or an error carrying one text.
// Steps return it; only main turns an error into a failure line.
#pragma once

#include <string>
#include <utility>

class [[nodiscard]] StepResult {
 public:
  static StepResult success() { return StepResult(true, {}); }
  static StepResult failure(std::string text) { return StepResult(false, std::move(text)); }

  bool ok() const { return ok_; }
  const std::string& error() const& { return error_; }
  std::string&& error() && { return std::move(error_); }

 private:
  StepResult(bool ok, std::string error) : ok_(ok), error_(std::move(error)) {}

  bool ok_;
  std::string error_;
};
