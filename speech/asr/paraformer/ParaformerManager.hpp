#pragma once
// The Paraformer recognizer: turns a whole utterance of 16 kHz mono Mandarin audio into text, or
// into timed segments, with one loaded bundle (ParaformerModels). Non-autoregressive pipeline: the
// preprocessor makes feature frames; the encoder runs on a fixed-length, zero-padded bucket of at
// most 512 of them; the CIF-alphas model gives one firing weight per encoder frame;
// integrate-and-fire (ParaformerCif) makes one embedding per token; the decoder turns all of them
// at once into token logits, looked up in the vocabulary. Longer audio is cut to its first 512
// feature frames and longer results to their first 128 tokens, each with a warning.
//
// Every model output is checked (rank, extents, element type) before it is read; one that is
// smaller than what the recognizer reads fails with ASRError::processingFailed naming it.
//
// A recognizer is an actor: its public calls take one lock, so one transcription runs at a time;
// several recognizers over the same bundle may run side by side. Calls block the caller. Logging
// is under "ParaformerManager".
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"
#include "speech/asr/common/OfflineFrontEnd.hpp"
#include "speech/asr/paraformer/ParaformerCif.hpp"
#include "speech/asr/paraformer/ParaformerModels.hpp"
#include "speech/asr/paraformer/ParaformerTimestamps.hpp"

namespace vocastrand::asr::paraformer {

// What the front half (preprocessor, encoder, CIF alphas) made of an utterance.
struct ParaformerEncoding {
  std::int64_t frames = 0;  // T: feature frames processed (at most 512)
  std::int64_t bucket = 0;  // B: the encoder's input length
  // The decoder's "enc" input, float32 [1, 512, 512]: the T encoder rows, zeros after them.
  platform::ml::MLMultiArrayPtr encoderRows;
  std::vector<float> alphas;  // T firing weights
};

class ParaformerManager {
 public:
  explicit ParaformerManager(ParaformerModels models);

  // ParaformerModels::downloadAndLoad, wrapped in a recognizer.
  static std::unique_ptr<ParaformerManager> load(ParaformerPrecision precision = ParaformerPrecision::fp16,
                                                 const models::ProgressHandler& progressHandler = {},
                                                 std::stop_token stop = {});

  // The text of the audio file (converted to 16 kHz mono first; conversion errors pass through).
  std::string transcribe(const std::filesystem::path& audioFile);
  // The text of the samples (16 kHz mono, nominally -1 … 1): the pieces of ids 3 and above, joined,
  // "▁" as a space, spaces and tabs trimmed; "@@" marks stay. Empty when no token fires.
  std::string transcribe(std::span<const float> audio);
  std::vector<TimestampedSegment> transcribeWithTimestamps(const std::filesystem::path& audioFile);
  // The same pipeline, with every piece placed in time (ParaformerTimestamps) from the alphas and
  // the whole audio, and "@@" pieces merged with the next.
  std::vector<TimestampedSegment> transcribeWithTimestamps(std::span<const float> audio);

  // The front half alone (for inspection and measurement).
  ParaformerEncoding encode(std::span<const float> audio);

  const ParaformerModels& models() const noexcept { return models_; }

 private:
  struct Decoded {
    platform::ml::MLMultiArrayPtr logits;  // [1, >= n, V] with unit-stride rows
    std::int64_t tokenCount = 0;           // n
  };
  ParaformerEncoding encodeUnlocked(std::span<const float> audio);
  // CIF and the decoder; no logits when no token fired.
  Decoded decodeTokens(const ParaformerEncoding& encoding);
  std::vector<std::int64_t> tokenIds(const Decoded& decoded) const;

  const ParaformerModels models_;
  std::mutex mutex_;
  OfflineFrontEnd::ScratchArrays scratch_;  // the models' input arrays, reused under mutex_
};

}  // namespace vocastrand::asr::paraformer
