#pragma once
// The Paraformer recognizer's constants (16 kHz Mandarin, 560-wide feature frames, 512-wide encoder
// frames, five fixed encoder input lengths, 128 decoder token slots, continuous integrate-and-fire
// thresholds) and its two model precisions.
#include <cstdint>
#include <optional>
#include <string_view>

#include "speech/asr/common/OfflineFrontEnd.hpp"

namespace vocastrand::asr::paraformer {

struct ParaformerConfig {
  static constexpr std::int64_t sampleRate = 16000;
  static constexpr float waveformScale = OfflineFrontEnd::waveformScale;
  static constexpr std::int64_t featureDim = OfflineFrontEnd::featureDim;
  static constexpr std::int64_t encoderDim = 512;
  static constexpr const std::int64_t (&encoderBuckets)[5] = OfflineFrontEnd::buckets;
  // Encoder frames the decoder takes, and the longest input processed (feature frames).
  static constexpr std::int64_t decoderEncFrames = 512;
  static constexpr std::int64_t decoderMaxTokens = 128;
  static constexpr std::int64_t blankId = 0;
  static constexpr std::int64_t sosId = 1;
  static constexpr std::int64_t eosId = 2;
  static constexpr float cifThreshold = 1.0F;
  static constexpr float cifTailThreshold = 0.45F;

  // The first bucket not smaller than `frames`, else 1800; 128 for 0 or less.
  static std::int64_t pickEncoderBucket(std::int64_t frames) { return OfflineFrontEnd::pickBucket(frames); }
};

// The builds of encoder and decoder.
enum class ParaformerPrecision { fp16, int8 };

// "fp16", "int8".
std::string_view rawValue(ParaformerPrecision precision);
// Exactly those two strings; nothing for any other.
std::optional<ParaformerPrecision> paraformerPrecision(std::string_view rawValue);

}  // namespace vocastrand::asr::paraformer
