// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/masker.h"

#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VELNAR_AVX2 1
#endif

#include "terminal/mismatch.h"
#include "terminal/output.h"

namespace {

constexpr std::size_t kNone = std::string_view::npos;

// How often a byte turns up in what install scripts print, roughly: the
// rarer, the fewer false starts a search anchored on it makes.
unsigned commonness(unsigned char c) {
  if (c == 0) return 1;
  if (c == ' ') return 6;
  // Paths and options are everywhere in a trace.
  if (std::strchr("etaoinsr-/", c) != nullptr) return 5;
  if ((c >= 'a' && c <= 'z') || std::strchr("._=", c) != nullptr) return 4;
  if ((c >= '0' && c <= '9') || std::strchr(":'\"\n", c) != nullptr) return 3;
  if (c >= 'A' && c <= 'Z') return 2;
  return 1;
}

// How rare each byte is, the smaller the rarer: the fixed guess above, or
// what a sample of the text counts, the guess breaking ties.
using Rarity = std::array<std::uint64_t, 256>;

Rarity guessedRarity() {
  Rarity rarity{};
  for (unsigned c = 0; c < 256; ++c) rarity[c] = commonness(static_cast<unsigned char>(c));
  return rarity;
}

// Spread over the text, so a long run of one kind of output does not
// decide for all of it.
constexpr std::size_t kSlices = 16;
constexpr std::size_t kSliceBytes = 4096;
// Below this, counting the sample would cost more than it saves.
constexpr std::size_t kSampleFrom = std::size_t{1} << 20;

Rarity sampledRarity(std::string_view text) {
  Rarity rarity{};
  const std::size_t step = text.size() / kSlices;
  for (std::size_t slice = 0; slice < kSlices; ++slice) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data() + slice * step);
    for (std::size_t i = 0; i < std::min(step, kSliceBytes); ++i) ++rarity[p[i]];
  }
  for (unsigned c = 0; c < 256; ++c)
    rarity[c] = rarity[c] * 8 + commonness(static_cast<unsigned char>(c));
  return rarity;
}

// A byte that turns up less often than once in this many leaves memchr so
// few false starts that it beats sifting.
constexpr std::uint64_t kSparse = 1024;

// The position of the form's rarest byte other than at `skip`, the first
// of them.
std::size_t rarestAt(std::string_view form, const Rarity& rarity, std::size_t skip) {
  std::size_t best = kNone;
  for (std::size_t i = 0; i < form.size(); ++i) {
    if (i == skip) continue;
    if (best == kNone || rarity[static_cast<unsigned char>(form[i])] <
                             rarity[static_cast<unsigned char>(form[best])])
      best = i;
  }
  return best == kNone ? skip : best;
}

// For each length n of the form's prefixes, that prefix's longest border
// (a proper prefix of it that is also its suffix).
std::vector<std::size_t> bordersOf(std::string_view form) {
  std::vector<std::size_t> border(form.size() + 1, 0);
  for (std::size_t i = 1, k = 0; i < form.size(); ++i) {
    while (k > 0 && form[i] != form[k]) k = border[k];
    if (form[i] == form[k]) ++k;
    border[i + 1] = k;
  }
  return border;
}

// The shortest shift at which `form` can overlap itself: its length less
// its longest border.
std::size_t periodOf(std::string_view form) { return form.size() - bordersOf(form).back(); }

// The length of the longest end of `text` that is a proper prefix of
// `form`: what of an occurrence a cut there would leave.
std::size_t prefixLeftAtEnd(std::string_view text, std::string_view form) {
  const std::vector<std::size_t> border = bordersOf(form);
  // Only the last bytes can begin an occurrence that does not fit.
  const std::size_t from = text.size() - std::min(text.size(), form.size() - 1);
  std::size_t k = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    while (k > 0 && text[i] != form[k]) k = border[k];
    if (text[i] == form[k]) ++k;
  }
  return k;
}

// Compare work, counted in bytes compared, that a search may spend per
// byte it has come past; beyond it, the form is searched linearly.
constexpr std::size_t kBudget = 16;
// What a failed candidate costs besides its compare: the restart, and the
// branch it sends the wrong way, about what a scan of 256 bytes costs. Far
// more than the budget per byte, so that a text with candidates at every
// few bytes, however soon each fails, turns the search linear.
constexpr std::size_t kCandidate = 256;
// What it may spend at the start, before the text says anything.
constexpr std::size_t kSlack = std::size_t{64} * 1024;

