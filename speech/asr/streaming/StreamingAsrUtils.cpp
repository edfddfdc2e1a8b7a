/*
 * Moves audio through a recognizer's sample buffer: converted samples are appended at the back,
 * chunks are read from the front, and the front advances by the shift. Samples are dropped only
 * after their chunk has succeeded, which lets a failed or stopped run be resumed. The functions
 * hold no state or lock of their own, so the caller must guard the buffers it passes in.
 */
#include "speech/asr/streaming/StreamingAsrUtils.hpp"

#include <algorithm>

#include "platform/core/DomainError.hpp"

namespace vocastrand::asr::streaming::StreamingAsrUtils {

void appendAudio(const platform::audio::AudioPCMBuffer& buffer, const AudioConverter& converter,
                 std::vector<float>& audioBuffer) {
  const std::vector<float> samples = converter.resampleBuffer(buffer);
  audioBuffer.insert(audioBuffer.end(), samples.begin(), samples.end());
}

void resetSharedState(std::vector<float>& audioBuffer, std::vector<std::int64_t>& accumulatedTokenIds,
                      std::int64_t& processedChunks) {
  audioBuffer.clear();
  accumulatedTokenIds.clear();
  processedChunks = 0;
}

std::int64_t processCompleteChunks(std::vector<float>& audioBuffer, std::int64_t chunkSamples,
                                   std::int64_t shiftSamples, const ChunkOperation& processChunk,
                                   std::stop_token stop) {
  std::int64_t chunks = 0;
  // Without the test for a positive chunk size, a size of 0 would be met even by an empty buffer
  // and the loop would never end.
  while (chunkSamples > 0 && static_cast<std::int64_t>(audioBuffer.size()) >= chunkSamples) {
    platform::throwIfCancelled(stop.stop_requested());
    // The span points into audioBuffer and is valid only during this call, so the operation must
    // neither keep it nor change the buffer.
    processChunk(std::span<const float>(audioBuffer.data(), static_cast<std::size_t>(chunkSamples)));
    // Dropping at least one sample guarantees progress. With 25 samples, chunk 10 and shift 8, the
    // buffer goes 25, 17, 9 and two chunks run.
    const auto drop = std::min<std::size_t>(audioBuffer.size(), static_cast<std::size_t>(std::max<std::int64_t>(shiftSamples, 1)));
    audioBuffer.erase(audioBuffer.begin(), audioBuffer.begin() + static_cast<std::ptrdiff_t>(drop));
    ++chunks;
  }
  return chunks;
}

bool processRemainingAudio(std::vector<float>& audioBuffer, std::int64_t chunkSamples, std::int64_t shiftSamples,
                           const ChunkOperation& processChunk, std::stop_token stop) {
  if (audioBuffer.empty()) return false;
  processCompleteChunks(audioBuffer, chunkSamples, shiftSamples, processChunk, stop);
  // Each chunk decodes the samples of its first shift: the remainder advances the same way, padded,
  // until every sample had its turn.
  const auto shift = static_cast<std::size_t>(std::max<std::int64_t>(shiftSamples, 1));
  std::vector<float> padded(static_cast<std::size_t>(std::max<std::int64_t>(chunkSamples, 0)));
  while (!audioBuffer.empty()) {
    platform::throwIfCancelled(stop.stop_requested());
    // The fill starts where the copy ended, which also wipes what the previous pass left there.
    // Continuing with 9 samples left, chunk 10 and shift 8, one pass runs 9 samples and a zero,
    // the next 1 sample and nine zeros.
    std::fill(std::copy_n(audioBuffer.begin(), std::min(audioBuffer.size(), padded.size()), padded.begin()),
              padded.end(), 0.0F);
    processChunk(padded);
    audioBuffer.erase(audioBuffer.begin(),
                      audioBuffer.begin() + static_cast<std::ptrdiff_t>(std::min(audioBuffer.size(), shift)));
  }
  return true;
}

TokenTiming encoderFrameTokenTiming(std::string piece, std::int64_t tokenId, std::int64_t frame) {
  constexpr double encoderFrameSeconds = 0.08;
  TokenTiming timing;
  timing.token = std::move(piece);
  timing.tokenId = tokenId;
  // Frame 25 starts at 2.00 s and ends at 2.08 s.
  timing.startTime = static_cast<double>(frame) * encoderFrameSeconds;
  timing.endTime = timing.startTime + encoderFrameSeconds;
  timing.confidence = 1.0F;
  return timing;
}

void deliverThenRethrow(const TranscriptNotices& notices, const std::exception_ptr& failure) {
  // Each notice must hold a callable, since calling an empty std::function throws.
  for (const auto& [callback, text] : notices) callback(text);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vocastrand::asr::streaming::StreamingAsrUtils
