/*
 * Turns loosely typed JSON values into exact integers and rejects model geometry that is out of
 * bounds. The readers report an unsuitable value as an empty optional, leaving the caller to
 * decide, while the checks throw an error naming the offending key. Geometry is checked value by
 * value first and then as whole array shapes, because values that are fine alone can multiply into
 * an oversized array.
 */
#include "speech/asr/streaming/MetadataJson.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/ml/MLMultiArray.hpp"
#include "speech/asr/ASRError.hpp"

namespace vocastrand::asr::streaming::MetadataJson {

std::optional<std::int64_t> exactInteger(const nlohmann::json& value) {
  if (value.is_number_integer()) {
    // The library counts unsigned numbers as integers too. Without this test 9223372036854775808,
    // one above INT64_MAX, would come out negative.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::nullopt;
    }
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // The magnitude bound sits just under 2^63 (about 9.223e18), because casting a double outside
    // the target's range is undefined. Infinity needs its own test, since it equals its own floor.
    if (std::isfinite(number) && std::floor(number) == number && std::fabs(number) < 9.2e18) {
      return static_cast<std::int64_t>(number);
    }
  }
  return std::nullopt;
}

std::optional<std::vector<std::int64_t>> integerArray(const nlohmann::json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::int64_t> numbers;
  for (const auto& element : value) {
    const auto number = exactInteger(element);
    // One unsuitable element rejects the whole array, while an empty array yields an empty vector.
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  return numbers;
}

void refuse(const std::string& key, const std::string& why) {
  throw ASRError::processingFailed("metadata.json: " + key + " " + why);
}

void requireRange(const std::string& key, std::int64_t value, std::int64_t lowest, std::int64_t highest) {
  if (value < lowest || value > highest) {
    refuse(key, "must be from " + std::to_string(lowest) + " to " + std::to_string(highest) + " (is " +
                    std::to_string(value) + ")");
  }
}

namespace {

void requireArray(const std::string& key, const std::vector<std::int64_t>& shape) {
  if (!platform::ml::checkedArrayBytes(shape, platform::ml::MLMultiArrayDataType::float32)) {
    refuse(key, "makes an array of shape " + platform::ml::describeShape(shape) + " that is too large");
  }
}

}  // namespace

void validateGeometry(const Geometry& g) {
  requireRange("sample_rate", g.sampleRate, 1, sizeLimit);
  requireRange("mel_features", g.melFeatures, 1, sizeLimit);
  requireRange("chunk_mel_frames", g.chunkMelFrames, 1, sizeLimit);
  requireRange("chunk_ms", g.chunkMs, 1, sizeLimit);
  requireRange("pre_encode_cache", g.preEncodeCache, 0, sizeLimit);
  // The lower bound follows the cache: 9 cached frames require a total of at least 9, and 0 still
  // requires 1.
  requireRange("total_mel_frames", g.totalMelFrames, std::max<std::int64_t>(g.preEncodeCache, 1), sizeLimit);
  requireRange("vocab_size", g.vocabSize, 1, vocabularyLimit);
  // The upper end is inclusive, so a blank just past the vocabulary is accepted: with vocab_size
  // 1024, 1024 passes and 1025 is refused.
  requireRange("blank_idx", g.blankIdx, 0, g.vocabSize);
  requireRange("encoder_dim", g.encoderDim, 1, sizeLimit);
  requireRange("decoder_hidden", g.decoderHidden, 1, sizeLimit);
  requireRange("decoder_layers", g.decoderLayers, 1, sizeLimit);
  for (const auto& [key, shape] : {std::pair<const char*, const std::vector<std::int64_t>*>{"cache_channel_shape", &g.cacheChannelShape},
                                   {"cache_time_shape", &g.cacheTimeShape}}) {
    for (const auto extent : *shape) requireRange(key, extent, 0, sizeLimit);
    requireArray(key, *shape);
  }
  requireArray("total_mel_frames", {1, g.melFeatures, g.totalMelFrames});
  requireArray("decoder_hidden", {g.decoderLayers, 1, g.decoderHidden});
}

}  // namespace vocastrand::asr::streaming::MetadataJson
