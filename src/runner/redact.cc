/*
 * Replaces occurrences of a secret in a captured buffer with a fixed mask, in place. Scanning
 * records start offsets, ascending and non-overlapping, across successive calls. Masking relies on
 * those offsets, so the bytes scanned must not shift in between.
 */
#include "runner/redact.h"

#include <algorithm>

void SecretScanner::scan(std::string_view text, std::size_t fresh) {
  // An empty secret would make size() - 1 below wrap around.
  if (secret_.empty()) return;
  // An occurrence may straddle the old and the new bytes.
  std::size_t from = fresh >= secret_.size() - 1 ? fresh - (secret_.size() - 1) : 0;
  // With a 4-byte secret and fresh = 10, the search backs up to 7, but never into an occurrence
  // already recorded.
  from = std::max(from, next_);
  for (std::size_t pos = text.find(secret_, from); pos != std::string_view::npos;
       pos = text.find(secret_, next_)) {
    hits_.push_back(pos);
    next_ = pos + secret_.size();
  }
}

bool SecretScanner::mask(CaptureBuffer& text) const {
  if (hits_.empty()) return true;
  const std::size_t mask = kSecretMask.size();
  const std::size_t oldSize = text.size();
  if (secret_.size() >= mask) {
    // Shrinks or keeps the size: compact front to back.
    char* data = text.data();
    std::size_t write = hits_[0];
    for (std::size_t i = 0; i < hits_.size(); ++i) {
      std::char_traits<char>::copy(data + write, kSecretMask.data(), mask);
      write += mask;
      const std::size_t from = hits_[i] + secret_.size();
      const std::size_t to = i + 1 < hits_.size() ? hits_[i + 1] : oldSize;
      // The ranges may overlap, hence move; write never passes from, as the mask is no longer than
      // the secret.
      std::char_traits<char>::move(data + write, data + from, to - from);
      write += to - from;
    }
    (void)text.resize(write);  // shrinking always succeeds
    return true;
  }
  // Grows: widen first, then fill back to front so nothing unread is
  // overwritten.
  const std::size_t newSize = oldSize + hits_.size() * (mask - secret_.size());
  // One 3-byte secret in 7 bytes needs 7 + (8 - 3) = 12.
  if (!text.resize(newSize)) return false;
  char* data = text.data();
  std::size_t write = newSize;
  std::size_t end = oldSize;
  for (std::size_t i = hits_.size(); i-- > 0;) {
    const std::size_t from = hits_[i] + secret_.size();
    write -= end - from;
    std::char_traits<char>::move(data + write, data + from, end - from);
    write -= mask;
    std::char_traits<char>::copy(data + write, kSecretMask.data(), mask);
    end = hits_[i];
  }
  return true;
}

bool redactInPlace(CaptureBuffer& text, std::string_view secret) {
  SecretScanner scanner{std::string(secret)};
  scanner.scan(text.view(), 0);
  return scanner.mask(text);
}
