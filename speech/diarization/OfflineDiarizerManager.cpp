/*
 * Runs offline diarization in two stages. prepare() validates the settings, loads models if needed
 * and runs segmentation and embedding extraction as two workers; cluster() turns the prepared
 * embeddings into speaker labels, centroids, segments and a speaker database. The process()
 * overloads chain the two with one stop token. initialize() installs the models and the span
 * embedder together, and the models must be in place before cluster(), which does not load them.
 * embedSpans() is a separate path that embeds given spans without clustering.
 */
#include "speech/diarization/OfflineDiarizerManager.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

#include "platform/core/DomainError.hpp"
#include "platform/dsp/Blas.hpp"
#include "speech/diarization/AHCClustering.hpp"
#include "speech/diarization/OfflineClusterStage.hpp"
#include "speech/diarization/OfflineDiarizationError.hpp"
#include "speech/diarization/OfflineEmbeddingExtractor.hpp"
#include "speech/diarization/OfflineReconstruction.hpp"
#include "speech/diarization/OfflineSegmentationProcessor.hpp"
#include "speech/diarization/PLDATransform.hpp"
#include "speech/diarization/SpeakerCountConstraints.hpp"
#include "speech/diarization/VBxClustering.hpp"
#include "speech/diarization/ConstrainedClusterAssignment.hpp"
#include "speech/foundation/AudioSourceFactory.hpp"
#include "speech/foundation/DecodeMemory.hpp"
#include "speech/foundation/MLModelConfigurationUtils.hpp"
#include "speech/foundation/NumberText.hpp"

namespace vocastrand::diarization {

namespace {

using Clock = std::chrono::steady_clock;
using platform::ml::MLMultiArrayDataType;

// Uses the steady clock, so a change of the system time during a run cannot distort a duration or
// make it negative.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::int64_t windowLength(const OfflineDiarizerConfig& config) {
  return static_cast<std::int64_t>(config.segmentation.windowDurationSeconds *
                                   static_cast<double>(config.segmentation.sampleRate));
}

PLDATransform makePldaTransform(const OfflineDiarizerModels& models) {
  return PLDATransform(models.pldaRhoModel, models.pldaPsi);
}

// OpenBLAS threads beside the two preparation workers: the cores they leave free, at least one.
void limitBlasBesideWorkers() {
  // hardware_concurrency() may return 0 when the count is unknown, hence the floor of 1. With 8
  // cores BLAS gets 6 threads; with 2 cores the difference is 0 and is raised to 1.
  const int cores = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
  platform::dsp::setBlasThreadCount(std::max(1, cores - 2));
}

// Scales to Euclidean length 1, so [3, 4] becomes [0.6, 0.8]. A vector of zeros comes back
// unchanged, which avoids a division by zero and makes its later dot products 0; one holding NaN
// also fails the test below and keeps its values.
std::vector<double> unitLength(std::vector<double> values) {
  double squares = 0;
  for (const double value : values) squares += value * value;
  if (squares > 0) {
    const double scale = 1.0 / std::sqrt(squares);
    for (double& value : values) value *= scale;
  }
  return values;
}

}  // namespace

// Embeds spans on request, one request at a time, with an extractor built on first use.
class OfflineSpanEmbedder {
 public:
  OfflineSpanEmbedder(OfflineDiarizerModels models, OfflineDiarizerConfig config)
      : models_(std::move(models)), config_(std::move(config)) {}

  std::vector<std::vector<float>> embedSpans(const AudioSampleSource& source,
                                             const std::vector<OfflineDiarizerManager::Span>& spans) {
    // Held for the building of the extractor as well as for the embedding, so two first callers
    // cannot both build one and later callers wait their turn.
    std::lock_guard lock(mutex_);
    // No PLDA transform is passed here, unlike the extractors built for preparation and
    // clustering. The extractor is kept for later requests, with the config the embedder was given
    // at construction.
    if (!extractor_) extractor_.emplace(models_.fbankModel, models_.embeddingModel, std::nullopt, config_);
    return extractor_->embedSpans(source, spans);
  }

