/*
 * Builds the recognizer's settings and keeps two of them in range. The ASRConfig constructor does
 * the clamping, so the shared defaults and the copies made for another blank id both pass through
 * it. The duration lookup stands apart and throws on a bad index instead of clamping it.
 */
#include "speech/asr/ASRConfig.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "speech/asr/ASRError.hpp"

namespace vocastrand::asr {

TdtConfig TdtConfig::defaultConfig() {
  static const TdtConfig shared{};
  return shared;
}

std::int64_t TdtDurationMapping::mapDurationBin(std::int64_t index, const std::vector<std::int64_t>& durationBins) {
  // The sign is tested before the cast to an unsigned index. With four bins 0 to 3 pass and 4
  // throws; an empty table rejects every index.
  if (index < 0 || index >= static_cast<std::int64_t>(durationBins.size())) {
    throw ASRError::processingFailed("Duration bin index out of range: " + std::to_string(index));
  }
  return durationBins[static_cast<std::size_t>(index)];
}

// A concurrency of 0 or less becomes 1. A gap of 0.2 becomes 0.5, while 1.5 stays. NaN needs its
// own test, since std::max(NaN, 0.5) would return NaN.
ASRConfig::ASRConfig(std::int64_t sampleRate, TdtConfig tdtConfig, std::int64_t encoderHiddenSize,
                     std::int64_t parallelChunkConcurrency, bool streamingEnabled, std::int64_t streamingThreshold,
                     std::optional<bool> melChunkContext, bool dualDecodeArbitration, bool seamGapRepair,
                     double seamGapRepairMinGapSeconds, bool seamTimingRealignment)
    : sampleRate(sampleRate),
      tdtConfig(std::move(tdtConfig)),
      encoderHiddenSize(encoderHiddenSize),
      parallelChunkConcurrency(std::max<std::int64_t>(parallelChunkConcurrency, 1)),
      streamingEnabled(streamingEnabled),
      streamingThreshold(streamingThreshold),
      melChunkContextOverride(melChunkContext),
      dualDecodeArbitration(dualDecodeArbitration),
      seamGapRepair(seamGapRepair),
      seamGapRepairMinGapSeconds(std::isnan(seamGapRepairMinGapSeconds) ? 0.5
                                                                         : std::max(seamGapRepairMinGapSeconds, 0.5)),
      seamTimingRealignment(seamTimingRealignment) {}

ASRConfig ASRConfig::defaultConfig() {
  // Built once, on first use; callers get copies, so their changes never reach it.
  static const ASRConfig shared(16000, TdtConfig::defaultConfig(), 1024, 4, true, 480000, std::nullopt, false, true,
                                1.5, true);
  return shared;
}

ASRConfig TdtDecoderV2::adaptConfigForV2(const ASRConfig& config) {
  if (config.tdtConfig.blankId == 1024) return config;
  TdtConfig tdt = config.tdtConfig;
  tdt.blankId = 1024;
  // Fields are handed over one by one, so a new setting must be added here too or it is lost.
  return ASRConfig(config.sampleRate, std::move(tdt), config.encoderHiddenSize, config.parallelChunkConcurrency,
                   config.streamingEnabled, config.streamingThreshold, config.melChunkContextOverride,
                   config.dualDecodeArbitration, config.seamGapRepair, config.seamGapRepairMinGapSeconds,
                   config.seamTimingRealignment);
}

}  // namespace vocastrand::asr
