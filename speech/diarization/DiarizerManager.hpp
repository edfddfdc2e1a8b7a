#pragma once
// The chunked speaker diarizer: cuts 16-kHz mono audio into 10-second chunks, finds the per-frame
// activity of up to three local speakers per chunk (segmentation model), embeds each local
// speaker (embedding model), assigns it to a known or new speaker of a speaker database that lives
// as long as the manager, and reports timed speaker turns. Consecutive calls (pieces of one
// recording with their time offsets) keep their speaker ids, since the database carries over.
//
// Both models hear exactly 160,000 samples: a run whose chunk (chunkDuration rounded to whole
// seconds × sampleRate) is not 160,000 samples at 16,000 Hz is refused before any work, as is an
// overlap that is negative or not shorter than the chunk.
//
// Everything runs synchronously on the caller's thread; no lock: one operation at a time.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "speech/diarization/AudioValidation.hpp"
#include "speech/diarization/DiarizationRecords.hpp"
#include "speech/diarization/DiarizerModels.hpp"
#include "speech/diarization/EmbeddingExtractor.hpp"
#include "speech/diarization/SegmentationProcessor.hpp"
#include "speech/diarization/SpeakerManager.hpp"
#include "speech/foundation/AppLogger.hpp"

namespace vocastrand::diarization {

class DiarizerManager {
 public:
  static constexpr double frameStep = 0.016875;  // seconds between segmentation frames
  static constexpr std::int64_t modelWindow = 160000;
  static constexpr std::int64_t modelSampleRate = 16000;

  explicit DiarizerManager(DiarizerConfig config = DiarizerConfig::defaultConfig);

  bool isAvailable() const noexcept { return models_.has_value(); }
  platform::ml::MLModelPtr segmentationModel() const;
  const SegmentationProcessor& segmentationProcessor() const noexcept { return segmentationProcessor_; }
  const DiarizerConfig& config() const noexcept { return config_; }

  std::shared_ptr<EmbeddingExtractor> embeddingExtractor;  // made by initialize(); replaceable
  SpeakerManager speakerManager;                           // the speaker database; replaceable

  // Takes the models over and makes a new embedding extractor for them.
  void initialize(DiarizerModels models);
  // Drops the models; the extractor and the speaker database stay.
  void cleanup();

  bool validateEmbedding(std::span<const float> embedding) const { return AudioValidation::validateEmbedding(embedding); }
  AudioValidationResult validateAudio(std::span<const float> samples) const {
    return AudioValidation::validateAudio(samples);
  }
  // Seeds the database (existing ids are skipped, permanent speakers kept).
  void initializeKnownSpeakers(const std::vector<Speaker>& speakers);

  // One embedding of the whole audio (a single mask of F ones, threshold 10). Throws
  // DiarizerError: notInitialized, processingFailed when F cannot be read from the segmentation
  // model's description, embeddingExtractionFailed for no result; model errors pass through.
  std::vector<float> extractSpeakerEmbedding(std::span<const float> audio);

  // Diarizes `samples`; every time is shifted by `atTime` seconds. `progress` receives the
  // fraction done after each chunk, then 1.0. Throws DiarizerError::notInitialized,
  // DiarizerError::processingFailed for a chunk plan the models cannot hear, and model errors;
  // the speaker database keeps what earlier chunks taught it.
  DiarizationResult performCompleteDiarization(std::span<const float> samples, std::int64_t sampleRate = 16000,
                                               double atTime = 0,
                                               const std::function<void(double)>& progress = {});

 private:
  struct ChunkTimings {
    double segmentation = 0;
    double embedding = 0;
    double assignment = 0;
  };
  struct ChunkResult {
    std::vector<TimedSpeakerSegment> segments;
    std::vector<ChunkEmbedding> embeddings;
    ChunkTimings timings;
  };
  ChunkResult processChunk(std::span<const float> chunk, std::int64_t chunkIndex, double offset,
                           std::vector<float>& buffer, std::int64_t chunkSize);

  AppLogger logger_;
  DiarizerConfig config_;
  std::optional<DiarizerModels> models_;
  SegmentationProcessor segmentationProcessor_;
};

}  // namespace vocastrand::diarization
