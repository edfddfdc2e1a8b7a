#include "speech/tts/pockettts/SentencePieceTokenizer.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "speech/foundation/LittleEndianBytes.hpp"
#include "speech/text/CanonicalText.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::tts::pockettts {

namespace SentencePieceProto {

const char* ParseError::what() const noexcept {
  switch (kind_) {
    case Kind::invalidData: return "SentencePiece model: invalid data";
    case Kind::unexpectedEnd: return "SentencePiece model: unexpected end";
    case Kind::invalidUtf8: return "SentencePiece model: invalid UTF-8";
  }
  return "SentencePiece model: parse error";
}

std::uint64_t readVarint(const std::uint8_t* bytes, std::size_t count, std::size_t& offset) {
  std::uint64_t value = 0;
  for (int index = 0; index < 10; ++index) {
    if (offset >= count) throw ParseError(ParseError::Kind::unexpectedEnd);
    const std::uint8_t byte = bytes[offset++];
    if (index == 9) {
      if (byte & 0x80) throw ParseError(ParseError::Kind::invalidData);
      return value | (static_cast<std::uint64_t>(byte & 0x01) << 63);
    }
    value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * index);
    if (!(byte & 0x80)) return value;
  }
  return value;  // not reached
}

namespace {

constexpr std::uint64_t kMaxLength = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Advances past `length` bytes, refusing a length that leaves [offset, end).
void advance(std::size_t& offset, std::uint64_t length, std::size_t end) {
  if (length > kMaxLength) throw ParseError(ParseError::Kind::invalidData);
  if (length > end - offset) throw ParseError(ParseError::Kind::unexpectedEnd);
  offset += static_cast<std::size_t>(length);
}

// One field of a message between `offset` and `end`: its number and wire type, the payload of a
// length-delimited field, or nothing (skipped) for the others.
struct Field {
  std::uint64_t number;
  int wireType;
  std::size_t payloadStart = 0;
  std::size_t payloadEnd = 0;
};

Field readField(const std::uint8_t* bytes, std::size_t& offset, std::size_t end) {
  const std::uint64_t key = readVarint(bytes, end, offset);
  Field field{key >> 3, static_cast<int>(key & 7)};
  switch (field.wireType) {
    case 0: readVarint(bytes, end, offset); break;
    case 1: advance(offset, 8, end); break;
    case 5: advance(offset, 4, end); break;
    case 2: {
      const std::uint64_t length = readVarint(bytes, end, offset);
      field.payloadStart = offset;
      advance(offset, length, end);
      field.payloadEnd = offset;
      break;
    }
    default: throw ParseError(ParseError::Kind::invalidData);
  }
  return field;
}

// One vocabulary message of the model file: the token text in its field 1, the score in its field 2.
Piece parseEntry(const std::uint8_t* bytes, std::size_t start, std::size_t end) {
  Piece entry;
  std::size_t offset = start;
  while (offset < end) {
    const Field field = readField(bytes, offset, end);
    if (field.number == 1 && field.wireType == 2) {
      std::string text(reinterpret_cast<const char*>(bytes) + field.payloadStart, field.payloadEnd - field.payloadStart);
      if (!text::isValidUtf8(text)) throw ParseError(ParseError::Kind::invalidUtf8);
      entry.piece = std::move(text);
    } else if (field.number == 2 && field.wireType == 5) {
      entry.score = littleendian::f32(
          std::string_view(reinterpret_cast<const char*>(bytes), end), offset - 4);
    }
  }
  return entry;
}

}  // namespace

std::vector<Piece> parse(std::string_view data) {
  std::vector<Piece> entries;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  std::size_t offset = 0;
  while (offset < data.size()) {
    const Field field = readField(bytes, offset, data.size());
    if (field.number == 1 && field.wireType == 2) entries.push_back(parseEntry(bytes, field.payloadStart, field.payloadEnd));
  }
  return entries;
}

}  // namespace SentencePieceProto

namespace {

// The lookup key of a vocabulary entry or of a candidate span of text: NFC, skipped for ASCII
// text (already NFC).
std::string lookupKey(std::string_view text) {
  return text::isAscii(text) ? std::string(text) : text::nfcKey(text);
}

}  // namespace

SentencePieceTokenizer::SentencePieceTokenizer(std::string_view modelData)
    : SentencePieceTokenizer(SentencePieceProto::parse(modelData)) {}

SentencePieceTokenizer::SentencePieceTokenizer(std::vector<SentencePieceProto::Piece> entries)
    : entries_(std::move(entries)), byteToId_(256, -1) {
  float lowest = 0.0f;
  for (std::size_t id = 0; id < entries_.size(); ++id) {
    const auto& entry = entries_[id];
    idByKey_[lookupKey(entry.piece)] = static_cast<int>(id);  // a later id wins
    longestEntryScalars_ = std::max(longestEntryScalars_, static_cast<int>(text::scalarCount(entry.piece)));
    lowest = std::min(lowest, entry.score);
  }
  unknownScore_ = lowest - 10.0f;
  trieEntry_.push_back(-1);
  for (const auto& [key, id] : idByKey_) insertKey(key, id);
  for (int byte = 0; byte < 256; ++byte) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", byte);
    if (const auto found = idByKey_.find(name); found != idByKey_.end()) byteToId_[byte] = found->second;
  }
}