#if defined(VELNAR_AVX2)
// The first start from `at` on, in steps of 64, whose 64 starts hold one
// with `rare` at rare and `second` at second, or the first with fewer than
// 64 starts left below `stop`. The long stretches where a form is nowhere
// are passed 32 bytes to an instruction where the machine has AVX2, as
// memchr passes them; every start below `stop` must be one whose bytes are
// in the text.
__attribute__((target("avx2"))) std::size_t skipAvx2(const char* base, std::size_t rare,
                                                     std::size_t second, char rareByte,
                                                     char secondByte, std::size_t at,
                                                     std::size_t stop) {
  const __m256i rareBytes = _mm256_set1_epi8(rareByte);
  const __m256i secondBytes = _mm256_set1_epi8(secondByte);
  // No lambda: it would not take on the function's target.
  const char* rares = base + rare;
  const char* seconds = base + second;
  for (; stop - at >= 64; at += 64) {
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rares + at));
    const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rares + at + 32));
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(seconds + at));
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(seconds + at + 32));
    const __m256i both = _mm256_or_si256(
        _mm256_and_si256(_mm256_cmpeq_epi8(a0, rareBytes), _mm256_cmpeq_epi8(b0, secondBytes)),
        _mm256_and_si256(_mm256_cmpeq_epi8(a1, rareBytes), _mm256_cmpeq_epi8(b1, secondBytes)));
    if (_mm256_testz_si256(both, both) == 0) return at;
  }
  return at;
}

bool hasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

// Finds one form. Where its rarest byte is rare indeed, memchr leaps to
// each one and little else is compared. Where it is not, a byte compared at
// each of two of the form's positions sifts the candidates (with SSE2 for
// many starts at once), so a search stops only where both are in place.
// Only candidates are compared whole; a form of one or two bytes needs no
// further compare. A text can still make candidates many and their compares
// long; once they have cost more than a budget per byte searched, the rest
// is searched by the linear two-way search.
class Finder {
 public:
  Finder(std::string_view form, std::size_t period, const TwoWay& twoWay, std::size_t rare,
         std::size_t second, bool sifts)
      : form_(form), period_(period), twoWay_(twoWay), rare_(rare), second_(second),
        rareByte_(form[rare]), secondByte_(form[second]) {
#if defined(__SSE2__)
    sifts_ = sifts;
    rareBytes_ = _mm_set1_epi8(rareByte_);
    secondBytes_ = _mm_set1_epi8(secondByte_);
#else
    (void)sifts;
#endif
  }

  std::size_t size() const { return form_.size(); }
  // Whether the search has turned linear: then only find() searches it.
  bool linear() const { return linear_; }

  // Whether the form occurs at `start`, which must leave room for it; what
  // the compare cost is charged, as for a candidate of its own search.
  bool occursAt(const char* base, std::size_t start) {
    if (base[start + rare_] != rareByte_ || base[start + second_] != secondByte_) {
      charge(start, kCandidate);
      return false;
    }
    return matchesAt(base, start);
  }
  // After an occurrence, the next can start no sooner than this far on.
  std::size_t period() const { return period_; }

  // The first occurrence in `text` that starts in [from, below), or kNone.
  std::size_t find(std::string_view text, std::size_t from, std::size_t below) {
    const std::size_t stop = stopFor(text, below);
    if (linear_) return twoWay_.find(form_, text.data(), from, stop);
#if defined(__SSE2__)
    if (sifts_) return findSifted(text.data(), from, stop);
#endif
    return findByMemchr(text.data(), from, stop);
  }

