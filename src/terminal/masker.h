// SPDX-License-Identifier: GPL-3.0-or-later
// Masks given byte strings ("forms") in text that is about to be shown.
// Each run of overlapping occurrences becomes one kMask; where occurrences
// overlap, the longest reaches furthest, so no piece of any form survives.
// Every occurrence is masked, however short the form. One scan (after a
// small sample of a long text, to pick each form's rarest byte) and no list
// of positions: writeMasked writes through one fixed block whatever the
// text; mask() returns a masked copy, for a line at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/two_way.h"

inline constexpr std::string_view kMask = "********";

// How a text ends: where its writer stopped, or where it was cut (what
// followed was lost), so that its last bytes may begin an occurrence.
enum class TextEnd { kWhole, kCut };

class Masker {
 public:
  // Masks nothing.
  Masker() = default;
  // Empty forms are dropped.
  explicit Masker(std::vector<std::string> forms);

  // Writes `text` to standard output, masked. A cut text's last bytes,
  // from the first that begin a form, are masked too, as the start of an
  // occurrence that may have gone on.
  void writeMasked(std::string_view text, TextEnd end = TextEnd::kWhole) const;
  // `text` masked, as above. With a limit, only the first `limit` bytes are
  // shown, and an occurrence that starts among them is masked whole,
  // wherever it ends.
  std::string mask(std::string_view text, std::size_t limit = std::string_view::npos,
                   TextEnd end = TextEnd::kWhole) const;

 private:
  struct Form {
    std::string bytes;
    // The shortest shift at which the form can occur again overlapping
    // itself: its length when it cannot.
    std::size_t period;
    // What a search falls back to when a text makes sifting cost too much.
    TwoWay twoWay;
    // The two positions a search compares first (the same one for a
    // one-byte form), by a fixed guess at the rarest bytes; a long text
    // picks its own from a sample.
    std::size_t rare;
    std::size_t second;
    // Whether that guess has the rarest byte common enough to sift for
    // two bytes rather than leap to one.
    bool sifts;
  };

  template <typename Sink>
  void scan(std::string_view text, std::size_t stop, TextEnd end, Sink& sink) const;
  // Where shown masking ends: past `limit` when a run reaches beyond it.
  template <typename Sink>
  std::size_t scanTo(std::string_view text, std::size_t limit, Sink& sink) const;
  // The first position from which the rest of `text` is a piece of a form
  // that the text ends inside, or npos.
  std::size_t cutPieceAt(std::string_view text) const;

  // Forms that share a pair of bytes side by side are searched by a search
  // for that pair: the pairs, the group of each form (npos for none).
  static std::vector<std::size_t> groupForms(const std::vector<std::string_view>& forms,
                                             const std::array<std::uint64_t, 256>& rarity,
                                             std::vector<std::string>& groups);

  std::vector<Form> forms_;
  std::vector<std::string> pairs_;
  std::vector<TwoWay> pairSearches_;
  std::vector<std::size_t> groupOf_;
};
