// SPDX-License-Identifier: GPL-3.0-or-later
// Masks given byte strings ("forms") in text that is about to be shown.
// Each run of overlapping occurrences becomes one kMask; where occurrences
// overlap, the longest reaches furthest, so no piece of any form survives.
// Every occurrence is masked, however short the form. One scan, no list of
// positions and no masked copy: memory stays fixed whatever the text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view kMask = "********";

class Masker {
 public:
  // Masks nothing.
  Masker() = default;
  // Empty forms are dropped.
  explicit Masker(std::vector<std::string> forms);

  // Writes `text` to standard output, masked.
  void writeMasked(std::string_view text) const;
  // `text` masked, for a line at a time. With a limit, only the first
  // `limit` bytes are shown, and an occurrence that starts among them is
  // masked whole, wherever it ends.
  std::string mask(std::string_view text, std::size_t limit = std::string_view::npos) const;

 private:
  template <typename Emit>
  void scan(std::string_view text, std::size_t stop, Emit&& emit) const;

  std::vector<std::string> forms_;
  // Where each form's search looks first: its rarest byte.
  std::vector<std::size_t> anchors_;
};
