/*
 * Builds a tree where each child sits under its edit distance to its parent, then uses those
 * distances to skip branches during a search. Insertion order decides the tree's shape but not
 * which terms a search finds. The tree is assembled through mutable nodes and published as const
 * once complete.
 */
#include "speech/asr/ctc/BKTree.hpp"

#include <algorithm>

#include "speech/foundation/StringUtils.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::asr::ctc {

BKTree::BKTree(const std::vector<CustomVocabularyTerm>& terms) : termCount_(static_cast<std::int64_t>(terms.size())) {
  std::unique_ptr<Node> root;
  for (const CustomVocabularyTerm& term : terms) {
    auto node = std::make_unique<Node>(Node{term, term.textLowercased, {}});
    if (!root) {
      root = std::move(node);
      continue;
    }
    // Walk down by distance to the slot this text belongs in (iteratively: no recursion depth).
    Node* at = root.get();
    for (;;) {
      const std::int64_t distance = StringUtils::levenshteinDistance(node->normalizedText, at->normalizedText);
      // Indexing creates an empty slot for a new distance, and it is filled at once, so search
      // never meets a null child.
      auto& child = at->children[distance];
      if (!child) {
        child = std::move(node);
        break;
      }
      at = child.get();
    }
  }
  root_ = std::move(root);
}

std::vector<BKTree::SearchResult> BKTree::search(const std::string& query, std::int64_t maxDistance) const {
  std::vector<SearchResult> results;
  if (!root_ || maxDistance < 0) return results;
  const std::string lowered = text::lowercased(query);
  std::vector<const Node*> stack{root_.get()};
  while (!stack.empty()) {
    const Node* node = stack.back();
    stack.pop_back();
    const std::int64_t distance = StringUtils::levenshteinDistance(lowered, node->normalizedText);
    if (distance <= maxDistance) results.push_back({node->term, node->normalizedText, distance});
    // By the triangle inequality, a match below this node has a key within maxDistance of
    // distance: with 5 and 2, only keys 3 to 7 can lead to one.
    const std::int64_t low = std::max<std::int64_t>(0, distance - maxDistance);
    const std::int64_t high = distance + maxDistance;
    for (auto child = node->children.lower_bound(low); child != node->children.end() && child->first <= high; ++child) {
      stack.push_back(child->second.get());
    }
  }
  return results;
}

}  // namespace vocastrand::asr::ctc