 private:
  std::mutex mutex_;
  OfflineDiarizerModels models_;
  OfflineDiarizerConfig config_;
  std::optional<OfflineEmbeddingExtractor> extractor_;
};

OfflineDiarizerManager::OfflineDiarizerManager(OfflineDiarizerConfig config)
    : logger_("OfflineDiarizer"), config_(std::move(config)) {}

OfflineDiarizerManager::~OfflineDiarizerManager() = default;

// Replaces the span embedder along with the models, since the embedder holds its own copy of the
// set and would otherwise go on using the previous one.
void OfflineDiarizerManager::initialize(OfflineDiarizerModels models) {
  models_ = std::move(models);
  spanEmbedder_ = std::make_shared<OfflineSpanEmbedder>(*models_, config_);
  logger_.info("Offline diarizer models initialized");
}

// Deletes just the speaker-diarization folder below the given directory and leaves its siblings
// alone. A failed removal throws, and the callers here log it and carry on.
void OfflineDiarizerManager::purgeDiarizerRepo(const std::filesystem::path& directory) {
  const auto target = directory / "speaker-diarization";
  std::error_code status;
  // symlink_status does not follow links, so a link whose target is gone still counts as present
  // and is removed; with a plain exists() it would be left behind.
  if (!std::filesystem::exists(std::filesystem::symlink_status(target, status))) return;
  std::filesystem::remove_all(target);
}

// Makes up to two load attempts. The first uses whatever the folder holds; if it throws, the
// cached folder is purged and the load is repeated, so a damaged cache can be replaced. With
// forceRedownload the purge also happens before the first attempt.
void OfflineDiarizerManager::prepareModels(const std::optional<std::filesystem::path>& directory,
                                           const std::optional<platform::ml::MLModelConfiguration>& configuration,
                                           bool forceRedownload) {
  // Models already installed end the call at once, and the directory and configuration arguments
  // are then not looked at.
  if (!forceRedownload && models_) {
    logger_.debug("Offline diarizer models already prepared; skipping load");
    return;
  }
  const auto folder =
      (directory ? *directory : OfflineDiarizerModels::defaultModelsDirectory()).lexically_normal();
  if (forceRedownload) {
    // A failed purge is logged as a warning and the load still goes ahead with what is on disk.
    try {
      purgeDiarizerRepo(folder);
    } catch (const std::exception& error) {
      logger_.warning(std::string("Failed to purge diarizer cache during forced reload: ") + error.what());
    }
  }
  // Shared by both attempts. Installation comes after a successful load, so a failed attempt
  // leaves models installed earlier in place, and it comes before prewarming, which logs standard
  // exceptions instead of passing them on.
  const auto loadAndInstall = [&] {
    auto loaded = OfflineDiarizerModels::load(folder, configuration);
    initialize(loaded);
    prewarmModelsIfNeeded(loaded);
    return loaded.compilationDuration;
  };
  try {
    loadAndInstall();
    logger_.info("Offline diarizer models loaded from " + folder.string());
    return;
  } catch (const std::exception& error) {
    logger_.error(std::string("Initial offline diarizer model load failed: ") + error.what());
    logger_.info("Attempting fallback download and compilation");
  }
  // Clears the files the first attempt failed on, so that the second does not simply read them
  // again.
  try {
    purgeDiarizerRepo(folder);
  } catch (const std::exception& error) {
    logger_.warning(std::string("Failed to remove cached diarizer repo before fallback: ") + error.what());
  }
  try {
    const double compilation = loadAndInstall();
    logger_.info("Fallback download + compile completed in " + fixedDecimals(compilation, 2) +
                 "s at " + folder.string());
  } catch (const std::exception& error) {
    logger_.error(std::string("Fallback offline diarizer model load failed: ") + error.what());
    // The caller receives the second failure; the first one is found only in the log.
    throw;
  }
}

