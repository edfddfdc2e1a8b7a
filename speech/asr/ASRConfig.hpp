// The settings of the Parakeet TDT transducer manager and of long-audio transcription, with the
// shared default instance.
#pragma once

#include <cstdint>
#include <optional>

#include "speech/asr/TdtConfig.hpp"

namespace vocastrand::asr {

struct ASRConfig {
  std::int64_t sampleRate = 16000;  // Hz
  TdtConfig tdtConfig;
  std::int64_t encoderHiddenSize = 1024;  // features per encoder frame
  std::int64_t parallelChunkConcurrency = 4;  // never below 1
  bool streamingEnabled = true;
  std::int64_t streamingThreshold = 480000;  // samples at sampleRate
  std::optional<bool> melChunkContextOverride;
  bool dualDecodeArbitration = false;
  bool seamGapRepair = true;
  double seamGapRepairMinGapSeconds = 1.5;  // never below 0.5
  bool seamTimingRealignment = true;

  // Every argument stored as given except two clamps: parallelChunkConcurrency becomes at least 1
  // and seamGapRepairMinGapSeconds at least 0.5 (a NaN becomes 0.5).
  ASRConfig(std::int64_t sampleRate, TdtConfig tdtConfig, std::int64_t encoderHiddenSize,
            std::int64_t parallelChunkConcurrency, bool streamingEnabled, std::int64_t streamingThreshold,
            std::optional<bool> melChunkContext, bool dualDecodeArbitration, bool seamGapRepair,
            double seamGapRepairMinGapSeconds, bool seamTimingRealignment);

  // The shared default settings (built once, thread-safely, on first use; readers get a copy).
  static ASRConfig defaultConfig();

  // The override when present, else true.
  bool melChunkContext() const noexcept { return melChunkContextOverride.value_or(true); }

  bool operator==(const ASRConfig&) const = default;
};

namespace TdtDecoderV2 {
// The settings for the models with a 1024-token vocabulary: unchanged when the blank id is
// already 1024, otherwise rebuilt through the initializer (its clamps apply) with blank id 1024.
ASRConfig adaptConfigForV2(const ASRConfig& config);
}  // namespace TdtDecoderV2

}  // namespace vocastrand::asr
