// SPDX-License-Identifier: GPL-3.0-or-later
// masker SEED BYTES PASSWORD: the installer's masker over SEED repeated to
// BYTES bytes in memory, with every form of PASSWORD, written to standard
// output as a failed run's output is. Writes the seconds of the masking
// alone to standard error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "runner/password_forms.h"
#include "terminal/masker.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  const std::string seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (seed.empty()) return 2;
  const std::size_t bytes = std::strtoull(argv[2], nullptr, 10);
  std::string text;
  text.reserve(bytes);
  while (text.size() < bytes) text.append(seed, 0, bytes - text.size());
  const Masker masker = passwordMasker(argv[3]);
  const auto start = std::chrono::steady_clock::now();
  masker.writeMasked(text);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::fprintf(stderr, "%.6f\n", took.count());
  return 0;
}
