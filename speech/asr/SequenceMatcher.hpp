// Finds tokens that one separately decoded piece of audio repeats from the previous one, under a
// caller-given matching rule (which may compare times with a tolerance, so it need not be an
// equivalence; the element of the left, previous sequence is always passed first).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace vocastrand::asr {

struct SequenceMatch {
  std::int64_t leftStartIndex = 0;
  std::int64_t rightStartIndex = 0;
  std::int64_t length = 0;
  bool operator==(const SequenceMatch&) const = default;
};

namespace SequenceMatcher {

// The longest overlap (2 to maxOverlap elements, never 1) of the end of `previous` with the start
// of `current`.
template <class Element, class Matcher>
std::optional<SequenceMatch> findSuffixPrefixMatch(const std::vector<Element>& previous,
                                                   const std::vector<Element>& current, std::int64_t maxOverlap,
                                                   Matcher&& matcher) {
  const auto n = static_cast<std::int64_t>(previous.size());
  const auto m = static_cast<std::int64_t>(current.size());
  if (std::min(n, maxOverlap) < 2 || std::min(m, maxOverlap) < 2) return std::nullopt;
  for (std::int64_t length = std::min({n, m, maxOverlap}); length >= 2; --length) {
    bool all = true;
    for (std::int64_t k = 0; k < length && all; ++k) {
      all = matcher(previous[static_cast<std::size_t>(n - length + k)], current[static_cast<std::size_t>(k)]);
    }
    if (all) return SequenceMatch{n - length, 0, length};
  }
  return std::nullopt;
}

// The longest run (2 to maxSearchLength elements) of the last maxSearchLength elements of
// `previous` that appears in `current` starting within its first boundarySearchFrames positions;
// ties go to the smallest start in previous, then in current.
template <class Element, class Matcher>
std::optional<SequenceMatch> findBoundedSubstringMatch(const std::vector<Element>& previous,
                                                       const std::vector<Element>& current,
                                                       std::int64_t maxSearchLength, std::int64_t boundarySearchFrames,
                                                       Matcher&& matcher) {
  const auto n = static_cast<std::int64_t>(previous.size());
  const auto m = static_cast<std::int64_t>(current.size());
  if (n < 2 || m < 2) return std::nullopt;
  const std::int64_t searchStart = std::max<std::int64_t>(0, n - maxSearchLength);
  for (std::int64_t length = std::min(m, maxSearchLength); length >= 2; --length) {
    for (std::int64_t j = searchStart; j + length <= n; ++j) {
      const std::int64_t starts = std::min(m - length + 1, boundarySearchFrames);
      for (std::int64_t k = 0; k < starts; ++k) {
        bool all = true;
        for (std::int64_t i = 0; i < length && all; ++i) {
          all = matcher(previous[static_cast<std::size_t>(j + i)], current[static_cast<std::size_t>(k + i)]);
        }
        if (all) return SequenceMatch{j, k, length};
      }
    }
  }
  return std::nullopt;
}

// One longest common subsequence as single-element matches in increasing index order. Of several
// equally long alignments, the walk back drops elements of the right sequence first on ties.
// Both sequences must be non-empty.
template <class Element, class Matcher>
std::vector<SequenceMatch> findLongestCommonSubsequence(const std::vector<Element>& left,
                                                        const std::vector<Element>& right, Matcher&& matcher) {
  const std::size_t a = left.size();
  const std::size_t b = right.size();
  std::vector<SequenceMatch> matches;
  if (a == 0 || b == 0) return matches;
  std::vector<std::int64_t> table((a + 1) * (b + 1), 0);
  const auto at = [&](std::size_t i, std::size_t j) -> std::int64_t& { return table[i * (b + 1) + j]; };
  for (std::size_t i = 1; i <= a; ++i) {
    for (std::size_t j = 1; j <= b; ++j) {
      at(i, j) = matcher(left[i - 1], right[j - 1]) ? at(i - 1, j - 1) + 1 : std::max(at(i - 1, j), at(i, j - 1));
    }
  }
  std::size_t i = a, j = b;
  while (i > 0 && j > 0) {
    if (matcher(left[i - 1], right[j - 1])) {
      matches.push_back({static_cast<std::int64_t>(i - 1), static_cast<std::int64_t>(j - 1), 1});
      if (i == 1 || j == 1) break;
      --i;
      --j;
    } else if (at(i, j - 1) < at(i - 1, j)) {
      --i;
    } else {
      --j;
    }
  }
  std::reverse(matches.begin(), matches.end());
  return matches;
}

}  // namespace SequenceMatcher

}  // namespace vocastrand::asr
