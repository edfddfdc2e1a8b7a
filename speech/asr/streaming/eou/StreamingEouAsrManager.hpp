#pragma once
// The streaming recognizer of the Parakeet end-of-utterance transducer models. Audio of any format
// is converted to 16 kHz mono and cut into fixed chunks (overlapping for the two smaller sizes); each
// chunk runs through the mel front end, the cache-aware encoder (caches carried from chunk to chunk)
// and the end-of-utterance transducer decoder. Tokens accumulate with their start times in
// milliseconds and raw pieces; the partial callback receives the whole transcript after every chunk
// that emitted tokens; the end-of-utterance callback fires once the decoder's end-of-utterance
// choice has been followed by eouDebounceMs of audio without a token.
//
// Model folder: "streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc",
// "vocab.json", and "decoder_joint_decision_fused.mlmodelc" used when VOCAS_EOU_FUSED is exactly
// "1" at load time.
//
// Thread safety: every public operation holds the manager's mutex for its whole run; the partial
// and end-of-utterance callbacks are called after it is released, in the order of the chunks that
// produced them (partial before end of utterance for one chunk), on the calling thread.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/asr/streaming/StreamingAsrManager.hpp"
#include "speech/asr/streaming/Tokenizer.hpp"
#include "speech/asr/streaming/eou/RnntDecoder.hpp"
#include "speech/asr/streaming/eou/StreamingChunkSize.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/AudioConverter.hpp"
#include "speech/foundation/AudioMelSpectrogram.hpp"
#include "speech/models/DownloadTypes.hpp"

namespace vocastrand::asr::streaming {

class StreamingEouAsrManager final : public StreamingAsrManager,
                                     public StreamingAsrTokenTimestampProvider,
                                     public StreamingAsrRawTokenProvider,
                                     public StreamingAsrEouProvider {
 public:
  explicit StreamingEouAsrManager(platform::ml::MLModelConfiguration configuration = {},
                                  StreamingChunkSize chunkSize = StreamingChunkSize::ms160,
                                  std::int64_t eouDebounceMs = 1280, bool debugFeatures = false);

  // "Parakeet EOU 120M (" + the chunk's audio length + "ms)".
  std::string displayName() const override;
  StreamingChunkSize chunkSize() const noexcept { return chunkSize_; }
  bool eouDetected() const;
  bool debugFeatures() const noexcept { return debugFeatures_; }
  std::int64_t eouDebounceMs() const;
  void setEouDebounceMs(std::int64_t milliseconds);
  platform::ml::MLModelConfiguration configuration() const;
  void setConfiguration(platform::ml::MLModelConfiguration configuration);

  // Loads a model folder already on disk; the models, tokenizer and decoder are replaced and the
  // caches re-zeroed; accumulated tokens, counters and end-of-utterance state stay.
  void loadModels(const std::filesystem::path& folder);
  // Downloads the chunk size's repository below `parentDirectory` (default: the models root +
  // "parakeet-eou-streaming") when files are missing, then loads it with one purge-and-retry.
  void loadModels(const std::optional<std::filesystem::path>& parentDirectory,
                  std::optional<platform::ml::MLModelConfiguration> configuration,
                  models::ProgressHandler progressHandler = {});
  void loadModels() override;

  void appendAudio(const platform::audio::AudioPCMBuffer& buffer) override;
  // appendAudio, then the chunk loop; returns "" (text arrives through the callbacks).
  std::string process(const platform::audio::AudioPCMBuffer& buffer, std::stop_token stop = {});
  void processBufferedAudio(std::stop_token stop = {}) override;
  // Every complete chunk, then the remainder padded to one chunk; returns the transcript and empties
  // the per-utterance lists (without a tokenizer: "" and nothing emptied).
  std::string finish(std::stop_token stop = {}) override;
  void reset() override;
  void cleanup() override;
  // Appends seconds × 16000 zero samples (finite, non-negative seconds; anything else is refused
  // with std::invalid_argument).
  void injectSilence(double seconds);

  void setEouCallback(TranscriptCallback callback);
  void setPartialCallback(TranscriptCallback callback);
  void setPartialTranscriptCallback(TranscriptCallback callback) override { setPartialCallback(std::move(callback)); }
  std::string getPartialTranscript() const override;
  std::vector<std::int64_t> getTokenTimestampsMs() const override;
  std::vector<std::string> getRawTokenStrings() const override;
  std::vector<std::int64_t> getEouTimestampsMs() const override;
  std::int64_t processedChunks() const;
  // Whether the loaded decoder runs the fused model (one dispatch a step).
  bool usesFusedDecoder() const;
  std::size_t bufferedSamples() const;

  // Writes {"mel_features": [...], "count": n} (pretty-printed) with the collected mel features.
  void saveDebugFeatures(const std::filesystem::path& file) const;

  // (baseFrame + f) × frameDurationMs for each token frame f.
  static std::vector<std::int64_t> computeTokenTimestampsMs(std::int64_t baseFrame,
                                                            const std::vector<std::int64_t>& tokenFrames,
                                                            std::int64_t frameDurationMs);

 private:
  using Notices = TranscriptNotices;

  void loadFolderLocked(const std::filesystem::path& folder);
  void resetCachesLocked();
  void resetLocked();
  // The chunk loop; returns its failure (the failing chunk stays buffered) instead of throwing, so
  // the caller can deliver the callbacks of the chunks before it once the mutex is released.
  std::exception_ptr runChunksLocked(Notices& notices, std::stop_token stop);
  void processChunkLocked(std::span<const float> chunk, Notices& notices, std::stop_token stop);
  void endOfUtteranceStepLocked(bool emitted, bool decoderSawEou, Notices& notices);
  std::string transcriptLocked() const;

  mutable std::mutex mutex_;
  AppLogger logger_{"StreamingEOU"};
  const StreamingChunkSize chunkSize_;
  const StreamingChunkGeometry geometry_;
  const bool debugFeatures_;
  platform::ml::MLModelConfiguration configuration_;
  std::int64_t eouDebounceMs_;

  std::shared_ptr<platform::ml::MLModel> streamingEncoder_;
  std::shared_ptr<platform::ml::MLModel> decoder_;
  std::shared_ptr<platform::ml::MLModel> joint_;
  std::unique_ptr<RnntDecoder> rnntDecoder_;
  std::shared_ptr<const Tokenizer> tokenizer_;
  AudioConverter audioConverter_;
  AudioMelSpectrogram melProcessor_;

  std::vector<float> audioBuffer_;
  std::vector<std::int64_t> accumulatedTokenIds_;
  std::vector<std::int64_t> accumulatedTokenTimestampsMs_;
  std::vector<std::string> accumulatedRawTokenStrings_;
  std::vector<std::int64_t> accumulatedEouTimestampsMs_;
  bool eouDetected_ = false;
  std::optional<std::int64_t> eouFirstDetectedAt_;
  std::int64_t processedChunks_ = 0;
  std::int64_t totalSamplesProcessed_ = 0;
  std::vector<float> debugFeatureBuffer_;

  TranscriptCallback eouCallback_;
  TranscriptCallback partialCallback_;

  std::shared_ptr<platform::ml::MLMultiArray> preCache_;
  std::shared_ptr<platform::ml::MLMultiArray> cacheLastChannel_;
  std::shared_ptr<platform::ml::MLMultiArray> cacheLastTime_;
  std::shared_ptr<platform::ml::MLMultiArray> cacheLastChannelLen_;
};

}  // namespace vocastrand::asr::streaming
