#pragma once
// The offline Parakeet Unified recognizer: buffers appended audio and transcribes all of it when
// the stream finishes (or transcribes a sample array or buffer directly). The audio is cut into
// windows of 187 encoder frames (14.96 s) that overlap by 2 s; each window runs through the
// full-context encoder and the greedy decoder from a blank state, and the windows' tokens are joined
// at their seams by the long-audio merge. With a custom vocabulary the whole transcript is
// rescored over the whole audio.
//
// Model folder (below the models root, "parakeet-unified-en-0.6b"): the offline encoder of the
// precision, "parakeet_unified_decoder.mlmodelc",
// "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json".
//
// Thread safety: every public operation holds the manager's mutex for its whole run; the partial
// callback is called after it is released, on the calling thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "speech/asr/ASRResult.hpp"
#include "speech/asr/ChunkProcessor.hpp"
#include "speech/asr/UnifiedEncoderPrecision.hpp"
#include "speech/asr/ctc/CtcModels.hpp"
#include "speech/asr/ctc/CustomVocabulary.hpp"
#include "speech/asr/streaming/StreamingAsrManager.hpp"
#include "speech/asr/streaming/unified/UnifiedConfig.hpp"
#include "speech/asr/streaming/unified/UnifiedModels.hpp"
#include "speech/asr/vocabulary/VocabularyBoostingSession.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/AudioConverter.hpp"
#include "speech/models/DownloadTypes.hpp"

namespace vocastrand::asr::streaming {

// Where the offline recognizer's windows lie (integer arithmetic throughout).
class UnifiedBatchLayout {
 public:
  explicit UnifiedBatchLayout(UnifiedConfig config) : config_(config) {}
  // The most whole encoder frames within 15 s: 239,360 samples at 16 kHz.
  std::int64_t windowSamples() const noexcept;
  // min(half a window, 2 s) in whole frames: 32,000 samples.
  std::int64_t overlapSamples() const noexcept;
  std::int64_t strideSamples() const noexcept { return windowSamples() - overlapSamples(); }
  // 0, then each multiple of the stride below the total whose window reaches past the previous
  // window's end (start + overlap < total); none for an empty recording.
  std::vector<std::int64_t> chunkStarts(std::int64_t totalSamples) const;

 private:
  UnifiedConfig config_;
};

class UnifiedAsrManager final : public StreamingAsrManager {
 public:
  struct TranscriptionWithTimings {
    std::string text;
    std::vector<TokenTiming> tokenTimings;
  };

  // Without a configuration: CPU and Neural Engine, low-precision GPU accumulation allowed.
  UnifiedAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration, UnifiedConfig config,
                    UnifiedEncoderPrecision encoderPrecision = UnifiedEncoderPrecision::int8);

  // "Parakeet Unified 0.6B (offline 15s batch)".
  std::string displayName() const override;
  const UnifiedConfig& config() const noexcept { return config_; }
  const UnifiedBatchLayout& layout() const noexcept { return layout_; }
  UnifiedEncoderPrecision encoderPrecision() const noexcept { return encoderPrecision_; }
  platform::ml::MLModelConfiguration configuration() const;

  void loadModels(const std::filesystem::path& folder);
  void loadModels(const std::optional<std::filesystem::path>& parentDirectory,
                  std::optional<platform::ml::MLModelConfiguration> configuration,
                  models::ProgressHandler progressHandler = {});
  void loadModels() override;

  // Builds the vocabulary boosting session; a failure is thrown and the previous session stays.
  void configureVocabularyBoosting(const ctc::CustomVocabularyContext& vocabulary, const ctc::CtcModels& ctcModels,
                                   std::optional<vocabulary::VocabularyRescorer::Config> config = std::nullopt);

  // The transcript of 16 kHz mono samples. Throws ASRError::notInitialized before loading, the
  // models' and decoder's errors as they are (no partial result), platform::CancellationError
  // when stopped (checked before each window).
  std::string transcribe(const std::vector<float>& samples, std::stop_token stop = {});
  std::string transcribe(const platform::audio::AudioPCMBuffer& buffer, std::stop_token stop = {});
  // The transcript with one timing per decoded token (the timings of the decoded tokens also when
  // the text was rescored); the last timing ends no later than the audio.
  TranscriptionWithTimings transcribeWithTimings(const std::vector<float>& samples, std::stop_token stop = {});

  void appendAudio(const platform::audio::AudioPCMBuffer& buffer) override;
  // Does nothing: the offline recognizer transcribes at finish().
  void processBufferedAudio(std::stop_token stop = {}) override;
  // Transcribes the buffered audio and empties the buffer; on failure the buffer stays.
  std::string finish(std::stop_token stop = {}) override;
  void reset() override;
  void cleanup() override;
  void setPartialTranscriptCallback(TranscriptCallback callback) override;
  std::string getPartialTranscript() const override;
  std::size_t bufferedSamples() const;

  // Token tuples to timings: frame × secondsPerFrame, one frame long, overlaps cut back, ids
  // without a piece skipped; the last end clipped to clipDuration (never before its start).
  static std::vector<TokenTiming> tokenTimings(const TokenStream& tokens, double secondsPerFrame,
                                               const Tokenizer& vocabulary, std::optional<double> clipDuration);

 private:
  TokenStream decodedTokensLocked(const std::vector<float>& samples, std::stop_token stop);
  TokenStream transcribeWindowLocked(const std::vector<float>& samples, std::int64_t chunkStart,
                                     std::int64_t chunkEnd);
  std::string textOf(const TokenStream& tokens) const;
  std::string rescoreIfConfiguredLocked(const std::string& text, const TokenStream& merged,
                                        const std::vector<float>& samples) const;
  std::string transcribeLocked(const std::vector<float>& samples, std::stop_token stop);
  void loadFolderLocked(const std::filesystem::path& folder);

  mutable std::mutex mutex_;
  AppLogger logger_{"UnifiedOffline"};
  UnifiedModelSet models_;
  AudioConverter audioConverter_;
  const UnifiedConfig config_;
  const UnifiedEncoderPrecision encoderPrecision_;
  const UnifiedBatchLayout layout_;
  std::vector<float> bufferedSamples_;
  std::string lastTranscript_;
  TranscriptCallback partialCallback_;
  std::shared_ptr<const vocabulary::VocabularyBoostingSession> vocabularyBoosting_;
  platform::ml::MLModelConfiguration mlConfiguration_;
};

}  // namespace vocastrand::asr::streaming
