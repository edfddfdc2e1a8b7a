#pragma once
// The offline speaker diarizer: diarizes one whole recording (samples, a sample source or an audio
// file) in one call and returns its timed speaker turns, a speaker database, stage timings and,
// when configured, per-chunk embeddings and an embeddings export file.
//
// A request runs two stages that callers may also run separately: prepare() segments the audio
// and extracts one embedding per local speaker and chunk, on two threads at once joined by a chunk
// channel; cluster() turns a preparation into global speakers (agglomerative warm start, VBx,
// speaker-count limits, centroids, assignment) and rebuilds the turns. One preparation can be
// clustered more than once.
//
// The manager owns its configuration and, once prepared, its model set (loaded with one
// purge-and-download-again fallback, then prewarmed). prepareModels()/initialize() must not run
// while another call on the same manager is in flight; prepare/cluster/process calls on a
// prepared manager may overlap. Every operation blocks the calling thread; a stop requested
// through `stop` cancels a request with platform::CancellationError.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "speech/diarization/DiarizationRecords.hpp"
#include "speech/diarization/OfflineDiarizerConfig.hpp"
#include "speech/diarization/OfflineDiarizerModels.hpp"
#include "speech/diarization/OfflinePreparationWorkers.hpp"
#include "speech/diarization/OfflineRecords.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/AudioSampleSource.hpp"

namespace vocastrand::diarization {

class OfflineSpanEmbedder;

// What the prepare stage hands to the cluster stage. Copies share the sample source.
struct PreparedDiarization {
  std::shared_ptr<const AudioSampleSource> audioSource;
  SegmentationOutput segmentation;
  std::vector<TimedEmbedding> timedEmbeddings;
  double audioLoadingSeconds = 0;
  double segmentationSeconds = 0;
  double embeddingExtractionSeconds = 0;
  double prepareWallSeconds = 0;

  std::int64_t embeddingCount() const noexcept { return static_cast<std::int64_t>(timedEmbeddings.size()); }
  std::int64_t segmentationChunkCount() const noexcept { return segmentation.numChunks; }
};

class OfflineDiarizerManager {
 public:
  using Span = std::pair<double, double>;

  // Neither validates the configuration nor touches models.
  explicit OfflineDiarizerManager(OfflineDiarizerConfig config = {});
  ~OfflineDiarizerManager();

  const OfflineDiarizerConfig& config() const noexcept { return config_; }
  const std::optional<OfflineDiarizerModels>& models() const noexcept { return models_; }

  // Installs a loaded model set (not prewarmed) and a new span embedder.
  void initialize(OfflineDiarizerModels models);
  // Loads the models from `directory` (default: OfflineDiarizerModels::defaultModelsDirectory()),
  // purging <directory>/speaker-diarization first when forced and once more before a fallback
  // load after a failed first load; then prewarms them. A prepared manager skips all of this
  // unless forced. Throws the fallback load's error.
  void prepareModels(const std::optional<std::filesystem::path>& directory = std::nullopt,
                     const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                     bool forceRedownload = false);

  // One raw embedding (no PLDA) per span, in span order; prepares the models first when needed.
  std::vector<std::vector<float>> embedSpans(const AudioSampleSource& audioSource, const std::vector<Span>& spans);

  // The prepare stage. The source must allow reads from two threads at once.
  PreparedDiarization prepare(std::shared_ptr<const AudioSampleSource> audioSource, double audioLoadingSeconds = 0,
                              const OfflineProgressCallback& progressCallback = {}, std::stop_token stop = {});
  PreparedDiarization prepare(std::vector<float> audio, const OfflineProgressCallback& progressCallback = {},
                              std::stop_token stop = {});
  // The cluster stage. Throws OfflineDiarizationError::modelNotLoaded("offline-diarizer") on an
  // unprepared manager, noSpeechDetected without embeddings, and the export's error; a stop
  // requested through `stop` ends it between its steps with platform::CancellationError.
  DiarizationResult cluster(const PreparedDiarization& prepared, std::stop_token stop = {}) const;

  // Both stages in one call: mono samples at config().segmentation.sampleRate, a sample source, or
  // an audio file (converted to a memory-mapped temporary file that is gone on every path).
  DiarizationResult process(std::vector<float> audio, const OfflineProgressCallback& progressCallback = {},
                            std::stop_token stop = {});
  DiarizationResult process(std::shared_ptr<const AudioSampleSource> audioSource, double audioLoadingSeconds,
                            const OfflineProgressCallback& progressCallback = {}, std::stop_token stop = {});
  DiarizationResult process(const std::filesystem::path& file, const OfflineProgressCallback& progressCallback = {},
                            std::stop_token stop = {});

  // Cosine scores of every embedding against every centroid (0 for mismatched lengths).
  static std::vector<std::vector<double>> centroidScores(const std::vector<std::vector<double>>& embeddingFeatures,
                                                         const std::vector<std::vector<double>>& centroids);
  // The best-scoring centroid per embedding (first of equal maxima; 0 without centroids).
  static std::vector<std::int64_t> assignEmbeddings(const std::vector<std::vector<double>>& embeddingFeatures,
                                                    const std::vector<std::vector<double>>& centroids);
  // Writes the embeddings with their cluster labels (-1 past the assignments) as one compact JSON
  // array to `path`. Throws OfflineDiarizationError::exportFailed for a non-finite value or a file
  // that cannot be written; nothing is logged then.
  void exportEmbeddings(const std::vector<TimedEmbedding>& embeddings, const std::vector<std::int64_t>& assignments,
                        const std::string& path) const;

  // One throw-away run of the segmentation model, and of the whole embedding stack.
  void prewarmSegmentationModel(const platform::ml::MLModel& model) const;
  void prewarmEmbeddingStack(const OfflineDiarizerModels& models) const;

 private:
  void prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const;
  static void purgeDiarizerRepo(const std::filesystem::path& directory);
  const OfflineDiarizerModels& ensureModels();
  OfflinePreparationWorkers makeWorkers(const OfflineDiarizerModels& models, const AudioSampleSource& source) const;

  AppLogger logger_;
  OfflineDiarizerConfig config_;
  std::optional<OfflineDiarizerModels> models_;
  std::shared_ptr<OfflineSpanEmbedder> spanEmbedder_;
};

}  // namespace vocastrand::diarization