// Runs each model path once on dummy input so that first-use cost is paid now and not in the first
// real request. The two halves have separate try blocks: a segmentation failure neither stops the
// embedding prewarm nor reaches the caller.
void OfflineDiarizerManager::prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const {
  auto started = Clock::now();
  try {
    prewarmSegmentationModel(*models.segmentationModel);
    logger_.debug("Segmentation model prewarmed in " + fixedDecimals(secondsSince(started), 3) + "s");
  } catch (const std::exception& error) {
    logger_.debug(std::string("Segmentation prewarm skipped: ") + error.what());
  }
  started = Clock::now();
  try {
    prewarmEmbeddingStack(models);
    logger_.debug("Embedding stack prewarmed in " + fixedDecimals(secondsSince(started), 3) + "s");
  } catch (const std::exception& error) {
    logger_.debug(std::string("Embedding prewarm skipped: ") + error.what());
  }
}

void OfflineDiarizerManager::prewarmSegmentationModel(const platform::ml::MLModel& model) const {
  // Has the length of one configured window, 160000 samples with the presets, so that the warm-up
  // uses the size real windows have.
  auto audio = platform::ml::MLMultiArray::make({1, 1, windowLength(config_)}, MLMultiArrayDataType::float32);
  if (audio->count() > 0) prefetchToNeuralEngine(*audio);
  const ZeroCopyDiarizerFeatureProvider provider({{"audio", platform::ml::MLFeatureValue(audio)}});
  (void)model.prediction(provider);
}

// Sends a made-up segmentation through the ordinary extractor, so the models run in the same way
// as in a real pass. The resulting embeddings are discarded.
void OfflineDiarizerManager::prewarmEmbeddingStack(const OfflineDiarizerModels& models) const {
  const OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel, makePldaTransform(models),
                                            config_);
  // One chunk with one frame and one speaker at full weight: the smallest input that still has a
  // speaker to embed.
  SegmentationOutput segmentation;
  segmentation.logProbs = {FrameRows(std::vector<std::vector<float>>{{0.0F}})};
  segmentation.speakerWeights = {FrameRows(std::vector<std::vector<float>>{{1.0F}})};
  segmentation.numChunks = 1;
  segmentation.numFrames = 1;
  segmentation.numSpeakers = 1;
  segmentation.chunkOffsets = {0.0};
  // The single frame is given the duration of the entire window, so it spans all the silent audio
  // passed below. The floor of 0.001 keeps the duration above zero.
  segmentation.frameDuration = std::max(config_.segmentation.windowDurationSeconds, 0.001);
  (void)extractor.extractEmbeddings(
      std::vector<float>(static_cast<std::size_t>(std::max<std::int64_t>(0, windowLength(config_))), 0.0F),
      segmentation);
}

// prepareModels() throws when both load attempts fail, so the second test is a last guard before
// the optional is dereferenced.
const OfflineDiarizerModels& OfflineDiarizerManager::ensureModels() {
  if (!models_) prepareModels();
  if (!models_) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
  return *models_;
}

std::vector<std::vector<float>> OfflineDiarizerManager::embedSpans(const AudioSampleSource& audioSource,
                                                                   const std::vector<Span>& spans) {
  // Settings are checked before any model is loaded, so a bad value fails fast without a download.
  config_.validate();
  if (!models_) prepareModels();
  if (!spanEmbedder_) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
  return spanEmbedder_->embedSpans(audioSource, spans);
}

// Packages the two stages as callables for runPreparationWorkers: one hands segmentation chunks to
// a handler, the other reads chunks from a channel. Both capture the models, the source and this
// by reference or pointer, so all three must outlive the run; prepare() ensures this for the first
// two with its local model copy and its shared pointer.
OfflinePreparationWorkers OfflineDiarizerManager::makeWorkers(const OfflineDiarizerModels& models,
                                                              const AudioSampleSource& source) const {
  OfflinePreparationWorkers workers;
  workers.segment = [&models, &source, this](const OfflineSegmentationProcessor::ChunkHandler& handler,
                                             std::stop_token stop) {
    return OfflineSegmentationProcessor().process(source, *models.segmentationModel, config_, handler,
                                                  std::move(stop));
  };
  workers.extract = [&models, &source, this](Channel<SegmentationChunk>& channel, std::stop_token stop) {
    // Built inside the callable, so the extractor exists just for the duration of the extraction
    // run.
    const OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel, makePldaTransform(models),
                                              config_);
    return extractor.extractEmbeddings(source, channel, std::move(stop));
  };
  return workers;
}

