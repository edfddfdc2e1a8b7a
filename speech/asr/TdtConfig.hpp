// The settings of the token-and-duration transducer's greedy decoder, the mapping of a predicted
// duration class to frames, and the adaptation of the settings to the 1024-token models.
#pragma once

#include <cstdint>
#include <vector>

namespace vocastrand::asr {

struct TdtConfig {
  // Carried for callers; the decoder does not read it.
  bool includeTokenDuration = true;
  // Most tokens emitted at one encoder frame before an advance is forced; also the most iterations
  // of the final-window flush.
  std::int64_t maxSymbolsPerStep = 10;
  // Frames to advance for each duration class the joint network predicts.
  std::vector<std::int64_t> durationBins{0, 1, 2, 3, 4};
  // The blank token: the last id of the joint network's range.
  std::int64_t blankId = 8192;
  // Reach of the duplicate-token search at window seams; the decoder does not read it.
  std::int64_t boundarySearchFrames = 20;
  // Most non-blank tokens one decode call accepts.
  std::int64_t maxTokensPerChunk = 150;
  // Blanks in a row that end the final-window flush.
  std::int64_t consecutiveBlankLimit = 5;

  // The shared default settings (built once; readers get a copy).
  static TdtConfig defaultConfig();

  bool operator==(const TdtConfig&) const = default;
};

namespace TdtDurationMapping {
// durationBins[index]; throws ASRError::processingFailed("Duration bin index out of range: " +
// index) when the index is outside the list.
std::int64_t mapDurationBin(std::int64_t index, const std::vector<std::int64_t>& durationBins);
}  // namespace TdtDurationMapping

}  // namespace vocastrand::asr