  // Calls visit(start) for each occurrence that starts in [from, below), in
  // order; it returns where the search goes on, past `start`. The same as
  // find() in a loop, without sifting a block again for each occurrence in
  // it, which is what a frequent form costs.
  // Always inlined, as sift() is: the one-form loops depend on it, and the
  // compiler's budget for the whole file would otherwise decide.
  template <typename Visit>
  __attribute__((always_inline)) void each(std::string_view text, std::size_t from,
                                           std::size_t below, Visit&& visit) {
    std::size_t at = from;
#if defined(__SSE2__)
    const std::size_t stop = sifts_ ? stopFor(text, below) : 0;
    const char* base = text.data();
    // Read once: what the visit writes could be anything, to the compiler.
    const bool sifted = form_.size() <= 2;
    // A form of one or two bytes that cannot overlap itself has no sifted
    // start inside an occurrence, so the next is simply the next bit: no
    // chain through where the visit resumes.
    const bool apart = sifted && period_ == form_.size();
    while (!linear_ && at < stop && stop - at >= kSifted) {
      std::size_t next = at + kSifted;
      std::uint64_t hits = sift(base, at);
      if (hits == 0) next = skip(base, next, stop);
      while (hits != 0) {
        const std::size_t start = at + static_cast<std::size_t>(__builtin_ctzll(hits));
        if (apart) {
          visit(start);
          hits &= hits - 1;
          continue;
        }
        if (!sifted && !matchesAt(base, start)) {
          if (linear_) {
            next = start + 1;
            break;
          }
          hits &= hits - 1;
          continue;
        }
        const std::size_t resume = visit(start);
        if (resume - at >= kSifted) {
          next = resume;
          break;
        }
        hits &= ~std::uint64_t{0} << (resume - at);
      }
      at = next;
    }
#endif
    for (std::size_t start = find(text, at, below); start != kNone; start = find(text, at, below))
      at = visit(start);
  }

  // The last occurrence of the run that the one at `at` starts: while the
  // text repeats itself one period back, the form recurs each period, and
  // nowhere between. Only for a form that overlaps itself.
  std::size_t lastInRun(std::string_view text, std::size_t at) const {
    const std::size_t end = at + form_.size();
    const std::size_t repeated =
        mismatch(text.data() + end, text.data() + end - period_, text.size() - end);
    return at + repeated / period_ * period_;
  }

 private:
#if defined(__SSE2__)
  std::size_t findSifted(const char* base, std::size_t at, std::size_t stop) {
    for (; at < stop && stop - at >= kSifted; at += kSifted) {
      std::uint64_t hits = sift(base, at);
      if (hits == 0) {
        at = skip(base, at + kSifted, stop) - kSifted;
        continue;
      }
      for (; hits != 0; hits &= hits - 1) {
        const std::size_t start = at + static_cast<std::size_t>(__builtin_ctzll(hits));
        if (matchesAt(base, start)) return start;
        if (linear_) return twoWay_.find(form_, base, start + 1, stop);
      }
    }
    for (; at < stop; ++at) {
      if (base[at + rare_] != rareByte_ || base[at + second_] != secondByte_) continue;
      if (matchesAt(base, at)) return at;
      if (linear_) return twoWay_.find(form_, base, at + 1, stop);
    }
    return kNone;
  }
#endif

  std::size_t findByMemchr(const char* base, std::size_t at, std::size_t stop) {
    while (at < stop) {
      const void* hit = std::memchr(base + at + rare_, rareByte_, stop - at);
      if (hit == nullptr) return kNone;
      at = static_cast<std::size_t>(static_cast<const char*>(hit) - base) - rare_;
      if (base[at + second_] == secondByte_) {
        if (matchesAt(base, at)) return at;
      } else {
        charge(at, kCandidate);
      }
      if (linear_) return twoWay_.find(form_, base, at + 1, stop);
      ++at;
    }
    return kNone;
  }

  // Where starts end: below `below`, and the form fits in the text.
  std::size_t stopFor(std::string_view text, std::size_t below) const {
    return text.size() < form_.size() ? 0 : std::min(below, text.size() - form_.size() + 1);
  }

#if defined(__SSE2__)
  // Starts sifted at once.
  static constexpr std::size_t kSifted = 64;

  // The first block of starts from `at` on with a sifted start in it, or
  // the first with fewer than kSifted starts left below `stop`.
  std::size_t skip(const char* base, std::size_t at, std::size_t stop) const {
    if (stop - at < kSifted) return at;
#if defined(VELNAR_AVX2)
    if (hasAvx2()) return skipAvx2(base, rare_, second_, rareByte_, secondByte_, at, stop);
#endif
    while (stop - at >= kSifted && sift(base, at) == 0) at += kSifted;
    return at;
  }

