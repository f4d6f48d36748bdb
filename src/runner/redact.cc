#include "runner/redact.h"

#include <string>
#include <vector>

bool redactInPlace(CaptureBuffer& text, std::string_view secret) {
  if (secret.empty()) return true;
  std::vector<std::size_t> hits;
  {
    const std::string_view all = text.view();
    for (std::size_t pos = all.find(secret); pos != std::string_view::npos;
         pos = all.find(secret, pos + secret.size()))
      hits.push_back(pos);
  }
  if (hits.empty()) return true;

  const std::size_t mask = kSecretMask.size();
  const std::size_t oldSize = text.size();
  if (secret.size() >= mask) {
    // Shrinks or keeps the size: compact front to back.
    char* data = text.data();
    std::size_t write = hits[0];
    for (std::size_t i = 0; i < hits.size(); ++i) {
      std::char_traits<char>::copy(data + write, kSecretMask.data(), mask);
      write += mask;
      const std::size_t from = hits[i] + secret.size();
      const std::size_t to = i + 1 < hits.size() ? hits[i + 1] : oldSize;
      std::char_traits<char>::move(data + write, data + from, to - from);
      write += to - from;
    }
    (void)text.resize(write);  // shrinking always succeeds
    return true;
  }
  // Grows: widen first, then fill back to front so nothing unread is
  // overwritten.
  const std::size_t newSize = oldSize + hits.size() * (mask - secret.size());
  if (!text.resize(newSize)) return false;
  char* data = text.data();
  std::size_t write = newSize;
  std::size_t end = oldSize;
  for (std::size_t i = hits.size(); i-- > 0;) {
    const std::size_t from = hits[i] + secret.size();
    write -= end - from;
    std::char_traits<char>::move(data + write, data + from, end - from);
    write -= mask;
    std::char_traits<char>::copy(data + write, kSecretMask.data(), mask);
    end = hits[i];
  }
  return true;
}
