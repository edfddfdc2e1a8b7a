/*
 * Turns a variant's metadata into a checked configuration and maps language codes to prompt ids.
 * Reading fills each field from the document or its default, with base values read before those
 * derived from them, and validation runs last on the finished result. A configuration from
 * fromFile has therefore passed the range checks, while one built directly or altered later has
 * not. Prompt lookup then works on the stored dictionary alone, trying looser spellings of the
 * code step by step.
 */
#include "speech/asr/streaming/multilingual/NemotronMultilingualStreamingConfig.hpp"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "speech/asr/ASRError.hpp"
#include "speech/asr/streaming/MetadataJson.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::asr::streaming {

using MetadataJson::exactInteger;
using MetadataJson::integerArray;

namespace {

// The geometry as the English recognizer's, then the prompts (rows of the encoder's prompt table)
// and the language tags (token ids).
void validate(const NemotronMultilingualStreamingConfig& config) {
  // The values are matched by position and many share one type, so a swapped pair would still
  // compile; keep this order equal to that of the receiving type.
  MetadataJson::validateGeometry({config.sampleRate, config.melFeatures, config.chunkMelFrames, config.chunkMs,
                                  config.preEncodeCache, config.totalMelFrames, config.vocabSize, config.blankIdx,
                                  config.encoderDim, config.decoderHidden, config.decoderLayers,
                                  config.cacheChannelShape, config.cacheTimeShape});
  // Checked first because numPrompts - 1 is the upper limit of the prompt checks below; with 128
  // prompts the ids run from 0 to 127.
  MetadataJson::requireRange("num_prompts", config.numPrompts, 1, MetadataJson::sizeLimit);
  MetadataJson::requireRange("default_prompt_id", config.defaultPromptId, 0, config.numPrompts - 1);
  for (const auto& [code, id] : config.promptDictionary) {
    MetadataJson::requireRange("prompt_dictionary[\"" + code + "\"]", id, 0, config.numPrompts - 1);
  }
  // The default blank index equals vocabSize, just past this range, so it cannot be declared a
  // language tag.
  for (const auto id : config.langTagTokenIds) {
    MetadataJson::requireRange("lang_tag_token_ids", id, 0, config.vocabSize - 1);
  }
}

}  // namespace