  // A bit for each start in [at, at + kSifted) with both compared bytes in
  // place. Every such start must be below stopFor(), so that every byte
  // read is inside the text.
  __attribute__((always_inline)) std::uint64_t sift(const char* base, std::size_t at) const {
    // A form of one byte compares it once.
    const bool once = rare_ == second_;
    auto quarter = [&](std::size_t start) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + rare_ + start));
      const __m128i rare = _mm_cmpeq_epi8(a, rareBytes_);
      if (once) return rare;
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + second_ + start));
      return _mm_and_si128(rare, _mm_cmpeq_epi8(b, secondBytes_));
    };
    const __m128i q0 = quarter(at);
    const __m128i q1 = quarter(at + 16);
    const __m128i q2 = quarter(at + 32);
    const __m128i q3 = quarter(at + 48);
    // Mostly nothing is there: one test for all four.
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(q0, q1), _mm_or_si128(q2, q3))) == 0) return 0;
    auto bits = [](__m128i q) { return static_cast<std::uint64_t>(_mm_movemask_epi8(q)) & 0xFFFF; };
    return bits(q0) | bits(q1) << 16 | bits(q2) << 32 | bits(q3) << 48;
  }
#endif

  // Whether a candidate, with both sifted bytes in place, is an occurrence;
  // what the compare cost is charged.
  bool matchesAt(const char* base, std::size_t start) {
    if (form_.size() <= 2) return true;
    const std::size_t same = mismatch(base + start, form_.data(), form_.size());
    if (same == form_.size()) {
      charge(start, same);
      return true;
    }
    charge(start, kCandidate + same);
    return false;
  }

  // Work spent by a search that has come as far as `at`; past the budget,
  // the search is linear from then on.
  void charge(std::size_t at, std::size_t work) {
    work_ += work;
    if (work_ > kBudget * at + kSlack) linear_ = true;
  }

  std::string_view form_;
  std::size_t period_;
  const TwoWay& twoWay_;
  std::size_t rare_;
  std::size_t second_;
  char rareByte_;
  char secondByte_;
  std::size_t work_ = 0;
  bool linear_ = false;
#if defined(__SSE2__)
  bool sifts_;
  // Each byte sixteen times over, for the compare; made once, not per search.
  __m128i rareBytes_;
  __m128i secondBytes_;
#endif
};

// Taken a window at a time, so each piece is written while the search has
// just brought it into the cache.
constexpr std::size_t kWindow = std::size_t{256} * 1024;

// One form: the next occurrence starts a period on or later, so one that
// cannot overlap itself is a straight loop. One that can is taken a run at
// a time; the two are compiled apart, so the straight loop carries nothing
// of the runs.
template <bool kOverlaps, typename Sink>
std::size_t scanOne(std::string_view text, std::size_t limit, Finder& finder, Sink& out) {
  // A copy of its own, whose address nothing takes, so that where it
  // writes stays in registers rather than in memory every copy could alias.
  Sink sink = out;
  const std::size_t size = finder.size();
  const std::size_t period = finder.period();
  std::size_t shown = 0;
  std::size_t from = 0;
  std::size_t window = 0;
  do {
    window = std::min(limit, window + kWindow);
    finder.each(text, from, window, [&](std::size_t at) {
      std::size_t end = at + size;
      from = at + period;
      // Occurrences that start inside the run join it, wherever it ends:
      // those one period apart where the text repeats itself, and others
      // that reach past where it stops repeating.
      if constexpr (kOverlaps) {
        for (std::size_t next = at; next != kNone; next = finder.find(text, from, end)) {
          const std::size_t last = finder.lastInRun(text, next);
          end = last + size;
          from = last + period;
        }
      }
      // No substr: its check for a start past the end costs at every mask.
      sink.masked({text.data() + shown, at - shown});
      shown = end;
      return from;
    });
    from = std::max(from, window);
    if (shown < window) {
      sink.text(text.substr(shown, window - shown));
      shown = window;
    }
  } while (window < limit);
  out = sink;
  return shown;
}