void SentencePieceTokenizer::insertKey(std::string_view key, int id) {
  std::uint32_t node = 0;
  for (const char c : key) {
    const auto [edge, added] = trieEdges_.try_emplace(std::uint64_t{node} << 8 | static_cast<unsigned char>(c),
                                                      static_cast<std::uint32_t>(trieEntry_.size()));
    if (added) trieEntry_.push_back(-1);
    node = edge->second;
  }
  trieEntry_[node] = id;
}

std::uint32_t SentencePieceTokenizer::follow(std::uint32_t node, std::string_view text) const {
  for (const char c : text) {
    const auto edge = trieEdges_.find(std::uint64_t{node} << 8 | static_cast<unsigned char>(c));
    if (edge == trieEdges_.end()) return noNode;
    node = edge->second;
  }
  return node;
}

std::optional<int> SentencePieceTokenizer::pieceToId(std::string_view text) const {
  const auto found = idByKey_.find(lookupKey(text));
  if (found == idByKey_.end()) return std::nullopt;
  return found->second;
}

std::optional<int> SentencePieceTokenizer::byteToId(std::uint8_t byte) const {
  if (byteToId_[byte] < 0) return std::nullopt;
  return byteToId_[byte];
}

std::vector<int> SentencePieceTokenizer::encode(std::string_view text) const {
  if (text.empty()) return {};
  const std::string repaired = text::repairUtf8(text);
  std::string marked(metaSymbol);
  marked.reserve(repaired.size() * 3 + metaSymbol.size());
  for (char c : repaired) {
    if (c == ' ') marked += metaSymbol;
    else marked += c;
  }
  return viterbiDecode(marked);
}

std::vector<int> SentencePieceTokenizer::byteFallbackIds(std::string_view scalar) const {
  std::vector<int> ids;
  for (char c : scalar) {
    const int id = byteToId_[static_cast<unsigned char>(c)];
    if (id < 0) return {};
    ids.push_back(id);
  }
  return ids;
}

std::vector<int> SentencePieceTokenizer::viterbiDecode(std::string_view text) const {
  // Byte offset of every scalar start (and the end), whether NFC splits the text before each
  // (`boundary`), and how many scalars before each may change under NFC. ASCII and the meta symbol
  // are both boundaries and stable.
  std::vector<std::size_t> starts;
  std::vector<bool> boundary;
  std::vector<std::size_t> changeableBefore{0};
  for (std::size_t offset = 0; offset < text.size();) {
    starts.push_back(offset);
    const auto scalar = text::decodeScalar(text, offset);
    const bool plain = scalar.value < 0x80 || scalar.value == 0x2581;
    boundary.push_back(plain || text::nfcBoundaryBefore(scalar.value));
    changeableBefore.push_back(changeableBefore.back() + (plain || text::nfcStableStarter(scalar.value) ? 0 : 1));
    offset += scalar.length;
  }
  const std::size_t n = starts.size();
  if (n == 0) return {};
  starts.push_back(text.size());

  struct Back {
    int entryId = 0;  // -1: the scalar is spelled with its byte-fallback tokens
    std::size_t previous = 0;
  };
  std::vector<float> best(n + 1, -std::numeric_limits<float>::infinity());
  std::vector<Back> back(n + 1);
  best[0] = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t longest = std::min(n - i, static_cast<std::size_t>(longestEntryScalars_));
    bool singleMatched = false;
    // The NFC form of a candidate is the NFC form of its text up to its last NFC boundary followed
    // by the NFC form of the rest. The trie node reached by the text before that boundary is kept
    // (`splitNode`, for the text up to scalar `split`); each candidate follows only the rest from
    // there, so a candidate costs what its last few scalars cost, not its whole length.
    std::uint32_t splitNode = 0;
    std::size_t split = i;
    for (std::size_t length = 1; length <= longest; ++length) {
      const std::size_t end = i + length;
      const std::string_view rest = text.substr(starts[split], starts[end] - starts[split]);
      const bool restStable = changeableBefore[end] == changeableBefore[split];
      const std::uint32_t node = follow(splitNode, restStable ? rest : std::string_view(text::nfcKey(rest)));
      if (end == n || boundary[end]) {
        // No key starts with this candidate's NFC form, which every longer candidate's starts
        // with: none of them is a key.
        if (node == noNode) break;
        splitNode = node;
        split = end;
      }
      if (node == noNode || trieEntry_[node] < 0) continue;
      const int entryId = trieEntry_[node];
      if (length == 1) singleMatched = true;
      const float score = entries_[entryId].score + best[i];
      if (best[end] < score) {
        best[end] = score;
        back[end] = {entryId, i};
      }
    }
    if (!singleMatched) {
      const float score = best[i] + unknownScore_;
      if (best[i + 1] < score) {
        best[i + 1] = score;
        back[i + 1] = {-1, i};
      }
    }
  }

  std::vector<int> reversed;
  for (std::size_t position = n; position > 0;) {
    const Back step = back[position];
    if (step.entryId == -1) {
      const auto ids = byteFallbackIds(text.substr(starts[step.previous], starts[step.previous + 1] - starts[step.previous]));
      reversed.insert(reversed.end(), ids.rbegin(), ids.rend());
    } else {
      reversed.push_back(step.entryId);
    }
    position = step.previous;
  }
  std::reverse(reversed.begin(), reversed.end());
  return reversed;
}

}  // namespace vocastrand::tts::pockettts
