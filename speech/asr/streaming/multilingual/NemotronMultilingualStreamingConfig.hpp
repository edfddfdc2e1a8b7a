#pragma once
// The geometry and language prompts of one multilingual Nemotron streaming variant, read from the
// variant folder's "metadata.json": chunk and mel sizes, vocabulary and blank token, encoder and
// prediction-network widths, encoder cache shapes, the encoder's language prompts and the token
// ids that are language tags. An immutable value: copy and read it on any thread.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vocastrand::asr::streaming {

struct NemotronMultilingualStreamingConfig {
  std::int64_t sampleRate = 16000;
  std::int64_t melFeatures = 128;
  std::int64_t chunkMelFrames = 112;
  std::int64_t chunkMs = 1120;
  std::int64_t preEncodeCache = 9;
  std::int64_t totalMelFrames = 121;
  std::int64_t vocabSize = 13087;
  std::int64_t blankIdx = 13087;  // the token after the last vocabulary piece
  std::int64_t encoderDim = 1024;
  std::int64_t decoderHidden = 640;
  std::int64_t decoderLayers = 2;
  std::vector<std::int64_t> cacheChannelShape{1, 24, 56, 1024};
  std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};
  std::int64_t numPrompts = 128;
  std::int64_t defaultPromptId = 101;
  std::map<std::string, std::int64_t> promptDictionary{{"auto", 101}};
  std::set<std::int64_t> langTagTokenIds;

  // The built-in defaults.
  NemotronMultilingualStreamingConfig() = default;

  // Reads "metadata.json" (the file itself). Every key is optional; a key that is missing or of
  // another JSON type takes its default: integers are whole JSON numbers within 64 bits (1120.5
  // and "1120" count as missing), arrays must hold integers only, "prompt_dictionary" must map
  // to integers only. "chunk_ms" defaults to chunk_mel_frames × 10, "total_mel_frames" to
  // chunk_mel_frames + 9, "blank_idx" to vocab_size (each as read); the prompt dictionary
  // defaults to {"auto": 101} whatever "default_prompt_id" says. Values are taken as written once
  // they pass the checks of MetadataJson::validateGeometry and these: num_prompts from 1, prompt
  // ids (default and dictionary) below num_prompts, language tags below vocab_size.
  // Throws std::filesystem::filesystem_error when the file cannot be read, the JSON parser's
  // nlohmann::json::parse_error when it is not JSON, ASRError::processingFailed "Invalid
  // multilingual metadata.json format" when its top level is not an object, and
  // ASRError::processingFailed "metadata.json: <key> must be from <lowest> to <highest> (is <value>)"
  // (or "... makes an array of shape ... that is too large") for a value that fails a check.
  static NemotronMultilingualStreamingConfig fromFile(const std::filesystem::path& metadataFile);

  // The prompt for a language code; first match wins: no or empty code gives defaultPromptId; the
  // code as given; with "_" turned into "-"; its first two hyphen-separated pieces as "ll-RR"
  // (first lower-cased, second upper-cased); its first piece lower-cased; else defaultPromptId.
  std::int64_t promptId(const std::optional<std::string>& language) const;

  // chunkMelFrames × 160 (one 10-ms mel hop at 16 kHz).
  std::int64_t chunkSamples() const noexcept { return chunkMelFrames * 160; }

  bool operator==(const NemotronMultilingualStreamingConfig&) const = default;
};

}  // namespace vocastrand::asr::streaming
