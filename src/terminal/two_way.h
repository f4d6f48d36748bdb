// SPDX-License-Identifier: GPL-3.0-or-later
// A search for one byte string that compares each byte of the text a
// bounded number of times, whatever the text and the string: the two-way
// search of Crochemore and Perrin, in constant memory. What the masker
// falls back to where its faster searches would compare without end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

class TwoWay {
 public:
  TwoWay() = default;
  // Works out how to search for `form`, which must not be empty.
  explicit TwoWay(std::string_view form);

  // The first start in [from, stop) at which `form`, the one this was made
  // for, occurs in `text`, or npos. Every such start must leave room for
  // the whole form: stop <= the text's length - form.size() + 1.
  std::size_t find(std::string_view form, const char* text, std::size_t from,
                   std::size_t stop) const;

 private:
  // The form splits into two halves; the right half is compared first.
  std::size_t split_ = 0;
  // How far a search moves on after a compare of the whole form fails.
  std::size_t shift_ = 1;
  // Whether the left half recurs `shift_` on: then what was matched is
  // remembered across that move.
  bool recurs_ = false;
  // For a window whose last byte is not the form's: how far the window can
  // move before that byte lines up with one of the form's (at most what
  // the type holds).
  std::array<std::uint16_t, 256> leap_{};
};
