// Masks a secret in captured output before it is shown.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/capture_buffer.h"

inline constexpr std::string_view kSecretMask = "********";

// Finds the occurrences of a secret, left to right and not overlapping, in
// a text that arrives piece by piece; scanning each piece as it comes keeps
// the work off the end of a large capture.
class SecretScanner {
 public:
  explicit SecretScanner(std::string secret) : secret_(std::move(secret)) {}

  // `text` is everything so far; its bytes from `fresh` on are new.
  void scan(std::string_view text, std::size_t fresh);

  // Rewrites `text`, which scan() saw whole, with each occurrence replaced by
  // kSecretMask. False only when memory for a longer text runs out; the text
  // is then unchanged.
  bool mask(CaptureBuffer& text) const;

 private:
  std::string secret_;
  std::vector<std::size_t> hits_;
  // Where the next occurrence may start at the earliest.
  std::size_t next_ = 0;
};

// Scans and masks in one go. An empty secret changes nothing.
bool redactInPlace(CaptureBuffer& text, std::string_view secret);
