#pragma once
// The Canary recognizer: transcribes, or translates into or out of English, 16 kHz mono audio with
// an encoder-decoder model set steered by a ten-token task prompt (CanaryConfig.hpp).
//
// One window (at most 240000 samples, 15 s) runs the preprocessor on the zero-padded window, the
// encoder on its mel features, copies 188 encoder frames of 1024 channels into a fixed decoder
// context with a mask of the valid frames, and decodes greedily: the decoder runs over the whole
// fixed-length token sequence (L tokens: the last dimension of the "input_ids" shape the decoder
// declares, else 128), the hidden state of the last filled position goes through the projection,
// and the best token is appended until the end token (3) or until the sequence is full. The tokens
// become text through the vocabulary: pieces joined, "▁" as a space, special tokens "<|…|>"
// removed, trimmed.
//
// Longer audio is cut into overlapping windows (hop 192000 samples) whose token streams are
// stitched where they share a run of at least 4 tokens within 32 tokens of the seam; or the caller
// gives speech segments (or a voice-activity detector finds them) that are packed into groups of at
// most one window and transcribed group by group, audio outside the groups left out.
//
// Every model output is checked (rank, extents, element type) before it is read; one of another
// shape or type fails with ASRError::processingFailed naming it.
//
// A recognizer is an actor: its public calls take one lock (released while a voice-activity
// detector runs), so one transcription runs at a time; recognizers sharing one CanaryModels may run
// side by side. Its models and prompt are fixed for its life. Calls block the caller; `stop` ends a
// long transcription between windows or decoder steps with platform::CancellationError. Logging is
// under "CanaryManager".
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"
#include "speech/asr/canary/CanaryModels.hpp"
#include "speech/aux/VadManager.hpp"
#include "speech/foundation/AppLogger.hpp"

namespace vocastrand::asr::canary {

// A half-open range of sample indices.
struct SampleRange {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::int64_t length() const noexcept { return end - start; }
  bool operator==(const SampleRange&) const = default;
};

class CanaryManager {
 public:
  // Seams are compared over this many tokens and need a common run this long.
  static constexpr std::size_t mergeWindowTokens = 32;
  static constexpr std::size_t mergeMinMatch = 4;

  // Any prompt, used as it is (a prompt of L tokens or more decodes nothing).
  explicit CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt = CanaryConfig::promptEnTranscribePnc);
  // The prompt of CanaryConfig::makePrompt; an untrained pair throws and no manager is made.
  CanaryManager(CanaryModels models, CanaryLanguage source, CanaryLanguage target, bool pnc);

  // CanaryModels::downloadAndLoad, then a manager with the default prompt (English transcription
  // with punctuation).
  static std::unique_ptr<CanaryManager> load(CanaryPrecision precision = CanaryPrecision::int4,
                                             const models::ProgressHandler& progressHandler = {},
                                             std::stop_token stop = {});
  // The same with the prompt of a language pair, checked after the models are loaded.
  static std::unique_ptr<CanaryManager> load(CanaryPrecision precision, CanaryLanguage source, CanaryLanguage target,
                                             bool pnc, const models::ProgressHandler& progressHandler = {},
                                             std::stop_token stop = {});

  const std::vector<std::int32_t>& prompt() const noexcept { return prompt_; }
  // L: the decoder's token sequence length.
  std::int64_t decoderSequenceLength() const noexcept { return sequenceLength_; }

  // The file read and converted to 16 kHz mono float samples (conversion errors pass through).
  std::string transcribe(const std::filesystem::path& audioFile, std::stop_token stop = {});
  // Up to 240000 samples in one window, longer audio in overlapping windows.
  std::string transcribe(std::span<const float> audio, std::stop_token stop = {});
  // The token stream transcribe() turns into text (without prompt and end token).
  std::vector<std::int64_t> transcribeTokens(std::span<const float> audio, std::stop_token stop = {});
  // Only the given speech segments (seconds), packed into groups of at most one window; group texts
  // are joined by single spaces. Throws std::out_of_range for a segment time that is not finite
  // or too large.
  std::string transcribe(std::span<const float> audio, std::span<const aux::VadSegment> speechSegments,
                         std::stop_token stop = {});
  // The segments the detector finds with `segmentation` (CanaryConfig::vadSegmentation, say).
  std::string transcribe(std::span<const float> audio, aux::VadManager& vad,
                         const aux::VadSegmentationConfig& segmentation, std::stop_token stop = {});
  std::string transcribe(const std::filesystem::path& audioFile, aux::VadManager& vad,
                         const aux::VadSegmentationConfig& segmentation, std::stop_token stop = {});

  // The text of a token stream.
  std::string detokenize(std::span<const std::int64_t> tokens) const;

  // The windows of `sampleCount` samples: one for up to 240000, else windows of 240000 starting at
  // the multiples of 192000, the last ending at the end of the audio.
  static std::vector<SampleRange> overlappingWindows(std::int64_t sampleCount);
  // The prefix followed by the suffix without the head that repeats the longest run common to the
  // prefix's last `windowTokens` and the suffix's first `windowTokens` tokens (of equal runs the
  // first met), when that run is at least `minMatch` long; else both whole. The prefix is never
  // shortened.
  static std::vector<std::int64_t> mergeTokenStreams(std::span<const std::int64_t> prefix,
                                                     std::span<const std::int64_t> suffix, std::size_t windowTokens,
                                                     std::size_t minMatch);
  // Ranges in ascending order (empty ones skipped) gathered into continuous groups that span at
  // most `maxSamples` samples; a longer single range is a group of its own. Throws
  // std::invalid_argument for a range that ends before the start of the open group.
  static std::vector<SampleRange> packSegments(std::span<const SampleRange> ranges, std::int64_t maxSamples);
  // The lowest index of the largest element in flat order (float16 widened, other types read as
  // numbers); 0 when no element is above the most negative finite float.
  static std::int64_t argmax(const platform::ml::MLMultiArray& logits);

 private:
  struct DecoderContext {
    platform::ml::MLMultiArrayPtr embeddings;  // float32 [1, 188, 1024]
    platform::ml::MLMultiArrayPtr encoderMask; // float32 [1, 188]
  };

  std::vector<std::int64_t> dispatchLocked(std::span<const float> audio, std::stop_token stop);
  std::vector<std::int64_t> transcribeOverlapping(std::span<const float> audio, std::stop_token stop);
  std::vector<std::int64_t> transcribeWindow(std::span<const float> audio, std::stop_token stop);
  std::pair<platform::ml::MLMultiArrayPtr, std::int32_t> runPreprocessor(std::span<const float> audio);
  std::pair<platform::ml::MLMultiArrayPtr, std::int64_t> runEncoder(const platform::ml::MLMultiArrayPtr& mel,
                                                                    std::int32_t melLength);
  DecoderContext makeDecoderContext(const platform::ml::MLMultiArray& encoder, std::int64_t encoderLength) const;
  std::vector<std::int64_t> greedyDecode(const DecoderContext& context, std::stop_token stop);
  std::string transcribeSegmentsLocked(std::span<const float> audio, std::span<const aux::VadSegment> segments,
                                       std::stop_token stop);

  AppLogger logger_{"CanaryManager"};
  CanaryModels models_;
  std::vector<std::int32_t> prompt_;
  std::int64_t sequenceLength_;
  std::mutex lock_;
};

}  // namespace vocastrand::asr::canary
