#pragma once
// Vocabulary terms indexed by the edit distance (StringUtils::levenshteinDistance, over
// user-perceived characters) between their lower-cased texts, so that every term within a small
// distance of a word is found without comparing the word with every term. Only a term's own text
// is indexed, not its aliases. Immutable once built (copies share the nodes); searches may run at
// once from any thread.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "speech/asr/ctc/CustomVocabulary.hpp"

namespace vocastrand::asr::ctc {

class BKTree {
 public:
  struct SearchResult {
    CustomVocabularyTerm term;
    std::string normalizedText;  // the term's lower-cased text
    std::int64_t distance = 0;   // between the lower-cased query and normalizedText
  };

  // Equivalent to inserting the terms one by one in order (a term whose text equals a node's goes
  // under distance 0).
  explicit BKTree(const std::vector<CustomVocabularyTerm>& terms);

  // Every term within `maxDistance` of the lower-cased query, in no meaningful order; nothing for a
  // negative distance. Visits only children inside the distance band, with an explicit stack.
  std::vector<SearchResult> search(const std::string& query, std::int64_t maxDistance) const;

  bool isEmpty() const noexcept { return root_ == nullptr; }
  // The number of terms built from, duplicates included.
  std::int64_t count() const noexcept { return termCount_; }

 private:
  struct Node {
    CustomVocabularyTerm term;
    std::string normalizedText;
    std::map<std::int64_t, std::unique_ptr<Node>> children;
  };
  // Shared by copies: a built tree is never changed.
  std::shared_ptr<const Node> root_;
  std::int64_t termCount_ = 0;
};

}  // namespace vocastrand::asr::ctc
