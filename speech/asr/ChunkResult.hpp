#pragma once
// The ASRResult of a long-audio token stream, built with the manager's text, timing and
// confidence functions (private to the long-audio paths).
#include <cstdint>

#include "speech/asr/ASRResult.hpp"
#include "speech/asr/ChunkProcessor.hpp"

namespace vocastrand::asr {

// The stream's ids, timestamps, confidences and durations through manager.resultFromTokens, with
// a duration of `totalSamples` at the config's rate.
ASRResult resultOfStream(AsrManager& manager, const TokenStream& stream, std::int64_t totalSamples,
                         double processingTime);

}  // namespace vocastrand::asr
