#include "runner/redact.h"

#include <vector>

void redactInPlace(std::string& text, std::string_view secret) {
  if (secret.empty()) return;
  std::vector<std::size_t> hits;
  for (std::size_t pos = text.find(secret); pos != std::string::npos;
       pos = text.find(secret, pos + secret.size()))
    hits.push_back(pos);
  if (hits.empty()) return;

  const std::size_t mask = kSecretMask.size();
  const std::size_t oldSize = text.size();
  if (secret.size() >= mask) {
    // Shrinks or keeps the size: compact front to back.
    std::size_t write = hits[0];
    for (std::size_t i = 0; i < hits.size(); ++i) {
      std::char_traits<char>::copy(text.data() + write, kSecretMask.data(), mask);
      write += mask;
      const std::size_t from = hits[i] + secret.size();
      const std::size_t to = i + 1 < hits.size() ? hits[i + 1] : oldSize;
      std::char_traits<char>::move(text.data() + write, text.data() + from, to - from);
      write += to - from;
    }
    text.resize(write);
    return;
  }
  // Grows: widen first, then fill back to front so nothing unread is overwritten.
  const std::size_t newSize = oldSize + hits.size() * (mask - secret.size());
  text.resize(newSize);
  std::size_t write = newSize;
  std::size_t end = oldSize;
  for (std::size_t i = hits.size(); i-- > 0;) {
    const std::size_t from = hits[i] + secret.size();
    write -= end - from;
    std::char_traits<char>::move(text.data() + write, text.data() + from, end - from);
    write -= mask;
    std::char_traits<char>::copy(text.data() + write, kSecretMask.data(), mask);
    end = hits[i];
  }
}
