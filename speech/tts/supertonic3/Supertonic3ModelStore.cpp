/*
 * Fetches the model files, opens them and hands out shared model pointers. loadIfNeeded() obtains
 * the repository folder, then loads the configuration and the shared models through a recovery
 * wrapper that can delete, download and retry. Bucketed estimators are left out of that pass and
 * are opened by vectorEstimator() when a latent length first calls for one. One non-recursive
 * mutex guards all the mutable state, so the public members lock it and the private helpers rely
 * on the caller holding it or touch constant members only.
 */
#include "speech/tts/supertonic3/Supertonic3ModelStore.hpp"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "speech/catalog/ModelNames.hpp"
#include "speech/catalog/Repo.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/ErrorText.hpp"
#include "speech/foundation/MLModelConfigurationUtils.hpp"
#include "speech/models/FileSystem.hpp"
#include "speech/models/HFClient.hpp"
#include "speech/models/LoadRecovery.hpp"
#include "speech/models/ModelCache.hpp"
#include "speech/models/ModelLoading.hpp"
#include "speech/tts/supertonic3/Supertonic3Error.hpp"
#include "speech/tts/supertonic3/Supertonic3ResourceDownloader.hpp"

namespace vocastrand::tts::supertonic3 {

namespace {

namespace fs = std::filesystem;
namespace Names = catalog::ModelNames::Supertonic3;
using platform::ml::MLComputeUnits;

const AppLogger& logger() {
  static const AppLogger instance("Supertonic3ModelStore");
  return instance;
}

// Two decimals for the log, so 3.14159 becomes "3.14"; snprintf cuts off anything beyond the
// buffer and still terminates it.
std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// The fp16 variant has no quantization to name, so it passes no precision to the file name lookup;
// the other kinds pass their quantization's raw value.
std::optional<std::string_view> precisionOf(const Supertonic3VectorEstimator& option) {
  if (option.kind == Supertonic3VectorEstimator::Kind::fp16Dynamic) return std::nullopt;
  return catalog::rawValue(option.quantization);
}

}  // namespace

Supertonic3ModelStore::Supertonic3ModelStore(std::optional<fs::path> directory, ComputeUnits computeUnits,
                                             Supertonic3VectorEstimator vectorEstimator)
    : directory_(std::move(directory)), computeUnits_(computeUnits), veOption_(vectorEstimator) {}

// Takes no lock, because the recovery callbacks call it while the mutex is already held and
// locking again would deadlock.
fs::path Supertonic3ModelStore::ensureFiles(std::stop_token stop) const {
  return Supertonic3ResourceDownloader::ensureModels(directory_, veOption_.downloadVariant(), {}, stop);
}

// Choosing CPU only overrides the variant's preferred hardware. For example, a store set to all
// units runs the dynamic estimator on CPU and GPU, while one set to CPU only keeps it on the CPU.
MLComputeUnits Supertonic3ModelStore::estimatorUnits() const {
  switch (veOption_.kind) {
    case Supertonic3VectorEstimator::Kind::dynamic:
      return computeUnits_ == MLComputeUnits::cpuOnly ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndGPU;
    case Supertonic3VectorEstimator::Kind::aneBucketed:
      return computeUnits_ == MLComputeUnits::cpuOnly ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine;
    case Supertonic3VectorEstimator::Kind::fp16Dynamic: return computeUnits_;
  }
  return computeUnits_;
}

void Supertonic3ModelStore::loadIfNeeded(std::stop_token stop) {
  std::lock_guard lock(mutex_);
  // The text encoder stands for the whole set: unload() clears it, which is what lets a later call
  // load again.
  if (textEncoderModel_) return;
  const fs::path repo = ensureFiles(stop);
  // Recorded before the models are opened and not cleared by unload(), so repoDir() can answer
  // independently of the loaded models.
  repoDirectory_ = repo;
  const auto required = Names::requiredFiles(veOption_.downloadVariant());
  // The callbacks are, in order, the offline test, the deletion of the damaged copy, the new
  // download and the size diagnosis. The retry opens the same path as the first attempt, since the
  // path returned by the repeated download is not used.
  const models::LoadRecovery recovery{
      logger(),
      [] { return models::ModelHub::offlineMode(); },
      [repo] { models::ModelCache::purgeCorruptedCache(repo); },
      [this, stop] { ensureFiles(stop); },
      [repo, required] {
        models::ModelHub::logLoadFailureSizeDiagnosis(catalog::Repo::supertonic3, repo.parent_path(), required);
      },
  };
  recovery([&] { loadFromFolder(repo); });
}

void Supertonic3ModelStore::loadFromFolder(const fs::path& repo) {
  const fs::path configFile = repo / Names::configFile;
  if (fs::exists(configFile)) {
    try {
      // A decode error is thrown before the assignment, so config_ keeps its previous value; a
      // missing file leaves it unchanged as well, without a warning.
      config_ = Supertonic3Config::decode(models::readWholeFile(configFile));
    } catch (const std::exception& error) {
      logger().warning("Failed to decode tts.json (" + textFormOf(error) + "); using compile-time defaults");
    }
  }
  logger().info("Loading Supertonic-3 CoreML models from " + repo.string() + "\u2026");
  const auto started = std::chrono::steady_clock::now();
  textEncoderModel_ = loadModel(repo, std::string(Names::textEncoderFile), computeUnits_);
  durationPredictorModel_ = loadModel(repo, std::string(Names::durationPredictorFile), computeUnits_);
  vocoderModel_ = loadModel(repo, std::string(Names::vocoderFile), computeUnits_);
  // A bucketed estimator cannot be chosen here because the latent length is not yet known;
  // vectorEstimator() loads it on demand.
  if (veOption_.kind != Supertonic3VectorEstimator::Kind::aneBucketed) {
    vectorEstimatorModel_ = loadModel(repo, Names::vectorEstimatorFile(precisionOf(veOption_), std::nullopt),
                                      estimatorUnits());
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  logger().info("Supertonic-3 models loaded in " + seconds(elapsed.count()) + "s");
}

Supertonic3ModelStore::ModelPtr Supertonic3ModelStore::loadModel(const fs::path& repo, const std::string& fileName,
                                                                 ComputeUnits units) const {
  const fs::path location = repo / fileName;
  // Checked separately so that an absent file is reported as modelFileNotFound, while a file that
  // exists but does not open becomes corruptedModel.
  if (!fs::exists(location)) throw Supertonic3Error::modelFileNotFound(fileName);
  ModelPtr model;
  try {
    model = platform::ml::MLModel::load(location, MLModelConfigurationUtils::defaultConfiguration(units));
  } catch (const std::exception& error) {
    throw Supertonic3Error::corruptedModel(fileName, textFormOf(error));
  }
  logger().info("Loaded " + fileName);
  return model;
}

// Must be called with the mutex held, as it reads a model member by reference. The returned
// pointer shares ownership, so a caller already holding a model keeps it through unload().
Supertonic3ModelStore::ModelPtr Supertonic3ModelStore::loaded(const ModelPtr& model) const {
  if (!model) throw Supertonic3Error::notInitialized();
  return model;
}

Supertonic3ModelStore::ModelPtr Supertonic3ModelStore::textEncoder() const {
  std::lock_guard lock(mutex_);
  return loaded(textEncoderModel_);
}

Supertonic3ModelStore::ModelPtr Supertonic3ModelStore::durationPredictor() const {
  std::lock_guard lock(mutex_);
  return loaded(durationPredictorModel_);
}

Supertonic3ModelStore::ModelPtr Supertonic3ModelStore::vocoder() const {
  std::lock_guard lock(mutex_);
  return loaded(vocoderModel_);
}

Supertonic3ModelStore::EstimatorChoice Supertonic3ModelStore::vectorEstimator(std::int64_t latentLength,
                                                                             std::stop_token stop) {
  std::lock_guard lock(mutex_);
  if (veOption_.kind != Supertonic3VectorEstimator::Kind::aneBucketed) {
    return {loaded(vectorEstimatorModel_), latentLength};
  }
  std::optional<std::int64_t> bucket;
  // Takes the first bucket that is long enough, which is the smallest as long as the list ascends:
  // length 128 fits bucket 128, 130 goes to 256, and 513 finds none and throws below. The caller
  // must pad its latent to the returned length.
  for (const int candidate : Names::aneBuckets) {
    if (candidate >= latentLength) {
      bucket = candidate;
      break;
    }
  }
  if (!bucket) {
    throw Supertonic3Error::inferenceFailed(
        "vector_estimator", "latent length " + std::to_string(latentLength) + " exceeds largest ANE bucket " +
                                std::to_string(Names::aneBuckets.back()) + "; use a dynamic VectorEstimator");
  }
  if (const auto found = bucketModels_.find(*bucket); found != bucketModels_.end()) return {found->second, *bucket};
  // The folder outlives unload(), so it alone does not prove the store is loaded. Testing the text
  // encoder too stops a synthesis that is still running from loading a bucket back into an
  // unloaded store.
  if (!repoDirectory_ || !textEncoderModel_) throw Supertonic3Error::notInitialized();
  const fs::path repo = *repoDirectory_;
  const std::string fileName = Names::vectorEstimatorFile(precisionOf(veOption_), static_cast<int>(*bucket));
  // A damaged bucket model: its folder is deleted and downloaded again, and loaded once more.
  const models::LoadRecovery recovery{
      logger(),
      [] { return models::ModelHub::offlineMode(); },
      [location = repo / fileName] {
        // The error_code overload keeps a failed deletion from throwing, so recovery goes on to
        // the download step.
        std::error_code ignored;
        fs::remove_all(location, ignored);
      },
      [this, stop] { ensureFiles(stop); },
      nullptr,
  };
  ModelPtr model = recovery([&] { return loadModel(repo, fileName, estimatorUnits()); });
  // Stored only after a successful load, so a failed bucket is tried afresh on the next request.
  bucketModels_[*bucket] = model;
  return {model, *bucket};
}

fs::path Supertonic3ModelStore::repoDir() const {
  std::lock_guard lock(mutex_);
  if (!repoDirectory_) throw Supertonic3Error::notInitialized();
  return *repoDirectory_;
}

// Takes no lock itself, because repoDir() does and the mutex cannot be taken twice by one thread.
fs::path Supertonic3ModelStore::unicodeIndexerURL() const { return repoDir() / Names::unicodeIndexerFile; }

Supertonic3Config Supertonic3ModelStore::config() const {
  std::lock_guard lock(mutex_);
  return config_;
}

void Supertonic3ModelStore::unload() {
  std::lock_guard lock(mutex_);
  textEncoderModel_.reset();
  durationPredictorModel_.reset();
  vocoderModel_.reset();
  vectorEstimatorModel_.reset();
  bucketModels_.clear();
}

std::vector<std::int64_t> Supertonic3ModelStore::loadedBuckets() const {
  std::lock_guard lock(mutex_);
  std::vector<std::int64_t> buckets;
  // The map is ordered by key, which gives the ascending order.
  for (const auto& [bucket, model] : bucketModels_) buckets.push_back(bucket);
  return buckets;
}

}  // namespace vocastrand::tts::supertonic3
