// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/masker.h"

#include <algorithm>
#include <vector>

#include "platform/output.h"

Masker::Masker(std::vector<std::string> forms) {
  for (std::string& form : forms) {
    if (form.empty() || std::find(forms_.begin(), forms_.end(), form) != forms_.end()) continue;
    forms_.push_back(std::move(form));
  }
}

// Calls emit() with the pieces of masked text, in order. The text is taken
// a window at a time, so each piece is written while the search has just
// brought it into the cache.
template <typename Emit>
void Masker::scan(std::string_view text, Emit&& emit) const {
  constexpr std::size_t kNone = std::string_view::npos;
  constexpr std::size_t kWindow = 256 * 1024;
  if (forms_.empty()) {
    emit(text);
    return;
  }
  // Per form: the next occurrence not yet taken in, or kNone when there is
  // none starting below searched[i]. Searches only ever move forward.
  std::vector<std::size_t> next(forms_.size(), kNone);
  std::vector<std::size_t> searched(forms_.size(), 0);
  auto ensure = [&](std::size_t i, std::size_t limit) {
    if (next[i] != kNone || searched[i] >= limit) return;
    const std::size_t reach = std::min(text.size(), limit - 1 + forms_[i].size());
    const std::size_t at = text.substr(0, reach).find(forms_[i], searched[i]);
    next[i] = at;
    searched[i] = at == kNone ? limit : at + 1;
  };

  std::size_t shown = 0;
  for (std::size_t window = std::min(text.size(), kWindow);; window = std::min(text.size(), window + kWindow)) {
    while (true) {
      std::size_t start = kNone;
      for (std::size_t i = 0; i < forms_.size(); ++i) {
        ensure(i, window);
        start = std::min(start, next[i]);
      }
      if (start == kNone) break;
      // Take in every occurrence that starts here or inside what is masked.
      std::size_t end = start;
      for (bool grew = true; grew;) {
        grew = false;
        for (std::size_t i = 0; i < forms_.size(); ++i) {
          for (ensure(i, std::max(end, start + 1)); next[i] != kNone && next[i] < std::max(end, start + 1);
               ensure(i, std::max(end, start + 1))) {
            end = std::max(end, next[i] + forms_[i].size());
            next[i] = kNone;
            grew = true;
          }
        }
      }
      emit(text.substr(shown, start - shown));
      emit(kMask);
      shown = end;
    }
    // No occurrence starts below the window's end.
    if (shown < window) {
      emit(text.substr(shown, window - shown));
      shown = window;
    }
    if (window == text.size()) break;
  }
}

void Masker::writeOut(std::string_view text) const {
  // Pieces between masks may be a byte each; they go out in blocks.
  constexpr std::size_t kBlock = 64 * 1024;
  std::string block;
  block.reserve(kBlock);
  scan(text, [&](std::string_view piece) {
    if (block.size() + piece.size() > kBlock) {
      ::writeOut(block);
      block.clear();
    }
    if (piece.size() >= kBlock)
      ::writeOut(piece);
    else
      block.append(piece);
  });
  ::writeOut(block);
}

std::string Masker::mask(std::string_view text) const {
  std::string masked;
  scan(text, [&](std::string_view piece) { masked.append(piece); });
  return masked;
}