PreparedDiarization OfflineDiarizerManager::prepare(std::shared_ptr<const AudioSampleSource> audioSource,
                                                    double audioLoadingSeconds,
                                                    const OfflineProgressCallback& progressCallback,
                                                    std::stop_token stop) {
  config_.validate();
  const OfflineDiarizerModels models = ensureModels();  // a copy: the set outlives a later replacement
  const auto started = Clock::now();
  const std::int64_t step = std::max<std::int64_t>(1, config_.samplesPerStep());
  // The number of window starts, rounded up, passed on with the progress callback. With a step of
  // 32000, 1000000 samples give 31.25 steps and so 32; empty audio still counts as 1.
  const std::int64_t expected = std::max<std::int64_t>(1, (audioSource->sampleCount() + step - 1) / step);
  // Has to come before the workers start, so that BLAS calls made while they run already use the
  // reduced thread count.
  limitBlasBesideWorkers();
  auto results = runPreparationWorkers(makeWorkers(models, *audioSource), progressCallback, expected, stop);
  // The workers' heaps keep what their windows freed (the C library gives a heap's free top back
  // only when much of it lies free); the cluster stage allocates on this thread and would not
  // reuse it, so it goes back before clustering.
  handBackFreedMemory();
  logger_.debug("Segmentation completed in " + numberText(results.segmentationSeconds) + "s (async)");
  logger_.debug("Embedding extraction produced " + std::to_string(results.timedEmbeddings.size()) + " vectors in " +
                numberText(results.embeddingExtractionSeconds) + "s (async)");
  // Filled by position, so the order must match the fields of PreparedDiarization. The audio
  // source travels with the result because cluster() may need to read spans from it again.
  return {std::move(audioSource),
          std::move(results.segmentation),
          std::move(results.timedEmbeddings),
          audioLoadingSeconds,
          results.segmentationSeconds,
          results.embeddingExtractionSeconds,
          secondsSince(started)};
}

// The samples are already in memory, so the audio loading time is reported as 0.
PreparedDiarization OfflineDiarizerManager::prepare(std::vector<float> audio,
                                                    const OfflineProgressCallback& progressCallback,
                                                    std::stop_token stop) {
  return prepare(std::make_shared<const ArrayAudioSampleSource>(std::move(audio)), 0.0, progressCallback,
                 std::move(stop));
}

