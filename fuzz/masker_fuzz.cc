// SPDX-License-Identifier: GPL-3.0-or-later
// The masker on arbitrary forms and texts, judged by masking every
// occurrence (the tests' reference masker), and its linear search by
// std::string::find. The input makes forms and text by repeating pieces, so
// that forms overlap themselves and texts run on in their periods:
//   byte 0: low two bits, 1 to 4 forms; bit 2, a limit (byte 1); bit 3,
//           a text cut short; high nibble, how many times the text repeats
//           (1 to 16)
//   per form: a byte whose low nibble is the length of a unit (1 to 16) and
//           high nibble how many times it repeats (1 to 16), then the unit
//   the rest: the text
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/reference_masker.h"
#include "terminal/masker.h"
#include "terminal/two_way.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned head = data[0];
  const std::size_t wanted = (head & 3) + 1;
  const std::size_t limit = (head & 4) != 0 ? data[1] : std::string::npos;
  const TextEnd end = (head & 8) != 0 ? TextEnd::kCut : TextEnd::kWhole;
  const std::size_t textRepeats = (head >> 4) + 1;
  std::size_t at = 2;
  std::vector<std::string> forms;
  while (forms.size() < wanted && at < size) {
    const std::size_t unit = (data[at] & 15) + 1;
    const std::size_t repeats = (data[at] >> 4) + 1;
    ++at;
    if (size - at < unit) break;
    const std::string piece(reinterpret_cast<const char*>(data + at), unit);
    at += unit;
    std::string form;
    for (std::size_t i = 0; i < repeats; ++i) form += piece;
    forms.push_back(form);
  }
  const std::string seed(reinterpret_cast<const char*>(data + at), size - at);
  std::string text;
  for (std::size_t i = 0; i < textRepeats; ++i) text += seed;

  if (Masker(forms).mask(text, limit, end) != referenceMask(text, forms, limit, end)) std::abort();
  for (const std::string& form : forms) {
    if (text.size() < form.size()) continue;
    const TwoWay search(form);
    const std::size_t fits = text.size() - form.size() + 1;
    for (std::size_t from = 0; from < fits; from += 1 + from / 8) {
      const std::size_t found = text.find(form, from);
      if (search.find(form, text.data(), from, fits) != (found < fits ? found : std::string::npos))
        std::abort();
    }
  }
  return 0;
}
