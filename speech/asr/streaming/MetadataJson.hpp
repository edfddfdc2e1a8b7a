#pragma once
// Reading the values of a streaming model folder's "metadata.json": integers are JSON numbers
// with a whole value within 64 bits (224 and 224.0 count, 224.5 and "224" do not), and integer
// arrays are arrays whose every element is such an integer. And checking the geometry read from it
// before anything is sized by it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vocastrand::asr::streaming::MetadataJson {

std::optional<std::int64_t> exactInteger(const nlohmann::json& value);
std::optional<std::vector<std::int64_t>> integerArray(const nlohmann::json& value);

// Throws ASRError::processingFailed "metadata.json: <key> <why>".
[[noreturn]] void refuse(const std::string& key, const std::string& why);
// Refuses `key` unless lowest <= value <= highest.
void requireRange(const std::string& key, std::int64_t value, std::int64_t lowest, std::int64_t highest);

// The largest size any geometry value may take: far above every real model, and small enough that
// products of a few of them stay inside 64 bits.
inline constexpr std::int64_t sizeLimit = std::int64_t(1) << 24;
// The largest vocabulary: the vocabulary bias visits every id once at set-up.
inline constexpr std::int64_t vocabularyLimit = std::int64_t(1) << 20;

// The recognizer geometry both Nemotron configurations read, by reference.
struct Geometry {
  std::int64_t sampleRate, melFeatures, chunkMelFrames, chunkMs, preEncodeCache, totalMelFrames, vocabSize, blankIdx,
      encoderDim, decoderHidden, decoderLayers;
  const std::vector<std::int64_t>& cacheChannelShape;
  const std::vector<std::int64_t>& cacheTimeShape;
};
// Refuses, naming the key, a geometry the recognizer cannot run or that would size arrays past the
// runtime's bound: sizes from 1 to sizeLimit (pre_encode_cache from 0), total_mel_frames at least
// pre_encode_cache, vocab_size up to vocabularyLimit, blank_idx from 0 to vocab_size, and cache
// shapes, the encoder input [1, mel_features, total_mel_frames] and the decoder state
// [decoder_layers, 1, decoder_hidden] within the array bound.
void validateGeometry(const Geometry& geometry);

}  // namespace vocastrand::asr::streaming::MetadataJson