// Forms that share two bytes side by side, found together: one search for
// those two bytes, and a compare of each form where they stand in it. The
// forms of one password mostly keep its letters and digits as they are, so
// a few such pairs cover them all, and a text is sifted a few times rather
// than once for each form.
struct Group {
  std::string_view pair;
  // Where the pair occurs, in order, from hits_[0] on; hits before `base`
  // were dropped once no member needed them.
  std::vector<std::size_t> hits;
  std::size_t base = 0;
  // Starts of the pair below this have all been searched for.
  std::size_t searched = 0;
  // The pair is too frequent to pay: its members search on their own.
  bool dense = false;
};

// Where the pair occurs too often to be worth listing: more than once in
// this many bytes, past a start.
constexpr std::size_t kDenseEvery = 16;
constexpr std::size_t kListedFirst = 4096;

// For each form, its group, or kNone for a form searched on its own; each
// group's pair, chosen as the one the most forms not yet grouped share,
// the rarer first. Only worth it for several forms.

// Where each of several forms occurs next, found by searches that only
// ever move forward and never further than asked.
class Occurrences {
 public:
  Occurrences(std::string_view text, std::vector<Finder>& finders, std::vector<Group>& groups,
              std::vector<Finder>& pairFinders, std::vector<std::size_t> groupOf,
              const std::vector<std::string_view>& forms)
      : text_(text), finders_(finders), groups_(groups), pairFinders_(pairFinders),
        groupOf_(std::move(groupOf)), offset_(finders.size(), 0), cursor_(finders.size(), 0),
        next_(finders.size(), kNone), from_(finders.size(), 0) {
    for (std::size_t i = 0; i < forms.size(); ++i)
      if (groupOf_[i] != kNone) offset_[i] = forms[i].find(groups_[groupOf_[i]].pair);
  }

  // The earliest occurrence of any form that starts below `below`, or
  // kNone; `which` is its form.
  std::size_t first(std::size_t below, std::size_t& which) {
    std::size_t start = kNone;
    for (std::size_t i = 0; i < finders_.size(); ++i) {
      const std::size_t at = nextBelow(i, below);
      if (at < start) {
        start = at;
        which = i;
      }
    }
    return start;
  }

  // Takes in form `which`'s next occurrence, the earliest, and every one
  // that starts inside what is masked from there; returns where that run
  // ends.
  std::size_t takeRun(std::size_t which) {
    std::size_t end = take(which);
    for (bool grew = true; grew;) {
      grew = false;
      for (std::size_t i = 0; i < finders_.size(); ++i) {
        for (std::size_t at = nextBelow(i, end); at != kNone; at = nextBelow(i, end)) {
          end = std::max(end, take(i));
          grew = true;
        }
      }
    }
    return end;
  }

 private:
  // Form i's next occurrence not yet taken in, if it starts below `below`.
  std::size_t nextBelow(std::size_t i, std::size_t below) {
    if (next_[i] == kNone && from_[i] < below) {
      next_[i] = search(i, from_[i], below);
      if (next_[i] == kNone) from_[i] = below;
    }
    return next_[i] < below ? next_[i] : kNone;
  }

  // Form i's first occurrence that starts in [from, below), by its group's
  // pair where it has one.
  std::size_t search(std::size_t i, std::size_t from, std::size_t below) {
    Finder& finder = finders_[i];
    const std::size_t g = groupOf_[i];
    if (g == kNone || groups_[g].dense || finder.linear()) return finder.find(text_, from, below);
    if (text_.size() < finder.size()) return kNone;
    below = std::min(below, text_.size() - finder.size() + 1);
    if (from >= below) return kNone;
    Group& group = groups_[g];
    const std::size_t offset = offset_[i];
    list(g, below + offset);
    if (group.dense) return finder.find(text_, from, below);
    std::size_t& at = cursor_[i];
    at = std::max(at, group.base);
    for (; at - group.base < group.hits.size(); ++at) {
      const std::size_t hit = group.hits[at - group.base];
      if (hit < from + offset) continue;
      if (hit >= below + offset) return kNone;
      const std::size_t start = hit - offset;
      if (finder.occursAt(text_.data(), start)) return start;
      if (finder.linear()) return finder.find(text_, start + 1, below);
    }
    return kNone;
  }