// Works in a fixed order: initial AHC labels, VBx refinement, centroids, one label per embedding,
// the chunk grid, then segments and the database. It reads the prepared data without changing it,
// so the same preparation can be clustered again.
DiarizationResult OfflineDiarizerManager::cluster(const PreparedDiarization& prepared, std::stop_token stop) const {
  if (!models_) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
  // Cancellation is polled between steps, so a stop request takes effect at the next check and not
  // in the middle of a clustering call.
  const auto checkStop = [&stop] { platform::throwIfCancelled(stop.stop_requested()); };
  checkStop();
  const OfflineDiarizerModels& models = *models_;
  const auto started = Clock::now();
  const PLDATransform plda = makePldaTransform(models);
  const auto& records = prepared.timedEmbeddings;
  if (records.empty()) throw OfflineDiarizationError::noSpeechDetected();

  // These lists run parallel to the records: index i in each of them belongs to records[i]. The
  // later label lists rely on that order.
  std::vector<std::vector<double>> features;
  std::vector<std::vector<double>> rhoFeatures;
  std::vector<std::int64_t> chunkIndices;
  features.reserve(records.size());
  for (const auto& record : records) {
    features.emplace_back(record.embedding256.begin(), record.embedding256.end());
    rhoFeatures.push_back(record.rho128);
    chunkIndices.push_back(record.chunkIndex);
  }

  const auto clusteringStarted = Clock::now();
  const auto training = OfflineClusterStage::selectTrainingEmbeddings(records);
  // Training rows are the finite embeddings, in order: usually all of them, which need no copy.
  const bool trainingOnAll = training.size() == records.size();
  std::vector<std::vector<double>> trainingSubset;
  std::vector<std::vector<double>> trainingRhoSubset;
  if (!trainingOnAll) {
    for (const auto index : training) {
      trainingSubset.push_back(features[index]);
      trainingRhoSubset.push_back(rhoFeatures[index]);
    }
  }
  // References to avoid copying a large set. They point into the vectors that are emptied after
  // the chunk grid is built, so they must not be used beyond that point.
  const auto& trainingFeatures = trainingOnAll ? features : trainingSubset;
  const auto& trainingRho = trainingOnAll ? rhoFeatures : trainingRhoSubset;
  logger_.debug("Clustering will use " + std::to_string(training.size()) + "/" + std::to_string(records.size()) +
                " embeddings (NaN filtered)");

  checkStop();
  std::vector<std::int64_t> initialClusters;
  // Clustering needs at least two rows to compare; a single row is given label 0 directly.
  if (trainingFeatures.size() >= 2) {
    initialClusters = AHCClustering(AppLogger("OfflineAHC")).cluster(trainingFeatures, config_.clustering.threshold);
  } else if (trainingFeatures.size() == 1) {
    initialClusters = {0};
  }

  checkStop();
  VBxOutput vbx;
  if (!trainingRho.empty() && !initialClusters.empty()) {
    std::optional<SpeakerCountConstraints> constraints;
    const auto& clustering = config_.clustering;
    // Constraints are resolved only when a count is configured, and against the number of training
    // rows, not of all records, since those rows are what gets clustered.
    if (clustering.numSpeakers || clustering.minSpeakers || clustering.maxSpeakers) {
      constraints = SpeakerCountConstraints::resolve(static_cast<std::int64_t>(trainingFeatures.size()),
                                                     clustering.numSpeakers, clustering.minSpeakers,
                                                     clustering.maxSpeakers);
    }
    const auto refined = VBxClustering(config_, plda, AppLogger("OfflineVBx")).refine(trainingRho, initialClusters);
    vbx = VBxClustering::applyConstraints(refined, trainingFeatures, constraints);
  } else {
    // Without refinement the initial labels are carried over as they are. Labels count from 0, so
    // the cluster count is the highest label plus one: {0, 2, 1} gives 3. The empty case is tested
    // first because max_element on an empty range has nothing to point at.
    vbx.hardClusters = {initialClusters};
    vbx.numClusters = initialClusters.empty() ? 0 : *std::ranges::max_element(initialClusters) + 1;
  }

  checkStop();
  auto centroids = OfflineClusterStage::computeCentroids(trainingFeatures, vbx, initialClusters);
  // The fallback is the mean of all features, which gives a single centroid, so every embedding
  // then ends up with label 0.
  if (centroids.empty()) centroids = OfflineClusterStage::computeFallbackCentroids(features);
  const auto clusterCount = static_cast<std::int64_t>(centroids.size());

  std::vector<std::int64_t> assignments;
  // Constrained assignment also receives the chunk index of each record, while the other path
  // picks the best centroid for each embedding on its own. It is skipped for an adjusted VBx
  // result and with fewer than two centroids, where there is no choice to make. Both paths label
  // all records, including those left out of training.
  if (config_.clustering.constrainedAssignment && !vbx.wasAdjusted && clusterCount >= 2) {
    assignments = ConstrainedClusterAssignment::assign(centroidScores(features, centroids), chunkIndices);
  } else {
    assignments = assignEmbeddings(features, centroids);
  }
  const auto grid =
      OfflineClusterStage::buildChunkAssignments(prepared.segmentation, records, assignments, clusterCount);
  // The widened copies are not needed past this point; a long recording's are tens of MB.
  features = {};
  rhoFeatures = {};
  trainingSubset = {};
  trainingRhoSubset = {};
  // Taken after assignment and grid building, so the clustering time covers everything from the
  // choice of training rows to here.
  const double clusteringSeconds = secondsSince(clusteringStarted);
  logger_.debug(OfflineClusterStage::clusteringSummary(clusteringSeconds, clusterCount, assignments));

  SpanEmbedder spanEmbedder;
  // Left empty unless zero-vote re-embedding is enabled. Both captures are shared pointers, so the
  // closure keeps the extractor and the audio alive without copying either.
  if (config_.zeroVoteReembed.enabled && clusterCount >= 1) {
    auto extractor = std::make_shared<const OfflineEmbeddingExtractor>(models.fbankModel, models.embeddingModel,
                                                                       plda, config_);
    auto source = prepared.audioSource;
    spanEmbedder = [extractor, source](double start, double end) -> std::optional<std::vector<float>> {
      // A span that cannot be embedded yields nullopt, so one failure does not abort the whole
      // reconstruction.
      try {
        return extractor->embedSpan(*source, start, end);
      } catch (const std::exception&) {
        return std::nullopt;
      }
    };
  }
  checkStop();
  const OfflineReconstruction reconstruction(config_, AppLogger("OfflineReconstruction"));
  auto segments = reconstruction.buildSegments(prepared.segmentation, grid, centroids, spanEmbedder);
  // Must run before segments is moved into the result at the end.
  auto database = OfflineReconstruction::buildSpeakerDatabase(segments);

  checkStop();
  // Uses the labels from assignment, not the finished segments. An export failure throws, so the
  // caller then gets the error instead of a result.
  if (const auto& path = config_.exportSettings.embeddingsPath) exportEmbeddings(records, assignments, *path);
  // Stays nullopt when the flag is off, which lets a caller tell "not requested" from an empty
  // list.
  std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
  if (config_.exposeChunkEmbeddings) {
    chunkEmbeddings = OfflineClusterStage::buildPublicChunkEmbeddings(records, assignments, logger_);
  }

  const double stageSeconds = secondsSince(started);
  // Whatever wall time the measured stages do not explain. Segmentation and extraction run side by
  // side, so their sum can exceed the wall time: 10 s of preparation and 2 s here, less 8, 9 and
  // 1, gives -6.
  double postProcessing = prepared.prepareWallSeconds + stageSeconds - prepared.segmentationSeconds -
                          prepared.embeddingExtractionSeconds - clusteringSeconds;
  // Turns such a negative remainder, or a NaN, into 0.
  if (!(postProcessing >= 0)) postProcessing = 0;
  const PipelineTimings timings(models.compilationDuration, prepared.audioLoadingSeconds,
                                prepared.segmentationSeconds, prepared.embeddingExtractionSeconds, clusteringSeconds,
                                postProcessing);
  return {std::move(segments), std::move(database), std::move(chunkEmbeddings), timings};
}

