// SPDX-License-Identifier: GPL-3.0-or-later
// The dialogue's reads (one integer, two words) on arbitrary bytes. The
// first byte picks how many bytes the source hands over per read, which
// must never change what is read.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.h"
#include "support/text_source.h"
#include "terminal/console.h"

namespace {

std::string dialogue(ConsoleReader& reader) {
  std::string log;
  const Result<std::int64_t> value = reader.readInteger();
  if (value.ok()) {
    log += "int " + std::to_string(value.value()) + "\n";
  } else {
    const std::string& e = value.error();
    if (e != "expected integer" && e != "value out of range" && e != "unexpected newline" &&
        e != "EOF")
      std::abort();
    log += "error " + e + "\n";
  }
  for (int i = 0; i < 2; ++i) {
    const Result<Word> r = reader.readWord();
    if (r.ok()) {
      const std::string& word = r.value().text;
      // A word is never empty and never holds white space.
      if (word.empty()) std::abort();
      for (std::size_t pos = 0; pos < word.size(); ++pos)
        if (whiteSpaceAt(word, pos) != 0) std::abort();
      log += "word " + word + "\n";
    } else {
      if (r.error() != "unexpected newline" && r.error() != "EOF")
        std::abort();
      log += "error " + r.error() + "\n";
    }
  }
  return log;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = data[0] % 8 + 1;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  ConsoleReader whole = readerOverText(input);
  ConsoleReader trickle = readerOverText(input, chunk);
  if (dialogue(whole) != dialogue(trickle)) std::abort();
  return 0;
}
