#include "speech/frontend/TTS/RivaruAne/G2P/Japanese/JapaneseTokenizer.hpp"

#include <set>

#include "speech/frontend/Text/Utf8.hpp"

namespace vocastrand::frontend {
namespace {

using Entry = JapaneseMecabDictionary::Entry;

struct Scalar {
  std::size_t start;
  std::size_t length;
  char32_t value;
};

struct Candidate {
  std::int64_t byteLength;
  const Entry* entry;
  bool isUnknown;
};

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

// The byte lengths an unknown word starting at scalar `current` may take.
std::set<std::int64_t> unknownLengths(const JapaneseMecabDictionary& dictionary, const std::vector<Scalar>& scalars,
                                      std::size_t current, const JapaneseMecabDictionary::CharInfo& info) {
  const std::uint32_t categoryBit = info.defaultType < 32 ? 1u << info.defaultType : 0u;
  const auto belongs = [&](std::size_t index) {
    return (dictionary.charInfo(scalars[index].value).typeMask & categoryBit) != 0;
  };
  std::set<std::int64_t> lengths;
  if (info.group) {
    std::int64_t sum = 0;
    for (std::size_t i = current; i < scalars.size() && belongs(i); ++i) sum += static_cast<std::int64_t>(scalars[i].length);
    if (sum > 0) lengths.insert(sum);
  }
  std::int64_t sum = 0;
  for (std::int64_t i = 0; i < info.length; ++i) {
    const std::size_t index = current + static_cast<std::size_t>(i);
    if (index >= scalars.size() || !belongs(index)) break;
    sum += static_cast<std::int64_t>(scalars[index].length);
    lengths.insert(sum);
  }
  if (lengths.empty()) lengths.insert(static_cast<std::int64_t>(scalars[current].length));
  return lengths;
}

}  // namespace

JapaneseTokenizer::JapaneseTokenizer(std::shared_ptr<const JapaneseMecabDictionary> dictionary)
    : dictionary_(std::move(dictionary)) {
  for (const std::string& name : dictionary_->categoryNames()) {
    unknownByCategory_.push_back(dictionary_->unknown().entriesForExactKey(name));
  }
  unknownByCategory_.push_back(dictionary_->unknown().entriesForExactKey("DEFAULT"));
}

const std::vector<Entry>& JapaneseTokenizer::unknownEntries(std::int64_t category) const {
  const auto named = static_cast<std::int64_t>(unknownByCategory_.size()) - 1;
  return unknownByCategory_[category >= 0 && category < named ? category : named];
}

std::vector<JapaneseTokenizer::Word> JapaneseTokenizer::tokenize(std::string_view input) const {
  const JapaneseMecabDictionary& dictionary = *dictionary_;
  const std::string bytes = repairUtf8(input);
  const std::vector<Scalar> scalars = scalarList(bytes);

  std::vector<Node> nodes{{0, 0, 0, 0, -1, false, 0, -1}};
  // endingAt[b]: the nodes that end at byte b, in the order they were added.
  std::vector<std::vector<std::int64_t>> endingAt(bytes.size() + 1);
  endingAt[0].push_back(0);

  std::vector<Entry> found;
  std::vector<Candidate> candidates;
  for (std::size_t current = 0; current < scalars.size(); ++current) {
    const auto [start, length, value] = scalars[current];
    if (endingAt[start].empty()) continue;
    if (isWhiteSpace(value)) {
      auto& after = endingAt[start + length];
      after.insert(after.end(), endingAt[start].begin(), endingAt[start].end());
      continue;
    }

    found = dictionary.system().entries(bytes, start);
    candidates.clear();
    for (const Entry& entry : found) candidates.push_back({entry.byteLength, &entry, false});
    const JapaneseMecabDictionary::CharInfo info = dictionary.charInfo(value);
    if (found.empty() || info.invoke) {
      const std::vector<Entry>& templates = unknownEntries(info.defaultType);
      for (const std::int64_t byteLength : unknownLengths(dictionary, scalars, current, info)) {
        for (const Entry& entry : templates) candidates.push_back({byteLength, &entry, true});
      }
    }

    for (const Candidate& candidate : candidates) {
      const std::vector<std::int64_t>& predecessors = endingAt[start];
      std::int64_t best = -1;
      std::int64_t bestCost = 0;
      for (const std::int64_t p : predecessors) {
        const std::int64_t cost = nodes[p].cost + candidate.entry->cost +
                                  dictionary.connectionCost(nodes[p].rightID, candidate.entry->leftID);
        if (best < 0 || cost < bestCost) {
          best = p;
          bestCost = cost;
        }
      }
      const std::size_t end = start + static_cast<std::size_t>(candidate.byteLength);
      if (end > bytes.size()) continue;  // a key can never match past the text; kept for safety
      nodes.push_back({start, end, bestCost, candidate.entry->rightID, candidate.entry->featureOffset,
                       candidate.isUnknown, info.defaultType, best});
      endingAt[end].push_back(static_cast<std::int64_t>(nodes.size() - 1));
    }
  }

  std::int64_t winner = -1;
  std::int64_t winnerCost = 0;
  for (const std::int64_t index : endingAt[bytes.size()]) {
    if (index == 0) continue;
    const std::int64_t cost = nodes[index].cost + dictionary.connectionCost(nodes[index].rightID, 0);
    if (winner < 0 || cost < winnerCost) {
      winner = index;
      winnerCost = cost;
    }
  }
  std::vector<std::int64_t> path;
  for (std::int64_t at = winner; at >= 1; at = nodes[at].previous) path.push_back(at);

  std::vector<Word> words;
  words.reserve(path.size());
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    const Node& node = nodes[*it];
    Word word;
    word.surface = repairUtf8(std::string_view(bytes).substr(node.start, node.end - node.start));
    if (!node.isUnknown) {
      JapaneseMecabDictionary::Lexicon::Feature feature = dictionary.system().feature(node.featureOffset);
      word.pron = std::move(feature.pron);
      word.kana = std::move(feature.kana);
    }
    word.charType = node.charType;
    word.isUnknown = node.isUnknown;
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace vocastrand::frontend