NemotronMultilingualStreamingConfig NemotronMultilingualStreamingConfig::fromFile(
    const std::filesystem::path& metadataFile) {
  std::ifstream stream(metadataFile, std::ios::binary);
  if (!stream) {
    throw std::filesystem::filesystem_error("Cannot read multilingual metadata", metadataFile,
                                            std::make_error_code(std::errc::no_such_file_or_directory));
  }
  // Read whole in binary mode, so the parser sees the bytes unchanged.
  const std::string bytes{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
  const nlohmann::json document = nlohmann::json::parse(bytes);
  if (!document.is_object()) throw ASRError::processingFailed("Invalid multilingual metadata.json format");

  const auto integer = [&](const char* key) -> std::optional<std::int64_t> {
    const auto found = document.find(key);
    return found == document.end() ? std::nullopt : exactInteger(*found);
  };
  const auto integers = [&](const char* key) -> std::optional<std::vector<std::int64_t>> {
    const auto found = document.find(key);
    return found == document.end() ? std::nullopt : integerArray(*found);
  };

  NemotronMultilingualStreamingConfig config;
  config.chunkMelFrames = integer("chunk_mel_frames").value_or(112);
  // Checked before the values derived from it are computed.
  MetadataJson::requireRange("chunk_mel_frames", config.chunkMelFrames, 1, MetadataJson::sizeLimit);
  config.sampleRate = integer("sample_rate").value_or(16000);
  config.melFeatures = integer("mel_features").value_or(128);
  // With chunk_mel_frames 56 and nothing else given, chunk_ms becomes 560 and total_mel_frames 65.
  config.chunkMs = integer("chunk_ms").value_or(config.chunkMelFrames * 10);
  config.preEncodeCache = integer("pre_encode_cache").value_or(9);
  config.totalMelFrames = integer("total_mel_frames").value_or(config.chunkMelFrames + 9);
  config.vocabSize = integer("vocab_size").value_or(13087);
  // Needs vocabSize to be set already: a file with only vocab_size 5000 gets blank index 5000.
  config.blankIdx = integer("blank_idx").value_or(config.vocabSize);
  config.encoderDim = integer("encoder_dim").value_or(1024);
  config.decoderHidden = integer("decoder_hidden").value_or(640);
  config.decoderLayers = integer("decoder_layers").value_or(2);
  // A missing or ill-typed array leaves the shape from the member initialiser in place.
  if (auto shape = integers("cache_channel_shape")) config.cacheChannelShape = std::move(*shape);
  if (auto shape = integers("cache_time_shape")) config.cacheTimeShape = std::move(*shape);
  config.numPrompts = integer("num_prompts").value_or(128);
  config.defaultPromptId = integer("default_prompt_id").value_or(101);
  if (const auto found = document.find("prompt_dictionary"); found != document.end() && found->is_object()) {
    // Collected apart so that one bad value discards the whole dictionary instead of leaving half
    // of it: {"en": 0, "fr": "1"} keeps the default entry. An empty object counts as valid and
    // replaces the default with no entries.
    std::map<std::string, std::int64_t> prompts;
    bool allIntegers = true;
    for (const auto& [code, value] : found->items()) {
      const auto number = exactInteger(value);
      if (!number) {
        allIntegers = false;
        break;
      }
      prompts[code] = *number;
    }
    if (allIntegers) config.promptDictionary = std::move(prompts);
  }
  if (const auto tags = integers("lang_tag_token_ids")) config.langTagTokenIds = {tags->begin(), tags->end()};
  // Defaults are checked along with values from the file. A file that sets num_prompts to 50 but
  // no default_prompt_id fails, because the default 101 is above 49.
  validate(config);
  return config;
}

// Example: "EN_us" is tried as "EN_us", "EN-us", "en-US" and then "en" before the default prompt
// is used.
std::int64_t NemotronMultilingualStreamingConfig::promptId(const std::optional<std::string>& language) const {
  if (!language || language->empty()) return defaultPromptId;
  const auto lookUp = [&](const std::string& key) -> std::optional<std::int64_t> {
    const auto found = promptDictionary.find(key);
    return found == promptDictionary.end() ? std::nullopt : std::optional(found->second);
  };
  // The code as written goes first, so dictionary keys with underscores or unusual case stay
  // reachable.
  if (const auto id = lookUp(*language)) return *id;
  std::string hyphenated = *language;
  for (char& c : hyphenated) {
    if (c == '_') c = '-';
  }
  if (const auto id = lookUp(hyphenated)) return *id;
  // At most two non-empty pieces: the first up to the hyphen after it, the second everything after
  // that hyphen (further hyphens included).
  std::vector<std::string> pieces;
  // Leading hyphens are skipped and an empty remainder is not kept, so "-en" and "en-" both give
  // the single piece "en". "zh-hant-TW" gives "zh" and "hant-TW", looked up as "zh-HANT-TW" and
  // then "zh".
  std::size_t position = hyphenated.find_first_not_of('-');
  if (position != std::string::npos) {
    const std::size_t end = hyphenated.find('-', position);
    pieces.push_back(hyphenated.substr(position, end - position));
    if (end != std::string::npos && end + 1 < hyphenated.size()) pieces.push_back(hyphenated.substr(end + 1));
  }
  if (pieces.size() == 2) {
    if (const auto id = lookUp(text::lowercased(pieces[0]) + "-" + text::uppercased(pieces[1]))) return *id;
  }
  // A code made only of hyphens has no pieces and falls through to the default.
  if (!pieces.empty()) {
    if (const auto id = lookUp(text::lowercased(pieces[0]))) return *id;
  }
  return defaultPromptId;
}

}  // namespace vocastrand::asr::streaming
