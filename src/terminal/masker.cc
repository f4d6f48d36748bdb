// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/masker.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "terminal/output.h"

namespace {

constexpr std::size_t kNone = std::string_view::npos;

// How often a byte turns up in what install scripts print, roughly: the
// rarer, the fewer false starts a search anchored on it makes.
int commonness(unsigned char c) {
  if (c == 0) return 1;
  if (c == ' ') return 6;
  // Paths and options are everywhere in a trace.
  if (std::strchr("etaoinsr-/", c) != nullptr) return 5;
  if ((c >= 'a' && c <= 'z') || std::strchr("._=", c) != nullptr) return 4;
  if ((c >= '0' && c <= '9') || std::strchr(":'\"\n", c) != nullptr) return 3;
  if (c >= 'A' && c <= 'Z') return 2;
  return 1;
}

// The position of the form's rarest byte, the first of them.
std::size_t anchorOf(std::string_view form) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < form.size(); ++i)
    if (commonness(static_cast<unsigned char>(form[i])) <
        commonness(static_cast<unsigned char>(form[best])))
      best = i;
  return best;
}

// The first occurrence of `form` in `text` starting at `from` or later,
// found by looking for its byte at `anchor`.
std::size_t findAnchored(std::string_view text, std::string_view form, std::size_t anchor,
                         std::size_t from) {
  if (text.size() < form.size() || from > text.size() - form.size()) return kNone;
  const std::size_t lastStart = text.size() - form.size();
  const char* base = text.data();
  for (std::size_t at = from; at <= lastStart;) {
    const void* hit = std::memchr(base + at + anchor, form[anchor], lastStart - at + 1);
    if (hit == nullptr) return kNone;
    at = static_cast<std::size_t>(static_cast<const char*>(hit) - base) - anchor;
    if (std::memcmp(base + at, form.data(), form.size()) == 0) return at;
    ++at;
  }
  return kNone;
}

}  // namespace

Masker::Masker(std::vector<std::string> forms) {
  for (std::string& form : forms) {
    if (form.empty() || std::find(forms_.begin(), forms_.end(), form) != forms_.end()) continue;
    anchors_.push_back(anchorOf(form));
    forms_.push_back(std::move(form));
  }
}

namespace {

// Where each form occurs next in a text, found by searches that only ever
// move forward and never further than asked.
class Occurrences {
 public:
  Occurrences(std::string_view text, const std::vector<std::string>& forms,
              const std::vector<std::size_t>& anchors)
      : text_(text), forms_(forms), anchors_(anchors), next_(forms.size(), kNone),
        searched_(forms.size(), 0) {}

  // The first occurrence of any form starting below `limit`, or kNone.
  std::size_t firstBelow(std::size_t limit) {
    std::size_t first = kNone;
    for (std::size_t i = 0; i < forms_.size(); ++i) first = std::min(first, nextBelow(i, limit));
    return first;
  }

  // Takes in every occurrence that starts at `start` or inside what is
  // masked from there, and returns where the masked run ends.
  std::size_t runEnd(std::size_t start) {
    std::size_t end = start + 1;
    for (bool grew = true; grew;) {
      grew = false;
      for (std::size_t i = 0; i < forms_.size(); ++i) {
        for (std::size_t at = nextBelow(i, end); at != kNone; at = nextBelow(i, end)) {
          end = std::max(end, at + forms_[i].size());
          next_[i] = kNone;
          grew = true;
        }
      }
    }
    return end;
  }

 private:
  // Form i's next occurrence not yet taken in, if it starts below `limit`.
  std::size_t nextBelow(std::size_t i, std::size_t limit) {
    if (next_[i] == kNone && searched_[i] < limit) {
      const std::size_t reach = std::min(text_.size(), limit - 1 + forms_[i].size());
      next_[i] = findAnchored(text_.substr(0, reach), forms_[i], anchors_[i], searched_[i]);
      searched_[i] = next_[i] == kNone ? limit : next_[i] + 1;
    }
    return next_[i] < limit ? next_[i] : kNone;
  }

  std::string_view text_;
  const std::vector<std::string>& forms_;
  const std::vector<std::size_t>& anchors_;
  std::vector<std::size_t> next_;
  // Every occurrence of form i starting below searched_[i] is known.
  std::vector<std::size_t> searched_;
};

}  // namespace

// Calls emit() with the pieces of masked text, in order. The text is taken
// a window at a time, so each piece is written while the search has just
// brought it into the cache.
template <typename Emit>
void Masker::scan(std::string_view text, std::size_t stop, Emit&& emit) const {
  constexpr std::size_t kWindow = std::size_t{256} * 1024;
  const std::size_t limit = std::min(text.size(), stop);
  if (forms_.empty()) {
    emit(text.substr(0, limit));
    return;
  }
  // The whole text is searched, so a form that starts before `limit` and
  // ends after it is masked whole.
  Occurrences occurrences(text, forms_, anchors_);
  std::size_t shown = 0;
  std::size_t window = 0;
  do {
    window = std::min(limit, window + kWindow);
    for (std::size_t start = occurrences.firstBelow(window); start != kNone;
         start = occurrences.firstBelow(window)) {
      const std::size_t end = occurrences.runEnd(start);
      emit(text.substr(shown, start - shown));
      emit(kMask);
      shown = end;
    }
    // No occurrence starts below the window's end.
    if (shown < window) {
      emit(text.substr(shown, window - shown));
      shown = window;
    }
  } while (window < limit);
}

void Masker::writeMasked(std::string_view text) const {
  // Pieces between masks may be a byte each; they go out in blocks.
  constexpr std::size_t kBlock = std::size_t{64} * 1024;
  std::string block;
  block.reserve(kBlock);
  scan(text, text.size(), [&](std::string_view piece) {
    if (block.size() + piece.size() > kBlock) {
      writeOut(block);
      block.clear();
    }
    if (piece.size() >= kBlock)
      writeOut(piece);
    else
      block.append(piece);
  });
  writeOut(block);
}

std::string Masker::mask(std::string_view text, std::size_t limit) const {
  std::string masked;
  scan(text, limit, [&](std::string_view piece) { masked.append(piece); });
  return masked;
}
