/*
 * Loads a byte-pair-encoding vocabulary from JSON and applies its merge rules to text. Loading
 * fills lookup tables for vocabulary ids, added-token ids and the rank of each merge pair, with
 * keys normalized so that encoding can compare strings directly. Encoding prepares the text,
 * splits it into characters, repeatedly joins the adjacent pair of lowest rank, and maps what
 * remains to ids. Rank is a rule's position among the accepted rules, so file order decides which
 * merge goes first.
 */
#include "speech/asr/ctc/BpeTokenizer.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <optional>

#include "speech/foundation/ASRConstants.hpp"
#include "speech/models/FileSystem.hpp"
#include "speech/text/CanonicalText.hpp"
#include "speech/text/Graphemes.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::asr::ctc {

namespace {

using nlohmann::json;
constexpr std::string_view boundary = ASRConstants::sentencePieceWordBoundary;

// A merge line: leading spaces skipped, cut at the first space after them; the right piece is
// everything after that space. Nothing when there is no such space or nothing follows it.
std::optional<std::pair<std::string, std::string>> mergeRule(std::string_view line) {
  const std::size_t first = line.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t cut = line.find(' ', first);
  // "a b c" gives the pair "a" and "b c", since only the first space separates; "a " ends right
  // after its space and gives nothing.
  if (cut == std::string_view::npos || cut + 1 >= line.size()) return std::nullopt;
  return std::pair{text::nfc(line.substr(first, cut - first)), text::nfc(line.substr(cut + 1))};
}

std::optional<std::int64_t> integerValue(const json& value) {
  // Unsigned values are tested first because the library also reports them as integers; one above
  // the int64 maximum would wrap to a negative id, so it is refused. A number written as 3.0 is
  // floating-point and yields nothing.
  if (value.is_number_unsigned()) {
    const auto unsignedValue = value.get<std::uint64_t>();
    if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(unsignedValue);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

BpeTokenizerError BpeTokenizerError::fileNotFound(const std::filesystem::path& file) {
  return {Kind::fileNotFound, "tokenizer.json not found at " + file.string(), file.string()};
}
BpeTokenizerError BpeTokenizerError::invalidJSON(std::string message) {
  return {Kind::invalidJSON, "Invalid JSON: " + message, message};
}
BpeTokenizerError BpeTokenizerError::missingField(std::string fieldPath) {
  return {Kind::missingField, "Missing required field: " + fieldPath, fieldPath};
}
BpeTokenizerError BpeTokenizerError::unsupportedTokenizerType(std::string type) {
  return {Kind::unsupportedTokenizerType, "Unsupported tokenizer type: " + type + ". Only 'BPE' is supported.", type};
}

std::string BpeTokenizerError::textForm() const {
  switch (kind()) {
    case Kind::fileNotFound: return TextForm("fileNotFound").field("url", value_).str();
    case Kind::invalidJSON: return TextForm("invalidJSON").field("message", value_).str();
    case Kind::missingField: return TextForm("missingField").field("field", value_).str();
    case Kind::unsupportedTokenizerType: return TextForm("unsupportedTokenizerType").field("type", value_).str();
  }
  return what();
}

BpeTokenizer BpeTokenizer::load(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / "tokenizer.json";
  if (!std::filesystem::exists(file)) throw Error::fileNotFound(file);
  const json root = json::parse(models::readWholeFile(file));
  if (!root.is_object()) throw Error::invalidJSON("Root is not a dictionary");
  const auto model = root.find("model");
  if (model == root.end() || !model->is_object()) throw Error::missingField("model");
  const auto type = model->find("type");
  if (type == model->end() || !type->is_string()) throw Error::missingField("model.type");
  if (type->get<std::string>() != "BPE") throw Error::unsupportedTokenizerType(type->get<std::string>());

  BpeTokenizer tokenizer;
  const auto vocab = model->find("vocab");
  if (vocab == model->end() || !vocab->is_object()) throw Error::missingField("model.vocab");
  for (const auto& [piece, id] : vocab->items()) {
    const auto value = integerValue(id);
    // One unusable id rejects the whole file, whereas an unusable added token further down is
    // merely skipped.
    if (!value) throw Error::missingField("model.vocab");
    tokenizer.vocab_.insert_or_assign(text::nfcKey(piece), *value);
  }
  const auto merges = model->find("merges");
  if (merges == model->end() || !merges->is_array()) throw Error::missingField("model.merges");
  for (const auto& line : *merges) {
    if (!line.is_string()) throw Error::missingField("model.merges");
  }
  for (const auto& line : *merges) {
    auto rule = mergeRule(line.get<std::string>());
    if (!rule) continue;
    // emplace leaves an existing pair alone, so a repeated rule keeps its earlier, stronger rank.
    // It must run before the push: the size is then this rule's index in merges_, and the rule has
    // not been moved from yet. Lines skipped above use up no rank.
    tokenizer.ranks_.emplace(*rule, tokenizer.merges_.size());
    tokenizer.merges_.push_back(std::move(*rule));
  }
  const auto added = root.find("added_tokens");
  if (added != root.end() && added->is_array()) {
    for (const auto& entry : *added) {
      if (!entry.is_object()) continue;
      const auto content = entry.find("content");
      const auto id = entry.find("id");
      if (content == entry.end() || !content->is_string() || id == entry.end()) continue;
      const auto value = integerValue(*id);
      if (!value) continue;
      tokenizer.addedTokens_.insert_or_assign(text::nfcKey(content->get<std::string>()), *value);
    }
  }
  return tokenizer;
}

// Added tokens win over the vocabulary when both hold the same text.
std::int64_t BpeTokenizer::idOf(const std::string& piece) const {
  if (const auto found = addedTokens_.find(piece); found != addedTokens_.end()) return found->second;
  if (const auto found = vocab_.find(piece); found != vocab_.end()) return found->second;
  if (const auto found = addedTokens_.find("<unk>"); found != addedTokens_.end()) return found->second;
  if (const auto found = vocab_.find("<unk>"); found != vocab_.end()) return found->second;
  return 0;
}

std::vector<std::int64_t> BpeTokenizer::encode(const std::string& input, bool /*addSpecialTokens*/,
                                               bool prependWordBoundary) const {
  // NFKC text is also NFC, and so is each of its user-perceived characters and every join of
  // whole characters: the pieces below can be looked up in the NFC-keyed tables as they are.
  const std::string prepared = text::nfkc(text::lowercased(input));
  std::string marked = prependWordBoundary ? std::string(boundary) : std::string();
  // Going byte by byte works because in UTF-8 the byte 0x20 never occurs inside a multi-byte
  // character. Consecutive spaces give one marker each. NFKC has already turned a no-break space
  // into a plain one, so it becomes a marker too.
  for (const char c : prepared) {
    if (c == ' ') {
      marked += boundary;
    } else {
      marked += c;
    }
  }
  std::vector<std::string> pieces;
  for (const std::string_view character : text::graphemes(marked)) pieces.emplace_back(character);

  std::vector<std::string> rebuilt;
  // Each pass that finds a rule performs at least one join, so the list shrinks until one piece is
  // left or no adjacent pair has a rule.
  while (pieces.size() >= 2) {
    std::size_t bestRank = std::numeric_limits<std::size_t>::max();
    const std::pair<std::string, std::string>* bestPair = nullptr;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
      const auto found = ranks_.find({pieces[i], pieces[i + 1]});
      if (found != ranks_.end() && found->second < bestRank) {
        bestRank = found->second;
        // Points at the key inside ranks_, which stays put while the pieces are moved about below.
        bestPair = &found->first;
      }
    }
    if (bestPair == nullptr) break;
    rebuilt.clear();
    // Joins the occurrences of the chosen pair from left to right without overlap: with the rule
    // (a, a), the pieces a a a become aa a, and the new aa is not considered again until the next
    // pass.
    for (std::size_t i = 0; i < pieces.size();) {
      if (i + 1 < pieces.size() && pieces[i] == bestPair->first && pieces[i + 1] == bestPair->second) {
        rebuilt.push_back(pieces[i] + pieces[i + 1]);
        i += 2;
      } else {
        // Only pieces already passed are moved from, so the comparisons above still read intact
        // text.
        rebuilt.push_back(std::move(pieces[i]));
        ++i;
      }
    }
    std::swap(pieces, rebuilt);
  }
  std::vector<std::int64_t> ids;
  ids.reserve(pieces.size());
  for (const auto& piece : pieces) ids.push_back(idOf(piece));
  return ids;
}

}  // namespace vocastrand::asr::ctc
