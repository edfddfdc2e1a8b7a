/*
 * Parses tokenizer JSON into three lookup maps, a compiled split regex and a byte table, all
 * filled by one private constructor that both public entry points reach. encode() then only reads
 * them: regex matches are cut out of the text, mapped byte by byte, merged with mergeRank_ and
 * looked up in vocab_. addedTokens_ plays no part in encoding and is there for callers through its
 * accessor. A missing vocabulary or merge list throws, while a single unusable entry inside one is
 * skipped.
 */
#include "speech/tts/neutts/NeuTtsBpeTokenizer.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <utility>

#include "speech/models/FileSystem.hpp"

namespace vocastrand::neutts {
namespace {

using nlohmann::json;

// A member that is a "Split" holding its pattern as text under "Regex".
std::optional<std::string> usableSplit(const json& member) {
  if (!member.is_object()) return std::nullopt;
  const auto type = member.find("type");
  // The type tests run before get<std::string>(), which throws on a JSON value that is not a
  // string; a malformed member is thus passed over instead of failing the whole load.
  if (type == member.end() || !type->is_string() || type->get<std::string>() != "Split") return std::nullopt;
  const auto pattern = member.find("pattern");
  if (pattern == member.end() || !pattern->is_object()) return std::nullopt;
  const auto regex = pattern->find("Regex");
  if (regex == pattern->end() || !regex->is_string()) return std::nullopt;
  return regex->get<std::string>();
}

// Looks at the pre-tokenizer itself, then one level down at its members in array order, and the
// first usable one wins. Deeper nesting is not searched. An empty result makes the constructor
// fall back to defaultSplitPattern.
std::optional<std::string> splitPatternOf(const json& root) {
  const auto preTokenizer = root.find("pre_tokenizer");
  if (preTokenizer == root.end() || !preTokenizer->is_object()) return std::nullopt;
  if (auto pattern = usableSplit(*preTokenizer)) return pattern;
  const auto members = preTokenizer->find("pretokenizers");
  if (members == preTokenizer->end() || !members->is_array()) return std::nullopt;
  for (const auto& member : *members) {
    if (auto pattern = usableSplit(member)) return pattern;
  }
  return std::nullopt;
}

// An integer that fits an id; anything else (text, fractions, huge numbers) is not an id.
std::optional<int> integerId(const json& value) {
  // Unsigned values need their own branch because is_number_integer() is true for them as well.
  // Read as a signed 64-bit number, 18446744073709551615 would turn into -1 and pass the range
  // test below; compared unsigned, it is refused.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
    return static_cast<int>(number);
  }
  if (!value.is_number_integer()) return std::nullopt;
  const auto number = value.get<std::int64_t>();
  if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(number);
}

}  // namespace

NeuTtsTokenizerError::NeuTtsTokenizerError(Kind kind, std::string description, std::string detail)
    : ErrorFamily(kind, std::move(description)), detail_(std::move(detail)) {}

NeuTtsTokenizerError NeuTtsTokenizerError::malformedTokenizerJson(std::string detail) {
  return {Kind::malformedTokenizerJson, "Malformed tokenizer.json: " + detail, detail};
}

std::string NeuTtsTokenizerError::textForm() const {
  return TextForm("malformedTokenizerJson").field("", detail_).str();
}

// The file's text is a temporary that lives until the delegated constructor returns, so the view
// passed to it stays valid throughout parsing.
NeuTtsBpeTokenizer::NeuTtsBpeTokenizer(const std::filesystem::path& tokenizerJson)
    : NeuTtsBpeTokenizer(FromText{}, models::readWholeFile(tokenizerJson)) {}

std::shared_ptr<const NeuTtsBpeTokenizer> NeuTtsBpeTokenizer::fromJsonText(std::string_view json) {
  // std::make_shared cannot reach the private constructor, hence the plain new.
  return std::shared_ptr<const NeuTtsBpeTokenizer>(new NeuTtsBpeTokenizer(FromText{}, json));
}

// Vocabulary and merges are required, added tokens and the split pattern optional. Any throw here
// means that no tokenizer object comes into being, so encode() never sees half-filled tables.
NeuTtsBpeTokenizer::NeuTtsBpeTokenizer(FromText, std::string_view text) {
  const json root = json::parse(text);
  if (!root.is_object()) throw TokenizerError::malformedTokenizerJson("root is not an object");

  const auto model = root.find("model");
  if (model == root.end() || !model->is_object()) throw TokenizerError::malformedTokenizerJson("missing model.vocab");
  const auto vocab = model->find("vocab");
  if (vocab == model->end() || !vocab->is_object()) throw TokenizerError::malformedTokenizerJson("missing model.vocab");
  for (const auto& [token, value] : vocab->items()) {
    // An entry whose value is not an id is left out, and encode() then treats its symbol like one
    // that was never listed.
    if (const auto id = integerId(value)) vocab_[token] = *id;
  }

  const auto merges = model->find("merges");
  if (merges == model->end() || !merges->is_array()) throw TokenizerError::malformedTokenizerJson("missing model.merges");
  int position = 0;
  for (const auto& entry : *merges) {
    if (entry.is_string()) {
      // Both spellings of a merge end in the same key, the two symbols joined by one space: "h e"
      // and ["h", "e"] are both stored as "h e". If a pair is listed twice, the later position
      // replaces the earlier.
      mergeRank_[entry.get<std::string>()] = position;
    } else if (entry.is_array() && entry.size() == 2 && entry[0].is_string() && entry[1].is_string()) {
      mergeRank_[entry[0].get<std::string>() + " " + entry[1].get<std::string>()] = position;
    }
    ++position;  // a skipped entry still uses up its position
  }

  const auto added = root.find("added_tokens");
  if (added != root.end() && added->is_array()) {
    for (const auto& token : *added) {
      if (!token.is_object()) continue;
      const auto content = token.find("content");
      const auto id = token.find("id");
      if (content == token.end() || !content->is_string() || id == token.end()) continue;
      if (const auto value = integerId(*id)) addedTokens_[content->get<std::string>()] = *value;
    }
  }

  splitPattern_ = splitPatternOf(root).value_or(std::string(defaultSplitPattern));
  // Compiled once here and reused by each encode() call. A pattern that does not compile throws
  // out of the constructor.
  splitRegex_ = std::make_unique<text::IcuRegex>(splitPattern_);
  byteChars_ = tts::bytesToUnicode();
}

std::vector<int> NeuTtsBpeTokenizer::encode(std::string_view text) const {
  std::vector<int> ids;
  // Match bounds serve as byte offsets into the UTF-8 text. With the default pattern "Hello world"
  // gives "Hello" and " world", the space staying with the word after it, and "a12" gives "a", "1"
  // and "2". Merging happens within one piece, never across two, and text that the pattern leaves
  // unmatched yields no ids.
  for (const auto& match : splitRegex_->findAll(text)) {
    const auto piece = text.substr(match.begin(), match.end() - match.begin());
    for (const auto& symbol : tts::bpe(tts::mapBytes(piece, byteChars_), mergeRank_)) {
      if (const auto found = vocab_.find(symbol); found != vocab_.end()) ids.push_back(found->second);
    }
  }
  return ids;
}

}  // namespace vocastrand::neutts
