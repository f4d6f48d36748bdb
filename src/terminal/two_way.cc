// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/two_way.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "terminal/mismatch.h"

namespace {

constexpr std::size_t kNone = std::string_view::npos;
// A memchr call costs about what this many moves by the table do.
constexpr std::size_t kMemchrEvery = 32;

// The start and the period of the form's longest suffix that is greatest
// by one byte order, or by the reverse one.
std::pair<std::size_t, std::size_t> maximalSuffix(std::string_view form, bool reversed) {
  const auto* f = reinterpret_cast<const unsigned char*>(form.data());
  // One before the suffix: kNone + k wraps round to k - 1.
  std::size_t before = kNone;
  std::size_t j = 0;
  std::size_t k = 1;
  std::size_t period = 1;
  while (j + k < form.size()) {
    const unsigned char a = f[j + k];
    const unsigned char b = f[before + k];
    if (reversed ? b < a : a < b) {
      j += k;
      k = 1;
      period = j - before;
    } else if (a == b) {
      if (k != period) {
        ++k;
      } else {
        j += period;
        k = 1;
      }
    } else {
      before = j++;
      k = period = 1;
    }
  }
  return {before + 1, period};
}

}  // namespace

TwoWay::TwoWay(std::string_view form) {
  constexpr std::size_t kMostLeap = std::numeric_limits<std::uint16_t>::max();
  leap_.fill(static_cast<std::uint16_t>(std::min(form.size(), kMostLeap)));
  for (std::size_t i = 0; i + 1 < form.size(); ++i)
    leap_[static_cast<unsigned char>(form[i])] =
        static_cast<std::uint16_t>(std::min(form.size() - 1 - i, kMostLeap));
  // Too short for a suffix to tell anything: the last byte is the right half.
  if (form.size() < 3) {
    split_ = form.size() - 1;
    recurs_ = form.size() == 1 || form[0] == form[1];
    shift_ = recurs_ ? 1 : 2;
    return;
  }
  const auto [forward, forwardPeriod] = maximalSuffix(form, false);
  const auto [backward, backwardPeriod] = maximalSuffix(form, true);
  split_ = std::max(forward, backward);
  const std::size_t period = forward >= backward ? forwardPeriod : backwardPeriod;
  recurs_ = std::memcmp(form.data(), form.data() + period, split_) == 0;
  shift_ = recurs_ ? period : std::max(split_, form.size() - split_) + 1;
}

std::size_t TwoWay::find(std::string_view form, const char* text, std::size_t from,
                         std::size_t stop) const {
  const std::size_t m = form.size();
  const char* f = form.data();
  const char last = f[m - 1];
  // How many of the window's first bytes a move by a period left matched.
  std::size_t memory = 0;
  // Moves by the table since memchr last leapt too short to pay for its
  // call; a text where the form's last byte is rare gets it back soon.
  std::size_t sinceMemchr = kMemchrEvery;
  for (std::size_t j = from; j < stop;) {
    const char end = text[j + m - 1];
    if (end != last) {
      memory = 0;
      const std::size_t leap = leap_[static_cast<unsigned char>(end)];
      // A window can end only on the form's last byte: where the table
      // moves little, memchr may leap to the next one faster.
      if (leap >= kMemchrEvery || sinceMemchr < kMemchrEvery) {
        j += leap;
        ++sinceMemchr;
        continue;
      }
      const void* hit = std::memchr(text + j + m, last, stop - j - 1);
      if (hit == nullptr) return kNone;
      const std::size_t next = static_cast<std::size_t>(static_cast<const char*>(hit) - text) - (m - 1);
      sinceMemchr = next - j >= kMemchrEvery ? kMemchrEvery : 0;
      j = next;
      continue;
    }
    const std::size_t right = std::max(split_, memory);
    const std::size_t i = right + mismatch(f + right, text + j + right, m - 1 - right);
    if (i < m - 1) {
      j += i - split_ + 1;
      memory = 0;
      continue;
    }
    std::size_t left = split_;
    while (left > memory && f[left - 1] == text[j + left - 1]) --left;
    if (left <= memory) return j;
    j += shift_;
    memory = recurs_ ? m - shift_ : 0;
  }
  return kNone;
}