DiarizationResult OfflineDiarizerManager::process(std::vector<float> audio,
                                                  const OfflineProgressCallback& progressCallback,
                                                  std::stop_token stop) {
  // prepare() completes first and loads the models that cluster() requires. The token is copied
  // into both calls, so one request can stop either stage.
  return cluster(prepare(std::move(audio), progressCallback, stop), stop);
}

DiarizationResult OfflineDiarizerManager::process(std::shared_ptr<const AudioSampleSource> audioSource,
                                                  double audioLoadingSeconds,
                                                  const OfflineProgressCallback& progressCallback,
                                                  std::stop_token stop) {
  return cluster(prepare(std::move(audioSource), audioLoadingSeconds, progressCallback, stop), stop);
}

DiarizationResult OfflineDiarizerManager::process(const std::filesystem::path& file,
                                                  const OfflineProgressCallback& progressCallback,
                                                  std::stop_token stop) {
  // The file is read at the configured sample rate, which keeps the window and step lengths in
  // samples correct for it.
  auto loaded = AudioSourceFactory().makeDiskBackedSource(file, config_.segmentation.sampleRate, stop);
  auto source = std::make_shared<const DiskBackedAudioSampleSource>(std::move(loaded.source));
  try {
    // A copy of the shared pointer is passed on, so source remains usable here. Cleanup has to
    // wait until process() returns, because clustering may still read spans from the audio; the
    // catch block repeats it so that a failure or cancellation also releases the source.
    auto result = process(source, loaded.loadDuration, progressCallback, std::move(stop));
    source->cleanup();
    return result;
  } catch (...) {
    source->cleanup();
    throw;
  }
}

