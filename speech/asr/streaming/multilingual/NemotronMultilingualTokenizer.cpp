/*
 * Turns token ids into readable text and separates the language tags from it. Decoding walks the
 * ids once, sending tags to the detected language and other pieces to one string, which is cleaned
 * up at the end. The reverse lookup finds a tag's id from its code.
 */
#include "speech/asr/streaming/multilingual/NemotronMultilingualTokenizer.hpp"

#include "speech/foundation/ASRConstants.hpp"
#include "speech/text/IcuRegex.hpp"

namespace vocastrand::asr::streaming {

namespace {

// Compiled once on first use, so decoding does not build the pattern each time.
const text::IcuRegex& repeatedSpaces() {
  static const text::IcuRegex pattern(" {2,}");
  return pattern;
}

}  // namespace

NemotronMultilingualTokenizer::NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath,
                                                             std::set<std::int64_t> langTagTokenIds)
    : NemotronMultilingualTokenizer(Tokenizer(vocabPath), std::move(langTagTokenIds)) {}

NemotronMultilingualTokenizer::NemotronMultilingualTokenizer(Tokenizer base, std::set<std::int64_t> langTagTokenIds)
    : base_(std::move(base)), langTagTokenIds_(std::move(langTagTokenIds)) {}

NemotronMultilingualDecoded NemotronMultilingualTokenizer::decode(const std::vector<std::int64_t>& ids) const {
  NemotronMultilingualDecoded decoded;
  std::string joined;
  for (const std::int64_t id : ids) {
    const auto piece = base_.piece(id);
    if (langTagTokenIds_.contains(id)) {
      // The first tag that has a piece wins; later tags are still dropped from the text.
      if (!decoded.detectedLanguage && piece) decoded.detectedLanguage = stripAngleBrackets(*piece);
      continue;
    }
    if (piece) joined += *piece;
  }
  // Runs are collapsed after the pieces are joined and converted, since two spaces may come from
  // neighbouring pieces.
  decoded.text = repeatedSpaces().rewrite(ASRConstants::textFromPieces(joined),
                                          [](const std::vector<std::string>&) { return std::string(" "); });
  return decoded;
}

std::optional<std::int64_t> NemotronMultilingualTokenizer::langTagTokenId(std::string_view language) const {
  const std::string tag = "<" + std::string(language) + ">";
  // The set is walked in ascending order, so the lowest id wins if two tags share a piece; an id
  // without a piece never matches.
  for (const std::int64_t id : langTagTokenIds_) {
    if (base_.piece(id) == tag) return id;
  }
  return std::nullopt;
}

std::string NemotronMultilingualTokenizer::stripAngleBrackets(std::string_view text) {
  // The size test comes first because front() and back() need a non-empty text.
  if (text.size() >= 2 && text.front() == '<' && text.back() == '>') {
    return std::string(text.substr(1, text.size() - 2));
  }
  return std::string(text);
}

}  // namespace vocastrand::asr::streaming
