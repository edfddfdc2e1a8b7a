#pragma once
// Whole-recording diarization with the offline Sortformer model: the log-mel spectrum of the whole
// recording, the model run on long windows (384 output frames, 30.72 s) that overlap by 100
// output frames, each window's speaker order matched to the result assembled so far
// (SortformerSpeakerStitcher), shared frames averaged, and a new finalized timeline returned.
//
// Thread safety: processComplete holds the diarizer's lock from start to end (it protects the
// model's reused input arrays); loading runs without it. Calls block.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/catalog/SortformerNames.hpp"
#include "speech/diarization/DiarizerTimeline.hpp"
#include "speech/foundation/ANEMemoryOptimizer.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/AudioMelSpectrogram.hpp"
#include "speech/models/DownloadTypes.hpp"

namespace vocastrand::diarization {

struct OfflineSortformerConfig {
  explicit OfflineSortformerConfig(
      catalog::ModelNames::Sortformer::ModelPrecision precision = catalog::ModelNames::Sortformer::ModelPrecision::fp16,
      std::int64_t overlapOutputFrames = 100)
      : precision(precision), overlapOutputFrames(overlapOutputFrames) {}
  static OfflineSortformerConfig offlineV2_1() { return OfflineSortformerConfig(); }

  catalog::ModelNames::Sortformer::ModelPrecision precision;
  std::int64_t windowOutputFrames = 384;
  std::int64_t subsamplingFactor = 8;
  std::int64_t numSpeakers = 4;
  std::int64_t melFeatures = 128;
  std::int64_t sampleRate = 16000;
  std::int64_t melWindow = 400;
  std::int64_t melStride = 160;
  std::int64_t overlapOutputFrames;

  float frameDurationSeconds() const noexcept {
    return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
  }
  std::int64_t windowMelFrames() const noexcept { return windowOutputFrames * subsamplingFactor; }
};

struct OfflineSortformerModels {
  // Allocates the "mel" [1, 128, 3072] and "mel_length" [1] input arrays; errors are thrown.
  OfflineSortformerModels(const OfflineSortformerConfig& config, std::shared_ptr<platform::ml::MLModel> main,
                          double compilationDuration);

  // A local model (a package is compiled beside itself first).
  static OfflineSortformerModels load(const OfflineSortformerConfig& config, const std::filesystem::path& modelPath,
                                      platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all);
  // The offline bundle from the model hub, downloaded into `cacheDirectory` (default: the package's
  // models folder) when missing.
  static OfflineSortformerModels loadFromHuggingFace(
      const OfflineSortformerConfig& config, const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
      platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all,
      const models::ProgressHandler& progressHandler = {}, std::stop_token stop = {});

  // One window: `validMelFrames` time-major mel frames (128 values each) → the model's speaker
  // probabilities, frame-major with 4 per output frame. SortformerError::inferenceFailed
  // ("Missing speaker_preds") when the output is missing; model errors pass through.
  std::vector<float> runOffline(std::span<const float> melTimeMajor, std::int64_t validMelFrames) const;

  std::shared_ptr<platform::ml::MLModel> mainModel;
  double compilationDuration = 0;
  OfflineSortformerConfig config;
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
  std::shared_ptr<platform::ml::MLMultiArray> melArray;
  std::shared_ptr<platform::ml::MLMultiArray> melLengthArray;
};

class OfflineSortformerDiarizer {
 public:
  // Without a timeline configuration: DiarizerTimelineConfig::defaultConfig(4, 0.08).
  explicit OfflineSortformerDiarizer(OfflineSortformerConfig config = OfflineSortformerConfig::offlineV2_1(),
                                     std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);

  void initialize(const std::filesystem::path& modelPath,
                  platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all);
  void initializeFromHuggingFace(platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all,
                                 const models::ProgressHandler& progressHandler = {}, std::stop_token stop = {});
  void initialize(OfflineSortformerModels models);
  bool isAvailable() const;
  const OfflineSortformerConfig& config() const noexcept { return config_; }
  const DiarizerTimelineConfig& timelineConfig() const noexcept { return timelineConfig_; }

  // A new finalized timeline of the whole recording (an empty one for empty audio). Throws
  // SortformerError::notInitialized without a model; a failing window fails the whole call.
  std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                    std::optional<double> sourceSampleRate = std::nullopt,
                                                    std::stop_token stop = {});
  std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFile, std::stop_token stop = {});

 private:
  AppLogger logger_;
  OfflineSortformerConfig config_;
  DiarizerTimelineConfig timelineConfig_;
  std::unique_ptr<AudioMelSpectrogram> melSpectrogram_;
  mutable std::mutex lock_;
  std::optional<OfflineSortformerModels> models_;
};

}  // namespace vocastrand::diarization