// Returns one row per embedding and one column per centroid, holding cosine similarities: both
// sides are scaled to unit length, so the dot product is the cosine. Centroids are normalised once
// up front instead of once per embedding.
std::vector<std::vector<double>> OfflineDiarizerManager::centroidScores(
    const std::vector<std::vector<double>>& embeddingFeatures, const std::vector<std::vector<double>>& centroids) {
  std::vector<std::vector<double>> normalized;
  normalized.reserve(centroids.size());
  for (const auto& centroid : centroids) normalized.push_back(unitLength(centroid));
  std::vector<std::vector<double>> scores;
  scores.reserve(embeddingFeatures.size());
  for (const auto& embedding : embeddingFeatures) {
    const auto unit = unitLength(embedding);
    std::vector<double> row;
    row.reserve(normalized.size());
    for (const auto& centroid : normalized) {
      double dot = 0;
      // Vectors that are empty or differ in length score 0 instead of reading past the shorter
      // one.
      if (!unit.empty() && unit.size() == centroid.size()) {
        for (std::size_t i = 0; i < unit.size(); ++i) dot += unit[i] * centroid[i];
      }
      row.push_back(dot);
    }
    scores.push_back(std::move(row));
  }
  return scores;
}

// Gives each embedding the index of its most similar centroid. Without centroids all labels are 0,
// so the result still has one entry per embedding.
std::vector<std::int64_t> OfflineDiarizerManager::assignEmbeddings(
    const std::vector<std::vector<double>>& embeddingFeatures, const std::vector<std::vector<double>>& centroids) {
  if (centroids.empty()) return std::vector<std::int64_t>(embeddingFeatures.size(), 0);
  std::vector<std::int64_t> labels;
  labels.reserve(embeddingFeatures.size());
  for (const auto& row : centroidScores(embeddingFeatures, centroids)) {
    double best = -std::numeric_limits<double>::infinity();
    std::int64_t bestIndex = 0;
    for (std::size_t k = 0; k < row.size(); ++k) {
      // The strict comparison lets the lower index win a tie: {0.2, 0.9, 0.9} gives 1. NaN scores
      // never compare greater, so a row made up of them keeps label 0.
      if (row[k] > best) {
        best = row[k];
        bestIndex = static_cast<std::int64_t>(k);
      }
    }
    labels.push_back(bestIndex);
  }
  return labels;
}

void OfflineDiarizerManager::exportEmbeddings(const std::vector<TimedEmbedding>& embeddings,
                                              const std::vector<std::int64_t>& assignments,
                                              const std::string& path) const {
  // The text is built in full before the file is opened, so a failure while building it leaves an
  // existing file at that path untouched.
  const std::string json = OfflineClusterStage::exportJSON(embeddings, assignments);
  // Binary mode writes the bytes as they are, without newline translation, and trunc replaces
  // earlier content.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) throw OfflineDiarizationError::exportFailed("cannot write " + path);
  file << json;
  // Closing flushes the buffer, so a late write error such as a full disk may show up only now;
  // the stream is therefore tested again afterwards.
  file.close();
  if (!file) throw OfflineDiarizationError::exportFailed("cannot write " + path);
  logger_.info("Exported " + std::to_string(embeddings.size()) + " embeddings to " + path);
}

}  // namespace vocastrand::diarization
