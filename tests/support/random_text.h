// SPDX-License-Identifier: GPL-3.0-or-later
// Random texts over a small alphabet, so that a search meets near misses
// and overlaps everywhere.
#pragma once

#include <cstddef>
#include <random>
#include <string>

inline std::string drawText(std::mt19937& random, const std::string& alphabet,
                            std::size_t length) {
  std::string text(length, '\0');
  for (char& c : text) c = alphabet[random() % alphabet.size()];
  return text;
}