  // Lists group g's pair up to `below`, unless it turns out too frequent.
  void list(std::size_t g, std::size_t below) {
    Group& group = groups_[g];
    Finder& pairs = pairFinders_[g];
    if (group.searched >= below) return;
    dropTaken(g);
    for (std::size_t at = group.searched;;) {
      const std::size_t hit = pairs.find(text_, at, below);
      if (hit == kNone) break;
      group.hits.push_back(hit);
      at = hit + 1;
      const std::size_t listed = group.base + group.hits.size();
      if (listed > kListedFirst && listed * kDenseEvery > hit) {
        group.dense = true;
        group.hits = {};
        return;
      }
    }
    group.searched = below;
  }

  // Drops the hits every member not searching on its own has passed.
  void dropTaken(std::size_t g) {
    Group& group = groups_[g];
    if (group.hits.size() < kListedFirst) return;
    std::size_t passed = group.base + group.hits.size();
    for (std::size_t i = 0; i < finders_.size(); ++i)
      if (groupOf_[i] == g && !finders_[i].linear())
        passed = std::min(passed, std::max(cursor_[i], group.base));
    if (passed - group.base < group.hits.size() / 2) return;
    group.hits.erase(group.hits.begin(), group.hits.begin() + static_cast<std::ptrdiff_t>(passed - group.base));
    group.base = passed;
  }

  // Takes in form i's next occurrence and, for a form that overlaps
  // itself, the rest of the run it starts; returns where that ends.
  std::size_t take(std::size_t i) {
    Finder& finder = finders_[i];
    const std::size_t last =
        finder.period() < finder.size() ? finder.lastInRun(text_, next_[i]) : next_[i];
    from_[i] = last + finder.period();
    next_[i] = kNone;
    return last + finder.size();
  }

  std::string_view text_;
  std::vector<Finder>& finders_;
  std::vector<Group>& groups_;
  // A search for each group's pair.
  std::vector<Finder>& pairFinders_;
  // Form i's group, or kNone; where the group's pair first stands in it;
  // the first of the group's hits it has not yet passed.
  std::vector<std::size_t> groupOf_;
  std::vector<std::size_t> offset_;
  std::vector<std::size_t> cursor_;
  // Form i's next occurrence, or kNone when none starts below from_[i].
  std::vector<std::size_t> next_;
  std::vector<std::size_t> from_;
};

// Several forms: the earliest next occurrence of any starts a run.
// Kept out of line: what it holds would otherwise weigh on the one-form
// loops beside it.
template <typename Sink>
__attribute__((noinline)) std::size_t scanMany(std::string_view text, std::size_t limit,
                                               std::vector<Finder>& finders,
                                               const std::vector<std::string_view>& forms,
                                               const std::vector<std::string>& pairs,
                                               const std::vector<TwoWay>& pairSearches,
                                               std::vector<std::size_t> groupOf, Sink& out) {
  const Rarity rarity = guessedRarity();
  Sink sink = out;
  std::vector<Group> groups;
  groups.reserve(pairs.size());
  for (const std::string& pair : pairs) groups.push_back({pair, {}, 0, 0, false});
  std::vector<Finder> pairFinders;
  pairFinders.reserve(groups.size());
  for (const Group& group : groups) {
    const bool first = rarity[static_cast<unsigned char>(group.pair[0])] <=
                       rarity[static_cast<unsigned char>(group.pair[1])];
    pairFinders.emplace_back(group.pair, group.pair[0] == group.pair[1] ? 1 : 2,
                             pairSearches[pairFinders.size()], first ? 0 : 1, first ? 1 : 0, true);
  }
  Occurrences occurrences(text, finders, groups, pairFinders, std::move(groupOf), forms);
  std::size_t shown = 0;
  std::size_t window = 0;
  do {
    window = std::min(limit, window + kWindow);
    std::size_t which = 0;
    for (std::size_t start = occurrences.first(window, which); start != kNone;
         start = occurrences.first(window, which)) {
      const std::size_t end = occurrences.takeRun(which);
      sink.masked({text.data() + shown, start - shown});
      shown = end;
    }
    if (shown < window) {
      sink.text(text.substr(shown, window - shown));
      shown = window;
    }
  } while (window < limit);
  out = sink;
  return shown;
}

