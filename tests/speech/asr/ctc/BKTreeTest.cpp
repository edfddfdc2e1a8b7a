// The BK-tree of vocabulary terms: searches equal a linear scan over a real word list, and the
// edge cases of building and searching.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>

#include "speech/asr/ctc/BKTree.hpp"
#include "speech/foundation/StringUtils.hpp"
#include "speech/text/Utf8.hpp"
#include "tests/support/WordListLexicon.hpp"

namespace {

using namespace vocastrand::asr::ctc;
using vocastrand::StringUtils::levenshteinDistance;

// Compares the tree's searches with a plain scan over a system word list, then checks small
// hand-made terms. This helper reduces results to text and distance and sorts them, so the
// comparison does not depend on the order in which the tree visits its nodes. The scan measures
// the lower-cased query against each term's lower-cased text, which is the distance the tree has
// to reproduce.
std::vector<std::pair<std::string, std::int64_t>> found(const std::vector<BKTree::SearchResult>& results) {
  std::vector<std::pair<std::string, std::int64_t>> pairs;
  for (const auto& r : results) pairs.emplace_back(r.term.text, r.distance);
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

TEST(BKTreeTest, SearchesEqualALinearScanOverAWordList) {
  std::ifstream list(testsupport::wordListPath);
  ASSERT_TRUE(list) << testsupport::wordListPath << " (scripts/setup installs wamerican)";
  std::vector<std::string> words;
  for (std::string word; std::getline(list, word);) words.push_back(word);
  // A fixed seed repeats the same draw on each run with the same library and word list, so a
  // failure can be reproduced.
  std::mt19937 random(5);
  std::shuffle(words.begin(), words.end(), random);
  // The list must hold at least 3000 words; a shorter one would be filled up with empty strings
  // here.
  words.resize(3000);
  std::vector<CustomVocabularyTerm> terms;
  for (const auto& word : words) terms.emplace_back(word);
  const BKTree tree(terms);
  EXPECT_EQ(tree.count(), 3000);

  // The last two queries are drawn words, so they are sure to have a match even at radius 0. The
  // others may lie far from everything.
  const std::vector<std::string> queries{"Kubernetes", "hello", "cat", "Anthropic", "éclair", "xyz", words[17], words[9]};
  for (const auto& query : queries) {
    for (const std::int64_t radius : {0, 1, 2, 3}) {
      std::vector<std::pair<std::string, std::int64_t>> expected;
      for (const auto& term : terms) {
        const std::int64_t distance = levenshteinDistance(vocastrand::text::lowercased(query), term.textLowercased);
        if (distance <= radius) expected.emplace_back(term.text, distance);
      }
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(found(tree.search(query, radius)), expected) << query << " within " << radius;
    }
  }
}

TEST(BKTreeTest, EdgeCases) {
  const BKTree empty({});
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_EQ(empty.count(), 0);
  EXPECT_TRUE(empty.search("a", 5).empty());

  // The first two terms share one lower-cased text, yet the count below is 3: it counts terms, not
  // distinct texts.
  std::vector<CustomVocabularyTerm> terms{CustomVocabularyTerm("Corvane"), CustomVocabularyTerm("corvane", 2.0F),
                                          CustomVocabularyTerm("Quib", std::nullopt, std::vector<std::string>{"kwib"})};
  const BKTree tree(terms);
  EXPECT_FALSE(tree.isEmpty());
  EXPECT_EQ(tree.count(), 3);
  // Both spellings of one lower-cased text are found; case makes no distance.
  const auto same = tree.search("CORVANE", 0);
  ASSERT_EQ(same.size(), 2u);
  EXPECT_EQ(same[0].distance, 0);
  EXPECT_EQ(same[0].normalizedText, "corvane");
  // The differing weights show that both terms came back, and not one of them twice.
  EXPECT_NE(same[0].term.weight, same[1].term.weight);
  // A negative radius matches nothing, not even the identical text.
  EXPECT_TRUE(tree.search("corvane", -1).empty());
  // An alias near the query finds nothing: only the term's own text is indexed.
  EXPECT_TRUE(tree.search("kwib", 1).empty());
  // From "kwib" to "quib" takes two substitutions, k to q and w to u, so radius 2 is the first to
  // find it.
  EXPECT_EQ(tree.search("kwib", 2).size(), 1u);
  // A copied tree shares the built nodes and searches the same.
  const BKTree copy = tree;
  EXPECT_EQ(found(copy.search("quip", 1)), found(tree.search("quip", 1)));
}

TEST(BKTreeTest, TermsKeepTheirLowerCasedTextAndClampedSimilarity) {
  // Lower-casing reaches accented capitals but does not expand the sharp s.
  EXPECT_EQ(CustomVocabularyTerm("ÉCOLE Straße").textLowercased, "école straße");
  EXPECT_EQ(CustomVocabularyTerm("a", {}, {}, {}, {}, 1.5F).minSimilarity, 1.0F);
  EXPECT_EQ(CustomVocabularyTerm("a", {}, {}, {}, {}, -0.5F).minSimilarity, 0.0F);
  // NaN becomes 0, while a similarity that was not given stays unset and is not clamped to a
  // number.
  EXPECT_EQ(CustomVocabularyTerm("a", {}, {}, {}, {}, std::nanf("")).minSimilarity, 0.0F);
  EXPECT_EQ(CustomVocabularyTerm("a").minSimilarity, std::nullopt);
}

}  // namespace
