#pragma once
// The SenseVoice recognizer's constants (16 kHz audio, 560-wide feature frames, five fixed encoder
// input lengths up to 1800 frames, four query frames in front of the CTC logits, blank 0, the
// default language and text-normalisation codes) and its three encoder precisions.
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/ml/MLModel.hpp"
#include "speech/asr/common/OfflineFrontEnd.hpp"

namespace vocastrand::asr::sensevoice {

struct SenseVoiceConfig {
  static constexpr std::int64_t sampleRate = 16000;
  static constexpr float waveformScale = OfflineFrontEnd::waveformScale;
  static constexpr std::int64_t featureDim = OfflineFrontEnd::featureDim;
  static constexpr const std::int64_t (&buckets)[5] = OfflineFrontEnd::buckets;
  static constexpr std::int64_t maxFrames = 1800;
  static constexpr std::int64_t numQueryTokens = 4;
  static constexpr std::int64_t blankId = 0;
  // The encoder's own codes, passed through unchanged.
  static constexpr std::int32_t defaultLanguage = 0;
  static constexpr std::int32_t defaultTextNorm = 15;

  // The first bucket not smaller than `frames`, else 1800; 128 for 0 or less.
  static std::int64_t pickBucket(std::int64_t frames) { return OfflineFrontEnd::pickBucket(frames); }
};

enum class SenseVoiceEncoderPrecision { fp16, int8, fp32 };

// "fp16", "int8", "fp32".
std::string_view rawValue(SenseVoiceEncoderPrecision precision);
// Exactly those three strings; nothing for any other.
std::optional<SenseVoiceEncoderPrecision> senseVoiceEncoderPrecision(std::string_view rawValue);
// "SenseVoiceSmall", "SenseVoiceSmall_int8", "SenseVoiceSmall_fp32".
std::string_view encoderBaseName(SenseVoiceEncoderPrecision precision);
// CPU and Neural Engine for fp16 and int8; all compute units for fp32.
platform::ml::MLComputeUnits encoderComputeUnits(SenseVoiceEncoderPrecision precision);

}  // namespace vocastrand::asr::sensevoice
