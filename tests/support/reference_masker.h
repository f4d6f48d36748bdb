// SPDX-License-Identifier: GPL-3.0-or-later
// The judge of the masker: what masking every occurrence of every form
// gives, by the plainest search there is.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "terminal/masker.h"

// Every occurrence of every form, as intervals; overlapping ones merge into
// one masked run, touching ones stay apart. With a limit, the text is cut
// there and a run that starts before it is masked whole. A cut text ends in
// one more interval, from the first byte where what is left is a piece of a
// form to the end.
inline std::string referenceMask(const std::string& text, const std::vector<std::string>& forms,
                                 std::size_t limit = std::string::npos,
                                 TextEnd textEnd = TextEnd::kWhole) {
  limit = std::min(limit, text.size());
  // By start: each form's occurrences in order, the earliest taken first.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::vector<std::size_t> next;
  for (const std::string& form : forms)
    next.push_back(form.empty() ? std::string::npos : text.find(form));
  for (;;) {
    const auto f =
        static_cast<std::size_t>(std::min_element(next.begin(), next.end()) - next.begin());
    if (f == next.size() || next[f] == std::string::npos) break;
    spans.emplace_back(next[f], next[f] + forms[f].size());
    next[f] = text.find(forms[f], next[f] + 1);
  }
  if (textEnd == TextEnd::kCut) {
    // A proper prefix is shorter than its form.
    std::size_t first = std::string::npos;
    for (const std::string& form : forms) {
      for (std::size_t p = text.size() - std::min(text.size(), form.size() - 1); p < text.size(); ++p) {
        if (form.compare(0, text.size() - p, text, p) == 0) {
          first = std::min(first, p);
          break;
        }
      }
    }
    if (first != std::string::npos) {
      const std::pair<std::size_t, std::size_t> piece{first, text.size()};
      spans.insert(std::upper_bound(spans.begin(), spans.end(), piece,
                                    [](const auto& a, const auto& b) { return a.first < b.first; }),
                   piece);
    }
  }
  std::string out;
  std::size_t shown = 0;
  for (std::size_t i = 0; i < spans.size() && spans[i].first < limit;) {
    const std::size_t start = spans[i].first;
    std::size_t end = spans[i].second;
    for (++i; i < spans.size() && spans[i].first < end; ++i) end = std::max(end, spans[i].second);
    out += text.substr(shown, start - shown);
    out += kMask;
    shown = end;
  }
  return shown < limit ? out + text.substr(shown, limit - shown) : out;
}
