/*
 * Loads a speaker model with its two input arrays, then turns a recording into one
 * speaker-probability table and a timeline. A model must be installed by one of the initialize
 * calls before samples can be processed. Samples are resampled if needed and converted to mel
 * frames, and slices of those frames go one by one through runOffline. Each slice's speaker
 * columns are reordered to match the table built so far and then merged into it, so windows must
 * run in time order. The input arrays are overwritten for each window, which is why one mutex
 * covers a whole run and also the replacement of the models.
 */
#include "speech/diarization/OfflineSortformerDiarizer.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/core/DomainError.hpp"
#include "speech/catalog/DiarizationModelNames.hpp"
#include "speech/catalog/Repo.hpp"
#include "speech/diarization/OfflineModelArrays.hpp"
#include "speech/diarization/SortformerError.hpp"
#include "speech/diarization/SortformerFeatureLoader.hpp"
#include "speech/diarization/SortformerSpeakerStitcher.hpp"
#include "speech/foundation/AudioConverter.hpp"
#include "speech/foundation/MLModelConfigurationUtils.hpp"
#include "speech/foundation/NumberText.hpp"
#include "speech/models/ModelLoading.hpp"

namespace vocastrand::diarization {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLMultiArrayDataType;

namespace {

// A function-local static is built on first use, with thread-safe initialization, and serves the
// static loaders, which have no diarizer instance whose logger they could use.
const AppLogger& modelsLogger() {
  static const AppLogger instance("OfflineSortformerModels");
  return instance;
}

// The steady clock keeps durations correct when the system time is changed during a load.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// ---- Models -----------------------------------------------------------------------------------

OfflineSortformerModels::OfflineSortformerModels(const OfflineSortformerConfig& config,
                                                 std::shared_ptr<platform::ml::MLModel> main,
                                                 double compilationDuration)
    : mainModel(std::move(main)),
      compilationDuration(compilationDuration),
      config(config),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()) {
  // Both arrays are allocated once, at full window size, and refilled by every runOffline call.
  // Copies of this struct share them through the shared pointers, so two copies must not run at
  // the same time either.
  melArray = memoryOptimizer->createAlignedArray({1, config.melFeatures, config.windowMelFrames()},
                                                 MLMultiArrayDataType::float32);
  melLengthArray = memoryOptimizer->createAlignedArray({1}, MLMultiArrayDataType::int32);
}

OfflineSortformerModels OfflineSortformerModels::load(const OfflineSortformerConfig& config, const fs::path& modelPath,
                                                      MLComputeUnits computeUnits) {
  // Timing starts before compilation, so the stored duration covers compiling and loading
  // together, or loading alone for a path that already ends in .mlmodelc.
  const auto start = std::chrono::steady_clock::now();
  const fs::path compiled =
      modelPath.extension() == ".mlmodelc" ? modelPath : platform::ml::MLModel::compileModel(modelPath);
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = computeUnits;
  auto model = platform::ml::MLModel::load(compiled, configuration);
  const double elapsed = secondsSince(start);
  modelsLogger().info("Loaded offline Sortformer model in " + fixedDecimals(elapsed, 2) + "s (computeUnits=" +
                      std::to_string(static_cast<int>(computeUnits)) + ")");
  return OfflineSortformerModels(config, std::move(model), elapsed);
}

OfflineSortformerModels OfflineSortformerModels::loadFromHuggingFace(const OfflineSortformerConfig& config,
                                                                     const std::optional<fs::path>& cacheDirectory,
                                                                     MLComputeUnits computeUnits,
                                                                     const models::ProgressHandler& progressHandler,
                                                                     std::stop_token stop) {
  // The clock also covers the hub call, so compilationDuration includes any download time here.
  const auto start = std::chrono::steady_clock::now();
  const fs::path directory = cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
  const std::string name = catalog::ModelNames::Sortformer::offlineBundle(config.precision);
  modelsLogger().info("Downloading offline Sortformer model: " + name + "...");
  const auto loaded = models::ModelHub::loadModels(catalog::Repo::sortformer, {name}, directory, computeUnits, name,
                                                   models::DownloadConfig::defaultConfig(), progressHandler, stop);
  const auto found = loaded.find(name);
  // A null entry counts as a failure just like an absent one, so the constructor below never
  // receives an empty model pointer.
  if (found == loaded.end() || !found->second) {
    throw SortformerError::modelLoadFailed("Failed to load offline Sortformer model from HuggingFace");
  }
  const double elapsed = secondsSince(start);
  modelsLogger().info("Offline Sortformer model loaded from HuggingFace in " + fixedDecimals(elapsed, 2) + "s");
  return OfflineSortformerModels(config, found->second, elapsed);
}

// Although const, this writes to the shared input arrays, so callers must serialize it. The span
// must hold at least min(window, validMelFrames) * bands values, as no length check is made here.
std::vector<float> OfflineSortformerModels::runOffline(std::span<const float> melTimeMajor,
                                                       std::int64_t validMelFrames) const {
  const std::int64_t window = config.windowMelFrames();
  const std::int64_t bands = config.melFeatures;
  const std::int64_t valid = std::min(window, validMelFrames);
  // Band-major through the array's strides (its rows may be padded).
  std::vector<float> bandMajor(static_cast<std::size_t>(bands * window), 0.0F);
  for (std::int64_t t = 0; t < valid; ++t) {
    for (std::int64_t b = 0; b < bands; ++b) {
      // Transposes from frame-by-frame to band-by-band order. With 128 bands and a window of 3072,
      // frame 2 of band 5 is read from 2 * 128 + 5 = 261 and stored at 5 * 3072 + 2 = 15362.
      // Frames past the valid count keep their zeros.
      bandMajor[static_cast<std::size_t>(b * window + t)] = melTimeMajor[static_cast<std::size_t>(t * bands + b)];
    }
  }
  // Clears what the previous window left in the reused array before the new values go in.
  std::memset(melArray->dataPointer(), 0, melArray->byteLength());
  copyLeading(*melArray, bandMajor);
  // The array always has the full window size, so this length is what tells the model where real
  // frames end and zero filling begins.
  melLengthArray->setValue(0, static_cast<double>(valid));
  const platform::ml::MLDictionaryFeatureProvider input({{"mel", melArray}, {"mel_length", melLengthArray}});
  const auto out = mainModel->prediction(input);
  const auto value = out.featureValue("speaker_preds");
  if (!value || value->type() != platform::ml::MLFeatureType::multiArray || !value->multiArrayValue()) {
    throw SortformerError::inferenceFailed("Missing speaker_preds");
  }
  return floatValues(value->multiArrayValue());
}

// ---- Diarizer ---------------------------------------------------------------------------------

OfflineSortformerDiarizer::OfflineSortformerDiarizer(OfflineSortformerConfig config,
                                                     std::optional<DiarizerTimelineConfig> timelineConfig)
    : logger_("OfflineSortformerDiarizer"),
      config_(config),
      timelineConfig_(timelineConfig ? *timelineConfig
                                     : DiarizerTimelineConfig::defaultConfig(config.numSpeakers,
                                                                             config.frameDurationSeconds())),
      melSpectrogram_(sortformerMelSpectrogram()) {}

void OfflineSortformerDiarizer::initialize(const fs::path& modelPath, MLComputeUnits computeUnits) {
  // Loading finishes before the lock is taken in the overload below. If it throws, the models
  // already installed stay in use.
  auto models = OfflineSortformerModels::load(config_, modelPath, computeUnits);
  initialize(std::move(models));
}

void OfflineSortformerDiarizer::initializeFromHuggingFace(MLComputeUnits computeUnits,
                                                          const models::ProgressHandler& progressHandler,
                                                          std::stop_token stop) {
  auto models = OfflineSortformerModels::loadFromHuggingFace(config_, std::nullopt, computeUnits, progressHandler, stop);
  initialize(std::move(models));
}

void OfflineSortformerDiarizer::initialize(OfflineSortformerModels models) {
  // Waits for a running processComplete, so the models are never replaced between two windows of
  // one recording.
  std::lock_guard guard(lock_);
  models_ = std::move(models);
}

// Shares the lock with processComplete, so a call made during a run blocks until that run ends.
bool OfflineSortformerDiarizer::isAvailable() const {
  std::lock_guard guard(lock_);
  return models_.has_value();
}

std::shared_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processComplete(const fs::path& audioFile,
                                                                             std::stop_token stop) {
  // Decoding and resampling happen without the lock. The mutex is not recursive, so this overload
  // must not hold it when it calls the next one. The audio already has the configured rate, hence
  // no source rate is passed on.
  const auto audio = AudioConverter(static_cast<double>(config_.sampleRate)).resampleAudioFile(audioFile, stop);
  return processComplete(audio, std::nullopt, stop);
}

std::shared_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processComplete(std::span<const float> samples,
                                                                             std::optional<double> sourceSampleRate,
                                                                             std::stop_token stop) {
  std::lock_guard guard(lock_);
  if (!models_) throw SortformerError::notInitialized();
  // Declared outside the branch because `samples` may be pointed at this buffer and must stay
  // valid until the mel computation.
  std::vector<float> resampled;
  if (sourceSampleRate && *sourceSampleRate != static_cast<double>(config_.sampleRate)) {
    resampled = AudioConverter(static_cast<double>(config_.sampleRate)).resample(samples, *sourceSampleRate);
    samples = resampled;
  }
  if (samples.empty()) return std::make_shared<DiarizerTimeline>(timelineConfig_);
  const auto mel = melSpectrogram_->computeFlatTransposed(samples, 0.0F, AudioMelSpectrogram::PaddingMode::center);
  const std::int64_t frames = mel.melLength;
  if (frames < 1) return std::make_shared<DiarizerTimeline>(timelineConfig_);

  const std::int64_t sub = config_.subsamplingFactor;
  const std::int64_t n = config_.numSpeakers;
  const std::int64_t bands = config_.melFeatures;
  const std::int64_t windowOut = config_.windowOutputFrames;
  const std::int64_t windowMel = config_.windowMelFrames();
  // Clamping to 0..windowOut - 1 keeps the hop at 1 or more, so the loop always advances. With 384
  // output frames and an overlap of 100, the hop is 284 output frames, or 2272 mel frames.
  const std::int64_t overlap = std::max<std::int64_t>(0, std::min(windowOut - 1, config_.overlapOutputFrames));
  const std::int64_t hop = windowOut - overlap;
  // Rounds up so that a partial group of mel frames still gets an output frame: 5000 mel frames
  // give 625, and 5001 give 626.
  const std::int64_t totalOut = (frames + sub - 1) / sub;
  std::vector<float> assembled(static_cast<std::size_t>(totalOut * n), 0.0F);
  std::vector<bool> written(static_cast<std::size_t>(totalOut), false);

  std::int64_t start = 0;
  std::int64_t windows = 0;
  while (true) {
    platform::throwIfCancelled(stop.stop_requested());
    // For 5000 mel frames, the first window takes 3072 and fills output frames 0 to 383. The
    // second starts at 2272, takes the remaining 2728 and yields 341 frames, filling 284 to 624.
    const std::int64_t valid = std::min(frames - start, windowMel);
    const auto preds = models_->runOffline(
        std::span<const float>(mel.mel.data() + start * bands, static_cast<std::size_t>(valid * bands)), valid);
    const std::int64_t validOut = std::min((valid + sub - 1) / sub, windowOut);
    // The division is exact, because start only grows by multiples of sub. Window frames and table
    // rows therefore line up.
    const std::int64_t first = start / sub;
    std::vector<std::int64_t> mapping(static_cast<std::size_t>(n));
    // Column s of the window goes to column mapping[s] of the table. The first window keeps this
    // identity mapping and so fixes the speaker order for the whole recording.
    for (std::int64_t s = 0; s < n; ++s) mapping[static_cast<std::size_t>(s)] = s;
    if (windows > 0 && overlap >= 1) {
      // Limits the comparison to frames that exist in the table, in this window and in the
      // overlap. In the 5000-frame example this is min(341, 341, 100) = 100.
      const std::int64_t shared = std::min({totalOut - first, validOut, overlap});
      if (shared >= 1) {
        mapping = SortformerSpeakerStitcher::alignment(
            std::span<const float>(assembled.data() + first * n, static_cast<std::size_t>(shared * n)), preds, shared,
            n);
      }
    }
    // A longer output is accepted and its surplus ignored, since a short last window needs only
    // the frames backed by real audio.
    if (static_cast<std::int64_t>(preds.size()) < validOut * n) {
      throw SortformerError::inferenceFailed("speaker_preds holds " + std::to_string(preds.size()) +
                                             " values where " + std::to_string(validOut * n) + " are needed");
    }
    for (std::int64_t i = 0; i < validOut && first + i < totalOut; ++i) {
      const auto frame = static_cast<std::size_t>(first + i);
      for (std::int64_t s = 0; s < n; ++s) {
        float& target = assembled[frame * static_cast<std::size_t>(n) + static_cast<std::size_t>(mapping[static_cast<std::size_t>(s)])];
        const float value = preds[static_cast<std::size_t>(i * n + s)];
        // The first value is stored as it is, because averaging it with the initial zero would
        // halve it. A later one is averaged in: 0.8 followed by 0.4 gives 0.6.
        target = written[frame] ? (target + value) * 0.5F : value;
      }
      // Set only after all speakers of the frame are done. Setting it inside the inner loop would
      // make the remaining speakers average with zeros.
      written[frame] = true;
    }
    windows += 1;
    // A window that was not full has reached the end of the recording, so another would only
    // repeat its tail.
    if (frames - start < windowMel) break;
    start += hop * sub;
    // Keeps the next window from starting with no mel frames, which would make its valid count
    // zero or negative.
    if (start >= frames) break;
  }
  logger_.info("Offline diarization: " + std::to_string(windows) + " window(s), " + std::to_string(totalOut) +
               " frames");
  return DiarizerTimeline::withPredictions(std::move(assembled), {}, timelineConfig_, true);
}

}  // namespace vocastrand::diarization
