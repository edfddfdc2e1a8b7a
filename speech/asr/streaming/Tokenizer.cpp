/*
 * Reads a JSON vocabulary into two maps, one keyed by the text as written and one by the parsed
 * id, and turns id sequences back into text through the second. The file is checked member by
 * member while the maps are filled, so a bad value ends construction with an error that names its
 * key. After that the lookups only read.
 */
#include "speech/asr/streaming/Tokenizer.hpp"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "speech/asr/ASRError.hpp"
#include "speech/foundation/ASRConstants.hpp"
#include "speech/foundation/StringUtils.hpp"

namespace vocastrand::asr::streaming {

namespace {

std::string readWholeFile(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) {
    throw std::filesystem::filesystem_error("Cannot read vocabulary", path,
                                            std::make_error_code(std::errc::no_such_file_or_directory));
  }
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

}  // namespace

Tokenizer::Tokenizer(const std::filesystem::path& vocabPath) {
  const std::string bytes = readWholeFile(vocabPath);
  // The ordered form keeps members in file order. A plain json object would sort its keys, and
  // which of "7" and "007" wins would then depend on spelling and not on position.
  nlohmann::ordered_json document;
  try {
    document = nlohmann::ordered_json::parse(bytes);
  } catch (const nlohmann::json::parse_error& error) {
    throw ASRError::processingFailed("Vocabulary " + vocabPath.string() + " is not JSON: " + error.what());
  }
  if (!document.is_object()) {
    throw ASRError::processingFailed("Vocabulary " + vocabPath.string() + " is not a JSON object of id to piece");
  }
  for (const auto& [key, value] : document.items()) {
    if (!value.is_string()) {
      throw ASRError::processingFailed("Vocabulary " + vocabPath.string() + ": the piece of \"" + key +
                                       "\" is not a string");
    }
    const auto& piece = value.get_ref<const std::string&>();
    vocab_[key] = piece;
    if (key.empty()) continue;
    if (const auto id = StringUtils::parseDecimalInteger(key)) idToToken_[*id] = piece;
  }
}

Tokenizer::Tokenizer(std::map<std::int64_t, std::string> idToToken) : idToToken_(std::move(idToToken)) {
  // Reads the member and not the parameter of the same content, which has been moved from by now.
  for (const auto& [id, piece] : idToToken_) vocab_[std::to_string(id)] = piece;
}

std::string Tokenizer::decode(const std::vector<std::int64_t>& ids) const {
  std::string joined;
  for (const std::int64_t id : ids) {
    // An id without a piece is skipped and adds nothing to the text.
    if (const auto found = idToToken_.find(id); found != idToToken_.end()) joined += found->second;
  }
  // Word-start marks are replaced after joining, so "▁hel" and "lo" give "hello".
  return ASRConstants::textFromPieces(joined);
}

std::optional<std::string> Tokenizer::piece(std::int64_t id) const {
  if (const auto found = idToToken_.find(id); found != idToToken_.end()) return found->second;
  return std::nullopt;
}

}  // namespace vocastrand::asr::streaming