// Gathers the pieces into blocks for standard output; pieces between masks
// may be a byte each.
// What a BlockSink gathers into: short pieces and masks are copied into the
// block, long pieces are taken where they are, and all go in one writev.
struct Blocks {
  static constexpr std::size_t kBlock = std::size_t{64} * 1024;
  // Room past the block for a copy of fixed size.
  static constexpr std::size_t kShort = 32;
  static constexpr std::size_t kPieces = 64;
  char block[kBlock + kShort];
  iovec pieces[kPieces];
  // Gathered so far, and where the block's bytes not yet among them start.
  std::size_t count;
  std::size_t segment;
};

// Copied while a scan writes (see scanOne), so small and with no pointer
// to itself; what only a flush or a long piece needs stays in the Blocks.
class BlockSink {
 public:
  // Pieces are of `text`, which must outlast the sink.
  BlockSink(Blocks& blocks, std::string_view text)
      : blocks_(&blocks), block_(blocks.block), end_(text.data() + text.size()) {
    blocks.count = 0;
    blocks.segment = 0;
  }

  void text(std::string_view piece) {
    if (piece.empty()) return;
    if (piece.size() >= kDirect) {
      direct(piece);
      return;
    }
    if (used_ + piece.size() > kBlock) flush();
    copy(piece);
  }
  // `piece`, then a mask.
  void masked(std::string_view piece) {
    // Most often, between frequent masks: one test for all that allows the
    // copy of fixed size, and none where every byte is masked.
    if (piece.size() <= kShort && used_ + kShort + kMask.size() <= kBlock) {
      if (!piece.empty()) {
        if (!fitsShort(piece)) return maskedSlowly(piece);
        copyShort(piece.data());
      }
      std::memcpy(block_ + used_ + piece.size(), kMask.data(), kMask.size());
      used_ += piece.size() + kMask.size();
      return;
    }
    maskedSlowly(piece);
  }
  void flush() {
    closeSegment();
    if (blocks_->count == 0)
      writeOut(std::string_view());
    else
      writeOut(std::span<iovec>(blocks_->pieces, blocks_->count));
    blocks_->count = 0;
    blocks_->segment = 0;
    used_ = 0;
  }

 private:
  static constexpr std::size_t kBlock = Blocks::kBlock;
  static constexpr std::size_t kShort = Blocks::kShort;
  static constexpr std::size_t kPieces = Blocks::kPieces;
  // From this long on, a piece is written from where it is: a copy of it
  // would cost about what one more system call costs.
  static constexpr std::size_t kDirect = 4096;

  void maskedSlowly(std::string_view piece) {
    text(piece);
    if (used_ + kMask.size() > kBlock) flush();
    std::memcpy(block_ + used_, kMask.data(), kMask.size());
    used_ += kMask.size();
  }

  // A piece that fits.
  void copy(std::string_view piece) {
    // The many short pieces between frequent masks: a copy of fixed size,
    // which needs no call; what it copies past the piece is written over
    // next.
    if (piece.size() <= kShort && fitsShort(piece))
      copyShort(piece.data());
    else
      std::memcpy(block_ + used_, piece.data(), piece.size());
    used_ += piece.size();
  }

  // Whether kShort bytes from the start of a piece of some bytes are all
  // in the text.
  bool fitsShort(std::string_view piece) const {
    return static_cast<std::size_t>(end_ - piece.data()) >= kShort;
  }

  // kShort bytes from `from` to where the block is used up to.
  void copyShort(const char* from) {
#if defined(__SSE2__)
    const auto* source = reinterpret_cast<const __m128i*>(from);
    auto* to = reinterpret_cast<__m128i*>(block_ + used_);
    const __m128i low = _mm_loadu_si128(source);
    const __m128i high = _mm_loadu_si128(source + 1);
    _mm_storeu_si128(to, low);
    _mm_storeu_si128(to + 1, high);
#else
    std::memcpy(block_ + used_, from, kShort);
#endif
  }

  // What the block gathered since the last piece taken where it is.
  void closeSegment() {
    Blocks& b = *blocks_;
    if (used_ > b.segment) b.pieces[b.count++] = {block_ + b.segment, used_ - b.segment};
    b.segment = used_;
  }

  // At most kPieces - 2 are gathered before this: room for the block's
  // segment and the piece.
  void direct(std::string_view piece) {
    closeSegment();
    Blocks& b = *blocks_;
    b.pieces[b.count++] = {const_cast<char*>(piece.data()), piece.size()};
    if (b.count + 2 > kPieces) flush();
  }

