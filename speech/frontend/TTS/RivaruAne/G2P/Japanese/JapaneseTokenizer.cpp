/*
 * Splits text into words by finding the cheapest path through a lattice of dictionary words and
 * unknown-word guesses. tokenize walks the repaired text one character at a time, and at each
 * reachable offset links every candidate to its cheapest predecessor among the nodes ending there.
 * Nodes refer to each other by index, and EndIndex records which of them end at each byte offset.
 * Once the end is reached, the best final node is followed back to the start and the path reversed
 * into words. The constructor looks up the unknown-word templates beforehand, so tokenize only
 * reads the object's state.
 */
#include "speech/frontend/TTS/RivaruAne/G2P/Japanese/JapaneseTokenizer.hpp"

#include <algorithm>

#include "speech/text/Utf8.hpp"

using namespace vocastrand::text;

namespace vocastrand::frontend {
namespace {

using Entry = JapaneseMecabDictionary::Entry;

// Offset and length are in bytes of the repaired text.
struct Scalar {
  std::size_t start;
  std::size_t length;
  char32_t value;
};

// entry points into the buffer of found records or the stored unknown templates, so a candidate is
// valid only until that buffer is refilled for the next position.
struct Candidate {
  std::int64_t byteLength;
  const Entry* entry;
  bool isUnknown;
};

// cost is the cheapest total from the start of the text through this word, connections included.
// previous is an index rather than a pointer because the node vector reallocates as it grows; -1
// marks the start node.
struct Node {
  std::size_t start;
  std::size_t end;
  std::int64_t cost;
  std::int64_t rightID;
  std::int64_t featureOffset;
  bool isUnknown;
  std::int64_t charType;
  std::int64_t previous;
};

std::vector<Scalar> scalarList(std::string_view bytes) {
  std::vector<Scalar> list;
  for (std::size_t at = 0; at < bytes.size();) {
    const DecodedScalar decoded = decodeScalar(bytes, at);
    list.push_back({at, decoded.length, decoded.value});
    at += decoded.length;
  }
  return list;
}

// The byte lengths an unknown word starting at scalar `current` may take, each once: the whole
// run of the category (group), 1 to `length` characters of it, or else the character alone.
void unknownLengths(const JapaneseMecabDictionary& dictionary, const std::vector<Scalar>& scalars, std::size_t current,
                    const JapaneseMecabDictionary::CharInfo& info, std::vector<std::int64_t>& lengths) {
  lengths.clear();
  // Shifting a 32-bit value by 32 or more is undefined, so such a category gets an empty mask and
  // ends in the single-character fallback below.
  const std::uint32_t categoryBit = info.defaultType < 32 ? 1u << info.defaultType : 0u;
  const auto belongs = [&](std::size_t index) {
    return (dictionary.charInfo(scalars[index].value).typeMask & categoryBit) != 0;
  };
  // The group run and the counted lengths can coincide. For a run of two 3-byte characters with
  // length 2, the group adds 6, then the loop adds 3 and its second 6 is ignored.
  const auto add = [&](std::int64_t length) {
    if (std::find(lengths.begin(), lengths.end(), length) == lengths.end()) lengths.push_back(length);
  };
  if (info.group) {
    std::int64_t sum = 0;
    for (std::size_t i = current; i < scalars.size() && belongs(i); ++i) sum += static_cast<std::int64_t>(scalars[i].length);
    if (sum > 0) add(sum);
  }
  std::int64_t sum = 0;
  for (std::int64_t i = 0; i < info.length; ++i) {
    const std::size_t index = current + static_cast<std::size_t>(i);
    if (index >= scalars.size() || !belongs(index)) break;
    sum += static_cast<std::int64_t>(scalars[index].length);
    add(sum);
  }
  if (lengths.empty()) lengths.push_back(static_cast<std::int64_t>(scalars[current].length));
}

// For each byte offset, the nodes that end there in the order they were added: singly linked
// cells in one pool, so a sentence costs a few growing vectors instead of one list per offset.
class EndIndex {
 public:
  explicit EndIndex(std::size_t positions) : head_(positions, -1), tail_(positions, -1) {}
  void append(std::size_t at, std::int64_t node) {
    cells_.push_back({node, -1});
    const auto cell = static_cast<std::int64_t>(cells_.size() - 1);
    if (tail_[at] < 0) {
      head_[at] = cell;
    } else {
      cells_[tail_[at]].next = cell;
    }
    tail_[at] = cell;
  }
  bool empty(std::size_t at) const { return head_[at] < 0; }
  template <class Visit>
  void forEach(std::size_t at, Visit&& visit) const {
    // The next index is read after the visit, so the visitor may append to another offset even if
    // cells_ reallocates. Appending to the offset being visited would make the loop meet its own
    // additions.
    for (std::int64_t c = head_[at]; c >= 0; c = cells_[c].next) visit(cells_[c].node);
  }

