/*
 * Turns text into token ids with tables that load() fills once from JSON, after which the const
 * methods only read them. encode() tags and normalises the text, walks it for added tokens and
 * hands the stretches between them to the regex and then to bpe(), which looks up merge ranks and
 * vocabulary ids. puncNorm() is static and is not called by encode(), so a caller that wants its
 * result must pass it on. validate() is a separate step too: loading accepts ids of any size and
 * sign.
 */
#include "speech/tts/chatterbox/ChatterboxTokenizer.hpp"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "speech/models/FileSystem.hpp"
#include "speech/text/CanonicalText.hpp"
#include "speech/text/Graphemes.hpp"
#include "speech/text/IcuRegex.hpp"
#include "speech/text/Utf8.hpp"
#include "speech/tts/chatterbox/ChatterboxError.hpp"
#include "speech/tts/chatterbox/ChatterboxTextSteps.hpp"

namespace vocastrand::tts::chatterbox {

namespace {

using nlohmann::json;

using ChatterboxTextSteps::emptyTextSentence;
constexpr std::string_view spaceToken = "[SPACE]";

using ChatterboxTextSteps::integerOf;
using ChatterboxTextSteps::replaceAll;

bool endsWithSentenceEnder(std::string_view text) {
  return ChatterboxTextSteps::endsWithAnyOf(
      text, {".", "!", "?", "-", ",", "\u3001", "\uFF0C", "\u3002", "\uFF1F", "\uFF01"});
}

// Builds the one key form that both load() and bpe() use for mergeRank_; a change here must hold
// for merges given as plain "a b" strings too.
std::string joinMerge(std::string_view left, std::string_view right) {
  std::string key(left);
  key += ' ';
  key += right;
  return key;
}

}  // namespace

ChatterboxTokenizer::ChatterboxTokenizer(const std::filesystem::path& tokenizerJsonURL) {
  load(models::readWholeFile(tokenizerJsonURL));
}

ChatterboxTokenizer ChatterboxTokenizer::fromJson(std::string_view jsonText) {
  // Until load() has run, splitRegex_ is null and encode() would dereference it, so the default
  // constructor stays private.
  ChatterboxTokenizer tokenizer;
  tokenizer.load(jsonText);
  return tokenizer;
}

// Defined here because the header only forward-declares IcuRegex, and unique_ptr needs the
// complete type to destroy it.
ChatterboxTokenizer::~ChatterboxTokenizer() = default;
ChatterboxTokenizer::ChatterboxTokenizer(ChatterboxTokenizer&&) noexcept = default;
ChatterboxTokenizer& ChatterboxTokenizer::operator=(ChatterboxTokenizer&&) noexcept = default;

void ChatterboxTokenizer::load(std::string_view jsonText) {
  const json root = json::parse(jsonText);
  const auto missingVocab = [] { return ChatterboxError::malformedAsset("tokenizer json missing model.vocab"); };
  if (!root.is_object() || root.empty()) throw missingVocab();
  const auto model = root.find("model");
  if (model == root.end() || !model->is_object() || model->empty()) throw missingVocab();
  const auto vocab = model->find("vocab");
  if (vocab == model->end() || !vocab->is_object()) throw missingVocab();
  for (const auto& [token, value] : vocab->items()) {
    std::int64_t id = 0;
    if (!integerOf(value, id)) {
      throw ChatterboxError::malformedAsset("tokenizer json: non-integer id for vocab entry '" + token + "'");
    }
    vocab_[token] = id;
  }

  const auto added = root.find("added_tokens");
  // One element that is not an object makes the whole list count as absent, without an error. Once
  // all are objects, a bad content or id throws instead.
  const bool addedIsList =
      added != root.end() && added->is_array() &&
      std::all_of(added->begin(), added->end(), [](const json& element) { return element.is_object(); });
  if (addedIsList) {
    for (const json& element : *added) {
      const auto content = element.find("content");
      const auto id = element.find("id");
      std::int64_t number = 0;
      if (element.empty() || content == element.end() || !content->is_string() || id == element.end() ||
          !integerOf(*id, number)) {
        throw ChatterboxError::malformedAsset("tokenizer json: malformed added_tokens entry");
      }
      addedTokens_.emplace_back(content->get<std::string>(), number);
    }
    // encode() takes the first entry that matches, so a longer token must come before any token
    // that is its prefix.
    std::stable_sort(addedTokens_.begin(), addedTokens_.end(), [](const auto& a, const auto& b) {
      return text::graphemeCount(a.first) > text::graphemeCount(b.first);
    });
  }

  const auto merges = model->find("merges");
  if (merges != model->end() && merges->is_array()) {
    std::int64_t rank = 0;
    for (const json& element : *merges) {
      if (element.is_string()) {
        mergeRank_[element.get<std::string>()] = rank;
      } else if (element.is_array() && element.size() == 2 && element[0].is_string() && element[1].is_string()) {
        // The pair ["a", "b"] and the string "a b" both end up under the key "a b".
        mergeRank_[joinMerge(element[0].get<std::string>(), element[1].get<std::string>())] = rank;
      }
      // Entries of other forms are skipped but still use up a rank, so a rank is the index in the
      // file's list. A repeated merge keeps its last, highest rank.
      ++rank;
    }
  }

  const auto unknown = vocab_.find("[UNK]");
  // The fallback id 1 need not belong to any vocabulary entry, which is why validate() checks
  // unkId_ on its own.
  unkId_ = unknown == vocab_.end() ? 1 : unknown->second;
  // White space matches neither branch and so yields no ids; "hi,yo!!" splits into "hi", ",", "yo"
  // and "!!".
  splitRegex_ = std::make_unique<text::IcuRegex>("[\\w]+|[^\\w\\s]+");
}

// The upper bound is exclusive: with 10 rows, id 9 passes and id 10 throws. The vocabulary map is
// unordered, so which of several bad entries is named is not fixed.
void ChatterboxTokenizer::validate(std::int64_t embeddingRows) const {
  const std::string range = " outside 0..<" + std::to_string(embeddingRows);
  for (const auto& [token, id] : vocab_) {
    if (id < 0 || id >= embeddingRows) {
      throw ChatterboxError::malformedAsset("tokenizer vocab id " + std::to_string(id) + " for '" + token + "'" + range);
    }
  }
  for (const auto& [content, id] : addedTokens_) {
    if (id < 0 || id >= embeddingRows) {
      throw ChatterboxError::malformedAsset("tokenizer added-token id " + std::to_string(id) + " for '" + content +
                                            "'" + range);
    }
  }
  if (unkId_ < 0 || unkId_ >= embeddingRows) {
    throw ChatterboxError::malformedAsset("tokenizer [UNK] id " + std::to_string(unkId_) + " out of range");
  }
}

std::string ChatterboxTokenizer::puncNorm(std::string_view input) {
  if (input.empty()) return std::string(emptyTextSentence);
  std::string text = ChatterboxTextSteps::collapsedWhiteSpace(ChatterboxTextSteps::capitalizedFirstLetter(std::string(input)));

  static constexpr std::pair<std::string_view, std::string_view> replacements[] = {
      {"...", ", "},   {"\u2026", ", "}, {":", ","},       {" - ", ", "},  {";", ", "},    {"\u2014", "-"},
      {"\u2013", "-"}, {" ,", ","},      {"\u201C", "\""}, {"\u201D", "\""}, {"\u2018", "'"}, {"\u2019", "'"},
  };
  for (const auto& [from, to] : replacements) replaceAll(text, from, to);

  while (!text.empty() && text.back() == ' ') text.pop_back();
  // Reached by input made only of white space; the sentence above is for input of zero length.
  if (text.empty()) return ".";
  if (!endsWithSentenceEnder(text)) text += '.';
  return text;
}

std::vector<std::int64_t> ChatterboxTokenizer::encode(std::string_view input, std::string_view languageId) const {
  std::string tagged = "[" + text::lowercased(languageId) + "]" + text::nfkd(text::lowercased(input));
  // Done after lower-casing so that the token keeps its capitals: "Hi there" in "EN" gives
  // "[en]hi[SPACE]there". If "[SPACE]" is not an added token, the regex cuts it into "[", "SPACE"
  // and "]".
  replaceAll(tagged, " ", spaceToken);

  std::vector<std::int64_t> ids;
  const auto encodeStretch = [&](std::string_view stretch) {
    if (stretch.empty()) return;
    for (const auto& match : splitRegex_->findAll(stretch)) {
      const auto pieces = bpe(stretch.substr(match.begin(), match.end() - match.begin()));
      ids.insert(ids.end(), pieces.begin(), pieces.end());
    }
  };

  // Added tokens are looked for only where a "[" starts; the text between them goes through BPE.
  std::size_t stretchStart = 0;
  // In "[en]hi[SPACE]yo", with both tags as added tokens, the walk matches at bytes 0 and 6. "hi"
  // is encoded when the second match is found, and "yo" by the call after the loop.
  std::size_t position = 0;
  while (position < tagged.size()) {
    bool matched = false;
    if (tagged[position] == '[') {
      const std::string_view rest = std::string_view(tagged).substr(position);
      for (const auto& [content, id] : addedTokens_) {
        // Empty content would match everywhere without moving `position`, and the loop would never
        // end.
        if (!content.empty() && rest.starts_with(content)) {
          encodeStretch(std::string_view(tagged).substr(stretchStart, position - stretchStart));
          ids.push_back(id);
          position += content.size();
          stretchStart = position;
          matched = true;
          break;
        }
      }
    }
    if (!matched) position += text::decodeScalar(tagged, position).length;
  }
  encodeStretch(std::string_view(tagged).substr(stretchStart));
  return ids;
}

// Each round joins the adjacent pair of lowest rank, the leftmost on a tie. With "b c" at rank 0
// and "a b" at rank 1, "abc" becomes "a", "bc" and stops there unless "a bc" has a rank.
std::vector<std::int64_t> ChatterboxTokenizer::bpe(std::string_view word) const {
  std::vector<std::string> symbols = text::scalarStrings(word);
  while (symbols.size() >= 2) {
    std::int64_t bestRank = std::numeric_limits<std::int64_t>::max();
    std::size_t best = symbols.size();
    for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
      const auto found = mergeRank_.find(joinMerge(symbols[i], symbols[i + 1]));
      if (found != mergeRank_.end() && found->second < bestRank) {
        bestRank = found->second;
        best = i;
      }
    }
    if (best == symbols.size()) break;
    symbols[best] += symbols[best + 1];
    symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(best) + 1);
  }
  std::vector<std::int64_t> ids;
  ids.reserve(symbols.size());
  for (const auto& symbol : symbols) {
    const auto found = vocab_.find(symbol);
    // Symbols are replaced one by one, so two unknown neighbours give two unknown ids.
    ids.push_back(found == vocab_.end() ? unkId_ : found->second);
  }
  return ids;
}

}  // namespace vocastrand::tts::chatterbox
