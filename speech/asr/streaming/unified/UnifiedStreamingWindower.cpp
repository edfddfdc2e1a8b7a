/*
 * Turns the running sample count into encoder windows by advancing consumedSamples to each planned
 * end.
 */
#include "speech/asr/streaming/unified/UnifiedStreamingWindower.hpp"

#include <algorithm>

namespace vocastrand::asr::streaming {

std::optional<UnifiedStreamingWindower::WindowPlan> UnifiedStreamingWindower::nextWindow(std::int64_t totalSamples,
                                                                                       bool isFinal) {
  if (finalFlushEmitted) return std::nullopt;
  const std::int64_t need =
      consumedSamples == 0 ? config_.chunkSamples() + config_.rightSamples() : config_.chunkSamples();
  std::int64_t end = consumedSamples + need;
  if (totalSamples < end) {
    // Equality counts too, because a last window that already reached the end withheld its right
    // context, so it is planned again with zero look-ahead.
    const bool flush =
        isFinal && (consumedSamples < totalSamples || (totalSamples > 0 && totalSamples == consumedSamples));
    if (!flush) return std::nullopt;
    end = totalSamples;
  }
  const bool final = isFinal && end >= totalSamples;
  if (final) finalFlushEmitted = true;
  const std::int64_t frame = config_.frameSamples();
  std::int64_t start = std::max<std::int64_t>(0, end - config_.windowSamples());
  // Rounding up keeps the length within windowSamples: with 100-sample frames, 250 becomes 300,
  // frame 3.
  start = (start + frame - 1) / frame * frame;
  consumedSamples = end;
  return WindowPlan{start, end, start / frame, final ? 0 : config_.rightFrames()};
}

}  // namespace vocastrand::asr::streaming