 private:
  struct Cell {
    std::int64_t node;
    std::int64_t next;
  };
  std::vector<Cell> cells_;
  std::vector<std::int64_t> head_;
  std::vector<std::int64_t> tail_;
};

}  // namespace

JapaneseTokenizer::JapaneseTokenizer(std::shared_ptr<const JapaneseMecabDictionary> dictionary)
    : dictionary_(std::move(dictionary)) {
  for (const std::string& name : dictionary_->categoryNames()) {
    unknownByCategory_.push_back(dictionary_->unknown().entriesForExactKey(name));
  }
  // Must stay the last slot: unknownEntries uses it for any category number without a name.
  unknownByCategory_.push_back(dictionary_->unknown().entriesForExactKey("DEFAULT"));
}

const std::vector<Entry>& JapaneseTokenizer::unknownEntries(std::int64_t category) const {
  const auto named = static_cast<std::int64_t>(unknownByCategory_.size()) - 1;
  return unknownByCategory_[category >= 0 && category < named ? category : named];
}

// All offsets below refer to the repaired copy, which may differ from the input.
std::vector<JapaneseTokenizer::Word> JapaneseTokenizer::tokenize(std::string_view input) const {
  const JapaneseMecabDictionary& dictionary = *dictionary_;
  const std::string bytes = repairUtf8(input);
  const std::vector<Scalar> scalars = scalarList(bytes);

  // Node 0 is the start of the text, with cost 0 and context 0; it never becomes a word.
  std::vector<Node> nodes{{0, 0, 0, 0, -1, false, 0, -1}};
  EndIndex endingAt(bytes.size() + 1);
  endingAt.append(0, 0);

  std::vector<Entry> found;
  std::vector<Candidate> candidates;
  std::vector<std::int64_t> lengths;
  for (std::size_t current = 0; current < scalars.size(); ++current) {
    const auto [start, length, value] = scalars[current];
    // No path reaches this offset, so a word starting here could have no predecessor.
    if (endingAt.empty(start)) continue;
    if (isWhiteSpace(value)) {
      // Whitespace makes no node: whatever ended before it now also ends after it, so the words on
      // both sides connect directly and the space appears in no surface.
      endingAt.forEach(start, [&](std::int64_t p) { endingAt.append(start + length, p); });
      continue;
    }

    found.clear();
    dictionary.system().appendEntries(bytes, start, found);
    candidates.clear();
    // Pointers are taken only after found is completely filled, since growth would invalidate
    // them.
    for (const Entry& entry : found) candidates.push_back({entry.byteLength, &entry, false});
    const JapaneseMecabDictionary::CharInfo info = dictionary.charInfo(value);
    if (found.empty() || info.invoke) {
      const std::vector<Entry>& templates = unknownEntries(info.defaultType);
      unknownLengths(dictionary, scalars, current, info, lengths);
      // Candidate order decides ties, so the shorter unknown words are added first.
      std::sort(lengths.begin(), lengths.end());
      for (const std::int64_t byteLength : lengths) {
        for (const Entry& entry : templates) candidates.push_back({byteLength, &entry, true});
      }
    }

    for (const Candidate& candidate : candidates) {
      std::int64_t best = -1;
      std::int64_t bestCost = 0;
      endingAt.forEach(start, [&](std::int64_t p) {
        const std::int64_t cost = nodes[p].cost + candidate.entry->cost +
                                  dictionary.connectionCost(nodes[p].rightID, candidate.entry->leftID);
        // The strict comparison keeps the earliest predecessor on equal cost. best is always set,
        // because offsets without nodes were skipped above.
        if (best < 0 || cost < bestCost) {
          best = p;
          bestCost = cost;
        }
      });
      const std::size_t end = start + static_cast<std::size_t>(candidate.byteLength);
      if (end > bytes.size()) continue;  // a key can never match past the text; kept for safety
      nodes.push_back({start, end, bestCost, candidate.entry->rightID, candidate.entry->featureOffset,
                       candidate.isUnknown, info.defaultType, best});
      endingAt.append(end, static_cast<std::int64_t>(nodes.size() - 1));
    }
  }

  std::int64_t winner = -1;
  std::int64_t winnerCost = 0;
  endingAt.forEach(bytes.size(), [&](std::int64_t index) {
    // The start node gets here when the text is empty or all whitespace; skipping it leaves no
    // winner and the result is empty.
    if (index == 0) return;
    // The end of the text counts as left context 0.
    const std::int64_t cost = nodes[index].cost + dictionary.connectionCost(nodes[index].rightID, 0);
    if (winner < 0 || cost < winnerCost) {
      winner = index;
      winnerCost = cost;
    }
  });
  std::vector<std::int64_t> path;
  // Runs from the last word back and stops before node 0, hence the reverse iteration below.
  for (std::int64_t at = winner; at >= 1; at = nodes[at].previous) path.push_back(at);

  std::vector<Word> words;
  words.reserve(path.size());
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    const Node& node = nodes[*it];
    Word word;
    // Nodes on a path start and end at scalar boundaries of the repaired text: valid UTF-8.
    word.surface = bytes.substr(node.start, node.end - node.start);
    // An unknown word's offset belongs to the other dictionary's feature section, so it must not
    // be looked up here; its pron and kana are left unset.
    if (!node.isUnknown) {
      JapaneseMecabDictionary::Lexicon::Feature feature = dictionary.system().feature(node.featureOffset);
      word.pron = std::move(feature.pron);
      word.kana = std::move(feature.kana);
    }
    // The category of the word's first character, also for dictionary words.
    word.charType = node.charType;
    word.isUnknown = node.isUnknown;
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace vocastrand::frontend
