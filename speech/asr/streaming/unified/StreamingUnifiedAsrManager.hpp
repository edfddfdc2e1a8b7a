#pragma once
// The Parakeet Unified streaming recognizer. Appended audio is converted to 16 kHz mono; windows of
// 70 frames of left context, one chunk and the right context (look-ahead) are planned as the audio
// arrives; each window runs through the mel front end and the streaming encoder, and only the
// window's new chunk frames are decoded (the decoder's state carries from window to window). Every
// token keeps one timing (its absolute encoder frame × 80 ms, one frame long). finish() decodes the
// held-back right context of the last window.
//
// With a custom vocabulary, decoded text is held back in segments of about 15 s; each finished
// segment (up to the last word start) is rescored by the vocabulary boosting session over the kept
// audio before it joins the transcript.
//
// Model folder (below the models root, "parakeet-unified-en-0.6b"): the streaming encoder of the
// configuration's window and precision, "parakeet_unified_decoder.mlmodelc",
// "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json".
//
// Thread safety: every public operation holds the manager's mutex for its whole run; the partial
// callback is called after it is released, in the order the texts were produced, on the calling
// thread.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "speech/asr/ASRResult.hpp"
#include "speech/asr/UnifiedEncoderPrecision.hpp"
#include "speech/asr/ctc/CtcModels.hpp"
#include "speech/asr/ctc/CustomVocabulary.hpp"
#include "speech/asr/streaming/StreamingAsrManager.hpp"
#include "speech/asr/streaming/unified/UnifiedConfig.hpp"
#include "speech/asr/streaming/unified/UnifiedModels.hpp"
#include "speech/asr/streaming/unified/UnifiedStreamingWindower.hpp"
#include "speech/asr/vocabulary/VocabularyBoostingSession.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/AudioConverter.hpp"
#include "speech/models/DownloadTypes.hpp"

namespace vocastrand::asr::streaming {

class StreamingUnifiedAsrManager final : public StreamingAsrManager {
 public:
  // Without a configuration: CPU and Neural Engine, low-precision GPU accumulation allowed.
  StreamingUnifiedAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration, UnifiedConfig config,
                             UnifiedEncoderPrecision encoderPrecision = UnifiedEncoderPrecision::int8);

  // "Parakeet Unified 0.6B (" + latencyMs + "ms)".
  std::string displayName() const override;
  const UnifiedConfig& config() const noexcept { return config_; }
  UnifiedEncoderPrecision encoderPrecision() const noexcept { return encoderPrecision_; }
  platform::ml::MLModelConfiguration configuration() const;
  void setConfiguration(platform::ml::MLModelConfiguration configuration);

  // Loads a model folder on disk (see the file names above).
  void loadModels(const std::filesystem::path& folder);
  // Downloads what is missing into `parentDirectory` (default: the models root) +
  // "parakeet-unified-en-0.6b", then loads it with one purge-and-retry.
  void loadModels(const std::optional<std::filesystem::path>& parentDirectory,
                  std::optional<platform::ml::MLModelConfiguration> configuration,
                  models::ProgressHandler progressHandler = {});
  void loadModels() override;

  // Builds the vocabulary boosting session (the recognizers' default rescorer configuration when
  // none is given); a failure is thrown and nothing changes. The text decoded so far is kept as it
  // is; rescoring starts with the audio that arrives from now on.
  void configureVocabularyBoosting(const ctc::CustomVocabularyContext& vocabulary, const ctc::CtcModels& ctcModels,
                                   std::optional<vocabulary::VocabularyRescorer::Config> config = std::nullopt);

  void appendAudio(const platform::audio::AudioPCMBuffer& buffer) override;
  // Every window the buffered audio allows, then segment rescoring.
  void processBufferedAudio(std::stop_token stop = {}) override;
  // Every window up to the end of the stream (its right context decoded), then the last segment's
  // rescoring; returns the transcript. No window is planned after it until reset().
  std::string finish(std::stop_token stop = {}) override;
  void reset() override;
  void cleanup() override;
  void setPartialTranscriptCallback(TranscriptCallback callback) override;
  std::string getPartialTranscript() const override;

  // The timings of the tokens decoded since the last call (emptied).
  std::vector<TokenTiming> consumeTokenTimings();
  // The same, grouped into words.
  std::vector<WordTiming> consumeWordTimings();

  std::vector<std::int64_t> accumulatedTokenIds() const;
  std::int64_t processedChunks() const;
  std::int64_t decodedFrames() const;
  // Samples kept of the stream, and the absolute index of the first.
  std::size_t keptSamples() const;
  std::int64_t keptSamplesStart() const;
  // Samples kept for segment rescoring.
  std::size_t vocabularyAudioSamples() const;

 private:
  using Plan = UnifiedStreamingWindower::WindowPlan;
  std::exception_ptr runWindowsLocked(bool isFinal, TranscriptNotices& notices, std::stop_token stop);
  void processWindowLocked(const Plan& plan, TranscriptNotices& notices, std::stop_token stop);
  void trimSamplesLocked();
  void maybeRescoreSegmentLocked(bool force, TranscriptNotices& notices);
  void dropVocabAudioLocked(std::int64_t count);
  std::string currentTranscriptLocked() const;
  void resetLocked();
  void loadFolderLocked(const std::filesystem::path& folder);

  mutable std::mutex mutex_;
  AppLogger logger_{"UnifiedStreaming"};
  UnifiedModelSet models_;
  AudioConverter audioConverter_;
  const UnifiedConfig config_;
  const UnifiedEncoderPrecision encoderPrecision_;
  std::vector<float> samples_;
  std::vector<float> window_;
  std::int64_t samplesGlobalStart_ = 0;
  UnifiedStreamingWindower windower_;
  std::vector<std::int64_t> accumulatedTokenIds_;
  std::string transcriptCache_;
  std::vector<TokenTiming> pendingTokenTimings_;
  TranscriptCallback partialCallback_;
  std::int64_t processedChunks_ = 0;
  std::shared_ptr<const vocabulary::VocabularyBoostingSession> vocabularyBoosting_;
  std::string rescoredTranscript_;
  std::vector<TokenTiming> vocabTimings_;
  std::vector<float> vocabAudio_;
  std::int64_t vocabAudioGlobalStart_ = 0;
  double vocabSegmentSeconds_ = 15.0;
  double vocabPreRollSeconds_ = 1.0;
  platform::ml::MLModelConfiguration mlConfiguration_;
};

}  // namespace vocastrand::asr::streaming
