// SPDX-License-Identifier: GPL-3.0-or-later
// Which forms the masker searches together, by a pair of bytes they share.
// A file of its own: the sort it takes would otherwise weigh on how the
// compiler inlines the masker's loops.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "terminal/masker.h"

namespace {

constexpr std::size_t kNone = std::string_view::npos;

// Two bytes side by side, as one number.
using Pair = unsigned;

// Each pair in each form not yet grouped, once per form, in order.
std::vector<std::pair<Pair, std::size_t>> pairsOf(const std::vector<std::string_view>& forms,
                                                  const std::vector<std::size_t>& groupOf) {
  std::vector<std::pair<Pair, std::size_t>> pairs;
  for (std::size_t f = 0; f < forms.size(); ++f) {
    if (groupOf[f] != kNone) continue;
    for (std::size_t i = 0; i + 1 < forms[f].size(); ++i)
      pairs.emplace_back(static_cast<unsigned char>(forms[f][i]) << 8 |
                             static_cast<unsigned char>(forms[f][i + 1]),
                         f);
  }
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  return pairs;
}

// The pair the most forms share, the rarer of those first, and how many
// share it.
std::pair<Pair, std::size_t> mostShared(const std::vector<std::pair<Pair, std::size_t>>& pairs,
                                        const std::array<std::uint64_t, 256>& rarity) {
  Pair best = 0;
  std::size_t bestCount = 0;
  std::uint64_t bestRarity = 0;
  for (std::size_t i = 0; i < pairs.size();) {
    std::size_t j = i;
    while (j < pairs.size() && pairs[j].first == pairs[i].first) ++j;
    const std::uint64_t r = rarity[pairs[i].first >> 8] + rarity[pairs[i].first & 0xFF];
    if (j - i > bestCount || (j - i == bestCount && r < bestRarity)) {
      best = pairs[i].first;
      bestCount = j - i;
      bestRarity = r;
    }
    i = j;
  }
  return {best, bestCount};
}

}  // namespace

std::vector<std::size_t> Masker::groupForms(const std::vector<std::string_view>& forms,
                                            const std::array<std::uint64_t, 256>& rarity,
                                            std::vector<std::string>& groups) {
  std::vector<std::size_t> groupOf(forms.size(), kNone);
  if (forms.size() < 3) return groupOf;
  for (;;) {
    const std::vector<std::pair<Pair, std::size_t>> pairs = pairsOf(forms, groupOf);
    const auto [best, count] = mostShared(pairs, rarity);
    // A pair of one form alone saves nothing.
    if (count < 2) return groupOf;
    groups.push_back({static_cast<char>(best >> 8), static_cast<char>(best & 0xFF)});
    for (const auto& [pair, f] : pairs)
      if (pair == best) groupOf[f] = groups.size() - 1;
  }
}