  Blocks* blocks_;
  char* block_;
  const char* end_;
  std::size_t used_ = 0;
};

class StringSink {
 public:
  explicit StringSink(std::string& out) : out_(&out) {}
  void text(std::string_view piece) { out_->append(piece); }
  void masked(std::string_view piece) {
    out_->append(piece);
    out_->append(kMask);
  }

 private:
  std::string* out_;
};

}  // namespace

Masker::Masker(std::vector<std::string> forms) {
  const Rarity rarity = guessedRarity();
  for (std::string& form : forms) {
    if (form.empty() || std::any_of(forms_.begin(), forms_.end(),
                                    [&](const Form& known) { return known.bytes == form; }))
      continue;
    const std::size_t rare = rarestAt(form, rarity, kNone);
    const std::size_t second = rarestAt(form, rarity, rare);
    const std::size_t period = periodOf(form);
    // The guess knows only that some bytes are rarely printed.
    const bool sifts = commonness(static_cast<unsigned char>(form[rare])) > 1;
    const TwoWay twoWay(form);
    forms_.push_back({std::move(form), period, twoWay, rare, second, sifts});
  }
  std::vector<std::string_view> bytes;
  for (const Form& form : forms_) bytes.emplace_back(form.bytes);
  groupOf_ = groupForms(bytes, guessedRarity(), pairs_);
  for (const std::string& pair : pairs_) pairSearches_.emplace_back(pair);
}

template <typename Sink>
void Masker::scan(std::string_view text, std::size_t stop, TextEnd end, Sink& sink) const {
  const std::size_t limit = std::min(text.size(), stop);
  const std::size_t piece = end == TextEnd::kCut ? cutPieceAt(text) : kNone;
  if (piece >= limit) {
    scanTo(text, limit, sink);
    return;
  }
  // The piece is masked as an occurrence would be: one run with any that
  // overlaps it, apart from one that only touches it.
  if (scanTo(text, piece, sink) <= piece) sink.masked({});
}

std::size_t Masker::cutPieceAt(std::string_view text) const {
  std::size_t first = kNone;
  for (const Form& form : forms_) {
    const std::size_t left = prefixLeftAtEnd(text, form.bytes);
    if (left > 0) first = std::min(first, text.size() - left);
  }
  return first;
}

template <typename Sink>
std::size_t Masker::scanTo(std::string_view text, std::size_t limit, Sink& sink) const {
  if (forms_.empty()) {
    sink.text(text.substr(0, limit));
    return limit;
  }
  // The whole text is searched, so a form that starts before `limit` and
  // ends after it is masked whole.
  std::vector<Finder> finders;
  finders.reserve(forms_.size());
  if (limit >= kSampleFrom) {
    const Rarity rarity = sampledRarity(text.substr(0, limit));
    for (const Form& form : forms_) {
      const std::size_t rare = rarestAt(form.bytes, rarity, kNone);
      // The sample's count, without the guess that breaks ties.
      const std::uint64_t seen = rarity[static_cast<unsigned char>(form.bytes[rare])] / 8;
      finders.emplace_back(form.bytes, form.period, form.twoWay, rare,
                           rarestAt(form.bytes, rarity, rare), seen * kSparse >= kSlices * kSliceBytes);
    }
  } else {
    for (const Form& form : forms_)
      finders.emplace_back(form.bytes, form.period, form.twoWay, form.rare, form.second,
                           form.sifts);
  }
  if (finders.size() > 1) {
    std::vector<std::string_view> forms;
    for (const Form& form : forms_) forms.emplace_back(form.bytes);
    return scanMany(text, limit, finders, forms, pairs_, pairSearches_, groupOf_, sink);
  }
  if (finders[0].period() < finders[0].size()) return scanOne<true>(text, limit, finders[0], sink);
  return scanOne<false>(text, limit, finders[0], sink);
}

void Masker::writeMasked(std::string_view text, TextEnd end) const {
  const auto blocks = std::make_unique_for_overwrite<Blocks>();
  BlockSink sink(*blocks, text);
  scan(text, text.size(), end, sink);
  sink.flush();
}

std::string Masker::mask(std::string_view text, std::size_t limit, TextEnd end) const {
  std::string masked;
  StringSink sink(masked);
  scan(text, limit, end, sink);
  return masked;
}
