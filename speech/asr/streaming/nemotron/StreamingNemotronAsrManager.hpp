#pragma once
// The English Nemotron streaming recognizer: a cache-aware encoder fed one chunk of mel frames at a
// time (with the last mel frames of the previous chunk in front), a recurrent prediction network and
// a joint network (or their fused form), decoded greedily with up to ten tokens per 80-ms encoder
// frame. Token times count from the last reset, across utterances.
//
// Model folder: "encoder/encoder_int8.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
// "tokenizer.json", optionally "decoder_joint.mlmodelc" (fused prediction network and joint) and
// "metadata.json" (geometry).
//
// Thread safety: every public operation holds the manager's mutex for its whole run (a chunk's
// predictions and its write-back are never split by a reset); the partial callback is called after
// the mutex is released, once per chunk that emitted tokens, in chunk order, on the calling thread.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/asr/ASRResult.hpp"
#include "speech/asr/streaming/StreamingAsrManager.hpp"
#include "speech/asr/streaming/Tokenizer.hpp"
#include "speech/asr/streaming/nemotron/NemotronStreamingConfig.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/AudioConverter.hpp"
#include "speech/models/DownloadTypes.hpp"

namespace vocastrand::asr::streaming {

class StreamingNemotronAsrManager final : public StreamingAsrManager {
 public:
  static constexpr int maxSymbolsPerFrame = 10;

  // Without a configuration: CPU and Neural Engine, low-precision GPU accumulation allowed.
  explicit StreamingNemotronAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration = std::nullopt,
                                       std::optional<NemotronChunkSize> requestedChunkSize = std::nullopt);

  // "Nemotron 0.6B (" + the loaded chunk length + "ms)".
  std::string displayName() const override;
  NemotronStreamingConfig config() const;

  // Loads a folder on disk. The fused model is cleared first, so a folder without one never runs an
  // earlier folder's. Fails with ASRError::encoderInstantiationFailed when the encoder answers a
  // probe with zeros only.
  void loadModels(const std::filesystem::path& folder);
  // Finds or downloads the requested chunk size's repository below `baseDirectory` (default: the
  // models root) and loads it, with one purge-and-download-again when the load fails.
  void loadModels(const std::optional<std::filesystem::path>& baseDirectory,
                  std::optional<platform::ml::MLModelConfiguration> configuration,
                  models::ProgressHandler progressHandler = {});
  void loadModels() override;

  void appendAudio(const platform::audio::AudioPCMBuffer& buffer) override;
  // Checks the models, appends, decodes every complete chunk; returns "".
  std::string process(const platform::audio::AudioPCMBuffer& buffer, std::stop_token stop = {});
  void processBufferedAudio(std::stop_token stop = {}) override;
  // Decodes every complete chunk, then the rest padded to one chunk; closes the utterance.
  std::string finish(std::stop_token stop = {}) override;
  std::pair<std::string, std::vector<TokenTiming>> finishWithTokenTimings(std::stop_token stop = {});
  void reset() override;
  void cleanup() override;

  void setPartialCallback(TranscriptCallback callback);
  void setPartialTranscriptCallback(TranscriptCallback callback) override { setPartialCallback(std::move(callback)); }
  std::string getPartialTranscript() const override;
  std::vector<TokenTiming> getTokenTimings() const;
  std::vector<TokenTiming> lastFinishTokenTimings() const;
  std::size_t bufferedSamples() const;
  std::int64_t processedChunks() const;
  // Encoder frames decoded since the last reset.
  std::int64_t absoluteFrameBase() const;
  // The cache length the encoder will be fed next (1 after a reset; the encoder advances it).
  std::int64_t cacheLength() const;

 private:
  struct Chunk;
  using Notices = TranscriptNotices;

  void loadFolderLocked(const std::filesystem::path& folder);
  void resetStatesLocked();
  bool encoderProducesNonZeroOutputLocked() const;
  void requireModelsLocked() const;
  std::exception_ptr runChunksLocked(Notices& notices, bool toTheEnd, std::stop_token stop);
  // The chunk pipeline: mel, encoder, greedy decoding, write-back. A failure restores the tokens,
  // timings and caches the chunk had changed.
  void processChunkLocked(const std::vector<float>& samples, Notices& notices, std::stop_token stop);
  void decodeChunkLocked(const platform::ml::MLMultiArray& encoded, Notices& notices, std::stop_token stop);
  std::shared_ptr<platform::ml::MLMultiArray> prependMelCache(const platform::ml::MLMultiArray& mel) const;
  std::shared_ptr<platform::ml::MLMultiArray> extractMelCache(const platform::ml::MLMultiArray& mel) const;
  std::string transcriptLocked() const;

  mutable std::mutex mutex_;
  AppLogger logger_{"NemotronStreaming"};
  std::optional<NemotronMelExtractor> melExtractor_;
  std::shared_ptr<platform::ml::MLModel> encoder_;
  std::shared_ptr<platform::ml::MLModel> decoder_;
  std::shared_ptr<platform::ml::MLModel> joint_;
  std::shared_ptr<platform::ml::MLModel> decoderJoint_;
  AudioConverter audioConverter_;
  std::shared_ptr<const Tokenizer> tokenizer_;
  NemotronStreamingConfig config_;
  std::vector<float> audioBuffer_;
  std::vector<std::int64_t> accumulatedTokenIds_;
  std::vector<TokenTiming> accumulatedTokenTimings_;
  std::int64_t absoluteFrameBase_ = 0;
  std::vector<TokenTiming> lastFinishTokenTimings_;
  std::shared_ptr<platform::ml::MLMultiArray> cacheChannel_;
  std::shared_ptr<platform::ml::MLMultiArray> cacheTime_;
  std::shared_ptr<platform::ml::MLMultiArray> cacheLen_;
  std::shared_ptr<platform::ml::MLMultiArray> melCache_;
  std::shared_ptr<platform::ml::MLMultiArray> hState_;
  std::shared_ptr<platform::ml::MLMultiArray> cState_;
  std::int32_t lastToken_ = 1024;
  TranscriptCallback partialCallback_;
  std::optional<NemotronChunkSize> requestedChunkSize_;
  std::int64_t processedChunks_ = 0;
  platform::ml::MLModelConfiguration mlConfiguration_;
};

}  // namespace vocastrand::asr::streaming
