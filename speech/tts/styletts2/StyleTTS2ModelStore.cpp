/*
 * Loads and hands out the eight Core ML models of the synthesis stages, plus larger variants of
 * two of them for long inputs. loadIfNeeded() fetches the default set and records its folder;
 * bucketModel() later uses that folder to fetch a variant the first time a token count needs it,
 * and keeps it in a map. mutex_ guards the model fields, the maps and the folder, and loaded()
 * relies on its caller holding it.
 */
#include "speech/tts/styletts2/StyleTTS2ModelStore.hpp"

#include <chrono>
#include <cstdio>

#include "speech/catalog/SynthesisModelNames.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/MLModelConfigurationUtils.hpp"
#include "speech/tts/styletts2/StyleTTS2Constants.hpp"
#include "speech/tts/styletts2/StyleTTS2Error.hpp"
#include "speech/tts/styletts2/StyleTTS2ResourceDownloader.hpp"

namespace vocastrand::tts::styletts2 {

namespace {

namespace fs = std::filesystem;
namespace Names = catalog::ModelNames::StyleTTS2;
using Units = platform::ml::MLComputeUnits;

const AppLogger& logger() {
  // Built on first use; the language makes that first initialisation thread-safe.
  static const AppLogger instance("StyleTTS2ModelStore");
  return instance;
}

std::string bucketFile(std::string_view stem, int bucket) {
  // A stem of "x" and bucket 64 give x_t64.mlmodelc. bucketModel() looks for this name in the
  // repository folder after ensureBucket() has run.
  return std::string(stem) + "_t" + std::to_string(bucket) + ".mlmodelc";
}

}  // namespace

StyleTTS2ModelStore::StyleTTS2ModelStore(std::optional<fs::path> directory, ComputeUnits computeUnits)
    : directory_(std::move(directory)), computeUnits_(computeUnits) {}

Units StyleTTS2ModelStore::unitsIfAllowed(Units wanted) const {
  // Only a cpuOnly setting overrides the stage's preference; with another setting the stage gets
  // the units that the caller asks for.
  return computeUnits_ == Units::cpuOnly ? Units::cpuOnly : wanted;
}

StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::loadModel(const fs::path& repo, const std::string& fileName,
                                                             ComputeUnits units) const {
  const fs::path location = repo / fileName;
  // Tested first so that an absent file and one that fails to load give different errors.
  if (!fs::exists(location)) throw StyleTTS2Error::modelFileNotFound(fileName);
  ModelPtr model;
  try {
    model = platform::ml::MLModel::load(location, MLModelConfigurationUtils::defaultConfiguration(units));
  } catch (const std::exception& error) {
    throw StyleTTS2Error::corruptedModel(fileName, error.what());
  }
  logger().info("Loaded " + fileName);
  return model;
}

void StyleTTS2ModelStore::loadIfNeeded(std::stop_token stop) {
  // Held through download and loading, so accessors called meanwhile wait rather than see an empty
  // field.
  std::lock_guard lock(mutex_);
  if (textEncoderModel_) return;
  // Kept after loading because bucketModel() fetches its variants into the same folder and
  // repoDir() returns it.
  repoDirectory_ = StyleTTS2ResourceDownloader::ensureDefaultModels(directory_, {}, stop);
  const fs::path repo = *repoDirectory_;
  logger().info("Loading StyleTTS2 CoreML models from " + repo.string() + "\u2026");
  const auto started = std::chrono::steady_clock::now();
  struct Row {
    std::string_view file;
    ModelPtr* field;
    Units units;
  };
  // Each row ties a file to the member that receives it and to its compute units. Rows with a bare
  // cpuOnly stay on the CPU whatever the store's setting is. A new stage also needs an entry in
  // the list in unload(), or its model would stay loaded there.
  const Row rows[] = {
      {Names::textEncoderFile, &textEncoderModel_, Units::cpuOnly},
      {Names::bertFile, &bertModel_, unitsIfAllowed(Units::all)},
      {Names::refEncoderFile, &refEncoderModel_, unitsIfAllowed(Units::cpuAndGPU)},
      {Names::fusedDiffusionSamplerFile, &fusedDiffusionSamplerModel_, unitsIfAllowed(Units::all)},
      {Names::durationPredictorFile, &durationPredictorModel_, Units::cpuOnly},
      {Names::fusedF0nHarSourceFile, &fusedF0nHarSourceModel_, Units::cpuOnly},
      {Names::decoderPreFile, &decoderPreModel_, unitsIfAllowed(Units::cpuAndNeuralEngine)},
      {Names::decoderUpsampleFile, &decoderUpsampleModel_, Units::cpuOnly},
  };
  for (const Row& row : rows) *row.field = loadModel(repo, std::string(row.file), row.units);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f", elapsed.count());
  logger().info(std::string("StyleTTS2 default models loaded in ") + seconds + "s");
}

StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::loaded(const ModelPtr& model) const {
  if (!model) throw StyleTTS2Error::notInitialized();
  return model;
}

// The generated accessors read their field under the lock and throw notInitialized when it is
// empty. The pointer is returned by value, so the caller keeps no reference into the store after
// the lock is released.
#define STYLETTS2_ACCESSOR(name, field)                           \
  StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::name() const { \
    std::lock_guard lock(mutex_);                                 \
    return loaded(field);                                         \
  }
STYLETTS2_ACCESSOR(textEncoder, textEncoderModel_)
STYLETTS2_ACCESSOR(bert, bertModel_)
STYLETTS2_ACCESSOR(refEncoder, refEncoderModel_)
STYLETTS2_ACCESSOR(fusedDiffusionSampler, fusedDiffusionSamplerModel_)
STYLETTS2_ACCESSOR(durationPredictor, durationPredictorModel_)
STYLETTS2_ACCESSOR(fusedF0nHarSource, fusedF0nHarSourceModel_)
STYLETTS2_ACCESSOR(decoderPre, decoderPreModel_)
STYLETTS2_ACCESSOR(decoderUpsample, decoderUpsampleModel_)
#undef STYLETTS2_ACCESSOR

int StyleTTS2ModelStore::resolveBucket(long tokenCount) {
  // Takes the first size that fits, so the list must be in ascending order for this to be the
  // smallest. With sizes 32, 64 and 128, for instance, 40 tokens would get 64, and 129 would reach
  // the throw.
  for (const int bucket : StyleTTS2Constants::bucketTokenSizes) {
    if (bucket >= tokenCount) return bucket;
  }
  throw StyleTTS2Error::noBucketAvailable(tokenCount);
}

StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::bertModel(long tokenCount, std::stop_token stop) {
  return bucketModel(Stage::bert, tokenCount, stop);
}

StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::samplerModel(long tokenCount, std::stop_token stop) {
  return bucketModel(Stage::sampler, tokenCount, stop);
}

StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::bucketModel(Stage stage, long tokenCount, std::stop_token stop) {
  std::lock_guard lock(mutex_);
  // Short inputs use the default model, which must already be loaded; only counts above this limit
  // go on to the bucket path.
  if (tokenCount <= StyleTTS2Constants::defaultBertTokens) {
    return loaded(stage == Stage::bert ? bertModel_ : fusedDiffusionSamplerModel_);
  }
  // Counts are rounded up to a bucket before the lookup, so different lengths that fall into one
  // bucket share a model.
  const int bucket = resolveBucket(tokenCount);
  auto& cache = stage == Stage::bert ? bucketBertModels_ : bucketSamplerModels_;
  if (const auto found = cache.find(bucket); found != cache.end()) return found->second;
  if (!repoDirectory_) throw StyleTTS2Error::notInitialized();
  // The lock stays held during the download, which keeps two callers from fetching the same bucket
  // at once but also makes the other accessors wait.
  StyleTTS2ResourceDownloader::ensureBucket(bucket, *repoDirectory_, stop);
  const std::string file = bucketFile(stage == Stage::bert ? Names::bert : Names::fusedDiffusionSampler, bucket);
  ModelPtr model = loadModel(*repoDirectory_, file, unitsIfAllowed(Units::all));
  // Stored only after a successful load, so a failure leaves no entry and the next request tries
  // again.
  cache[bucket] = model;
  return model;
}

fs::path StyleTTS2ModelStore::repoDir() const {
  std::lock_guard lock(mutex_);
  if (!repoDirectory_) throw StyleTTS2Error::notInitialized();
  return *repoDirectory_;
}

void StyleTTS2ModelStore::unload() {
  std::lock_guard lock(mutex_);
  for (ModelPtr* field : {&textEncoderModel_, &bertModel_, &refEncoderModel_, &fusedDiffusionSamplerModel_,
                          &durationPredictorModel_, &fusedF0nHarSourceModel_, &decoderPreModel_, &decoderUpsampleModel_}) {
    field->reset();
  }
  // The bucket maps are emptied too, but repoDirectory_ stays, so repoDir() still answers after an
  // unload.
  bucketBertModels_.clear();
  bucketSamplerModels_.clear();
}

std::vector<int> StyleTTS2ModelStore::loadedBertBuckets() const {
  std::lock_guard lock(mutex_);
  std::vector<int> buckets;
  // Lists the variants loaded on demand so far, not the sizes on offer; the default model is not
  // counted.
  for (const auto& [bucket, model] : bucketBertModels_) buckets.push_back(bucket);
  return buckets;
}

std::vector<int> StyleTTS2ModelStore::loadedSamplerBuckets() const {
  std::lock_guard lock(mutex_);
  std::vector<int> buckets;
  // Kept apart from the BERT list, because each stage fills its own map on request and the two can
  // differ.
  for (const auto& [bucket, model] : bucketSamplerModels_) buckets.push_back(bucket);
  return buckets;
}

}  // namespace vocastrand::tts::styletts2
