// SPDX-License-Identifier: GPL-3.0-or-later
// Where two byte ranges first differ, sixteen bytes to a compare where the
// machine has SSE2: what the masker's searches compare candidates with.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The first i < n where a[i] and b[i] differ, else n. The two may overlap:
// a run is told from the text one period back.
inline std::size_t mismatch(const char* a, const char* b, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  auto same = [&](std::size_t at) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at)));
  };
  for (; n - i >= 64; i += 64) {
    const __m128i q0 = same(i);
    const __m128i q1 = same(i + 16);
    const __m128i q2 = same(i + 32);
    const __m128i q3 = same(i + 48);
    if (_mm_movemask_epi8(_mm_and_si128(_mm_and_si128(q0, q1), _mm_and_si128(q2, q3))) == 0xFFFF)
      continue;
    auto bits = [](__m128i q) { return static_cast<std::uint64_t>(_mm_movemask_epi8(q)) & 0xFFFF; };
    const std::uint64_t equal = bits(q0) | bits(q1) << 16 | bits(q2) << 32 | bits(q3) << 48;
    return i + static_cast<std::size_t>(__builtin_ctzll(~equal));
  }
  for (; n - i >= 16; i += 16) {
    const auto equal = static_cast<unsigned>(_mm_movemask_epi8(same(i)));
    if (equal != 0xFFFF) return i + static_cast<std::size_t>(__builtin_ctz(~equal));
  }
#endif
  for (; i < n; ++i)
    if (a[i] != b[i]) return i;
  return n;
}
