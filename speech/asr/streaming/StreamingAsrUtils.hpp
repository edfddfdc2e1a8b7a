#pragma once
// The audio-buffer and transcript steps every streaming recognizer performs: append converted
// audio, reset the per-utterance state, run the complete chunks of the buffer, flush what remains at
// the end of an utterance, and decode token ids into text.
#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <stop_token>
#include <vector>

#include "platform/audio/AudioFormat.hpp"
#include "speech/asr/ASRResult.hpp"
#include "speech/asr/streaming/StreamingAsrManager.hpp"
#include "speech/asr/streaming/Tokenizer.hpp"
#include "speech/foundation/AudioConverter.hpp"

namespace vocastrand::asr::streaming::StreamingAsrUtils {

using ChunkOperation = std::function<void(std::span<const float> chunk)>;

// Converts `buffer` to the converter's target format and appends the samples; on a conversion error
// nothing is appended and the error propagates.
void appendAudio(const platform::audio::AudioPCMBuffer& buffer, const AudioConverter& converter,
                 std::vector<float>& audioBuffer);

void resetSharedState(std::vector<float>& audioBuffer, std::vector<std::int64_t>& accumulatedTokenIds,
                      std::int64_t& processedChunks);

// While the buffer holds at least `chunkSamples`: runs `processChunk` on its first `chunkSamples`
// samples, then drops the first `shiftSamples` (all when fewer remain). A failing chunk stops the
// loop with its samples still at the front. `stop` is checked before each chunk: a stopped loop
// throws platform::CancellationError with the next chunk's samples still at the front. Returns the
// number of chunks run.
std::int64_t processCompleteChunks(std::vector<float>& audioBuffer, std::int64_t chunkSamples,
                                   std::int64_t shiftSamples, const ChunkOperation& processChunk,
                                   std::stop_token stop = {});

// The end of an utterance: every complete chunk (as processCompleteChunks), then the remainder, if
// any, padded with zeros to one chunk, advancing by the shift until the buffer is empty (one padded
// chunk when chunks do not overlap). False when there was nothing to run. A failure propagates with
// the failing chunk's samples kept at the front, unpadded; so does a stop (checked before each chunk).
bool processRemainingAudio(std::vector<float>& audioBuffer, std::int64_t chunkSamples, std::int64_t shiftSamples,
                           const ChunkOperation& processChunk, std::stop_token stop = {});

// Calls the owed callbacks in order (those of the chunks that succeeded before a failure too), then
// rethrows the failure if there was one. Call with no lock held.
void deliverThenRethrow(const TranscriptNotices& notices, const std::exception_ptr& failure);

// The timing of a token emitted on encoder frame `frame` of the stream (80 ms a frame): start
// frame × 0.08 s, end the start + 0.08 s, confidence 1.
TokenTiming encoderFrameTokenTiming(std::string piece, std::int64_t tokenId, std::int64_t frame);

inline std::string decodeTokens(const std::vector<std::int64_t>& ids, const Tokenizer& tokenizer) {
  return tokenizer.decode(ids);
}

}  // namespace vocastrand::asr::streaming::StreamingAsrUtils
