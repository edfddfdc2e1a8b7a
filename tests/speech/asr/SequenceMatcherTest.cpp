// The three token-sequence searches, with an equality rule and with the duplicate-removal rule
// (equal ids, timestamps within a tolerance when both are known).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "speech/asr/SequenceMatcher.hpp"

namespace {

using namespace vocastrand::asr;

// One letter stands for one token, so each position in an expected match is an offset into the
// string.
std::vector<char> seq(const std::string& letters) { return {letters.begin(), letters.end()}; }
const auto equal = [](char left, char right) { return left == right; };

// A SequenceMatch lists the start in previous, the start in current and the length. With a limit
// of 4, XAXA and XAXAY overlap in all of XAXA; with 3 the suffix AXA differs from the prefix XAX,
// so the search falls back to XA at position 2.
TEST(SequenceMatcher, SuffixPrefixTakesTheLongestOverlapOfAtLeastTwo) {
  struct Case {
    const char* previous;
    const char* current;
    std::int64_t maxOverlap;
    std::optional<SequenceMatch> expected;
  };
  const std::vector<Case> cases = {
      {"ABCD", "CDE", 4, SequenceMatch{2, 0, 2}},
      {"ABC", "CE", 4, std::nullopt},  // one element is never an overlap
      {"ABCD", "CDE", 1, std::nullopt},
      {"XAXA", "XAXAY", 4, SequenceMatch{0, 0, 4}},
      {"XAXA", "XAXAY", 3, SequenceMatch{2, 0, 2}},
      {"", "AB", 4, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(seq(c.previous), seq(c.current), c.maxOverlap, equal), c.expected)
        << c.previous << " / " << c.current;
  }
}

// maxSearchLength cuts previous down to its tail, and boundarySearchFrames limits where a match
// may start in current: the CD of ZCD starts at 1, so it is found with 2 and missed with 1.
// Positions still count from the start of the whole previous, as DE at 3 shows.
TEST(SequenceMatcher, BoundedSubstringLooksNearTheSeamOnly) {
  struct Case {
    const char* previous;
    const char* current;
    std::int64_t maxSearchLength;
    std::int64_t boundarySearchFrames;
    std::optional<SequenceMatch> expected;
  };
  const std::vector<Case> cases = {
      {"ABCDE", "ZCD", 5, 2, SequenceMatch{2, 1, 2}},
      {"ABCDE", "ZCD", 5, 1, std::nullopt},
      {"ABCDE", "ABQ", 2, 5, std::nullopt},  // only the last two elements of previous are searched
      {"ABCDE", "DEQ", 2, 5, SequenceMatch{3, 0, 2}},
      {"ABAB", "ABAB", 4, 0, std::nullopt},  // no start position allowed
      {"ABAB", "XAB", 4, 3, SequenceMatch{0, 1, 2}},  // the smallest start in previous wins a tie
      {"A", "AB", 4, 3, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(seq(c.previous), seq(c.current), c.maxSearchLength,
                                                         c.boundarySearchFrames, equal),
              c.expected)
        << c.previous << " / " << c.current;
  }
}

// AB and BA share two subsequences of length 1; dropping the last element of right leaves the pair
// B, not A. Matches are single pairs in rising order and are not merged into runs: (3, 0) and (4,
// 1) are neighbours yet stay separate.
TEST(SequenceMatcher, LongestCommonSubsequenceDropsFromTheRightOnTies) {
  struct Case {
    const char* left;
    const char* right;
    std::vector<SequenceMatch> expected;
  };
  const std::vector<Case> cases = {
      {"ABC", "AC", {{0, 0, 1}, {2, 1, 1}}},
      {"AB", "BA", {{1, 0, 1}}},
      {"ABCBDAB", "BDCABA", {{3, 0, 1}, {4, 1, 1}, {5, 3, 1}, {6, 4, 1}}},
      {"AAA", "A", {{2, 0, 1}}},
      {"XY", "Z", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence(seq(c.left), seq(c.right), equal), c.expected)
        << c.left << " / " << c.right;
  }
}

TEST(SequenceMatcher, DuplicateRemovalRuleComparesTimesWithinTheTolerance) {
  struct Token {
    std::int64_t id;
    std::int64_t frame;  // negative: no timestamp
  };
  constexpr std::int64_t tolerance = 2;
  // The absolute difference keeps the rule symmetric, and one missing timestamp is enough to let
  // the ids decide.
  const auto rule = [](const Token& left, const Token& right) {
    if (left.id != right.id) return false;
    if (left.frame < 0 || right.frame < 0) return true;
    return std::llabs(left.frame - right.frame) <= tolerance;
  };
  const std::vector<Token> previous{{1, 10}, {2, 20}, {3, 30}};
  EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(previous, std::vector<Token>{{2, 22}, {3, 28}, {4, 40}}, 3, rule),
            (SequenceMatch{1, 0, 2}));  // exactly the tolerance apart
  EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(previous, std::vector<Token>{{2, 23}, {3, 30}}, 3, rule),
            std::nullopt);  // one frame more
  // The missing time excuses only its own pair: token 3 is 69 frames off, which breaks the overlap
  // of two.
  EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(previous, std::vector<Token>{{2, -1}, {3, 99}}, 3, rule),
            std::nullopt);
  EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(previous, std::vector<Token>{{2, -1}, {3, -1}}, 3, rule),
            (SequenceMatch{1, 0, 2}));  // no timestamps: ids alone
}

}  // namespace
