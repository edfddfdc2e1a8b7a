/*
 * Fetches the model files of one variant, loads the encoder up front and each synthesizer bucket
 * when it is first asked for. loadIfNeeded() has to come first, as it sets both the encoder and
 * the folder that buckets are loaded from. One mutex guards the folder, the encoder and the bucket
 * cache. It stays held during a load, so callers who want the same bucket at once share a single
 * load.
 */
#include "speech/tts/brevant/BrevantModelStore.hpp"

#include <vector>

#include "speech/catalog/SynthesisModelNames.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/tts/brevant/BrevantError.hpp"
#include "speech/tts/common/EngineModelFolder.hpp"

namespace vocastrand::tts::brevant {

namespace {

namespace fs = std::filesystem;
namespace Names = catalog::ModelNames::Brevant;

// A function-local static is built at first use, so it does not depend on the start-up order of
// other static objects.
const AppLogger& storeLogger() {
  static const AppLogger instance("BrevantModelStore");
  return instance;
}

const AppLogger& downloaderLogger() {
  static const AppLogger instance("BrevantResourceDownloader");
  return instance;
}

catalog::Repo::Value repoOf(BrevantVariant variant) {
  return variant == BrevantVariant::micro ? catalog::Repo::brevantMicro : catalog::Repo::brevantNano;
}

}  // namespace

fs::path BrevantResourceDownloader::ensureModels(BrevantVariant variant, const std::optional<fs::path>& directory,
                                                 const models::ProgressHandler& progressHandler, std::stop_token stop) {
  const std::string name(rawValue(variant));
  // The two logging callbacks capture `name` by reference, so they must not be kept beyond this
  // call.
  return ensureEngineRepository(
      {.repo = repoOf(variant),
       .directory = directory,
       .requiredFiles = Names::requiredModels(),
       .onFound =
           [&](const fs::path& folder) {
             downloaderLogger().info("Brevant " + name + " models found in cache at " + folder.string());
           },
       .onDownload =
           [&] { downloaderLogger().info("Downloading Brevant " + name + " CoreML models from HuggingFace\u2026"); },
       .downloadFailed = [](const std::string& text) { return std::make_exception_ptr(BrevantError::downloadFailed(text)); }},
      progressHandler, stop);
}

BrevantModelStore::BrevantModelStore(BrevantVariant variant, std::optional<fs::path> directory,
                                     ComputeUnits computeUnits)
    : variant_(variant), directory_(std::move(directory)), computeUnits_(computeUnits) {}

void BrevantModelStore::loadIfNeeded(std::stop_token stop) {
  std::lock_guard lock(mutex_);
  // The encoder stands for the whole load. It is assigned after the folder, so a failed load
  // leaves it null and the next call tries again.
  if (encoderModel_) return;
  const fs::path folder = BrevantResourceDownloader::ensureModels(variant_, directory_, {}, stop);
  repoDirectory_ = folder;
  encoderModel_ = loadEngineModel<BrevantError>(folder, std::string(Names::encoderFile), computeUnits_);
  storeLogger().info("Brevant " + std::string(rawValue(variant_)) + " encoder loaded from " + folder.string());
}

BrevantModelStore::ModelPtr BrevantModelStore::encoder() const {
  std::lock_guard lock(mutex_);
  if (!encoderModel_) throw BrevantError::notInitialized();
  return encoderModel_;
}

// The buckets ascend, so the first that fits is the smallest. 300 frames give 384, 1024 give 1024,
// 1025 jump to 2048, and 2049 throw.
int BrevantModelStore::bucketFor(long long frames) {
  for (const int bucket : BrevantConstants::frameBuckets) {
    if (bucket >= frames) return bucket;
  }
  throw BrevantError::durationOverflow(frames, BrevantConstants::maxFrames);
}

BrevantModelStore::Synthesizer BrevantModelStore::synthesizer(long long frames) {
  // Chosen before the lock is taken, so a request that is too long fails without waiting for
  // another caller's load.
  const int bucket = bucketFor(frames);
  std::lock_guard lock(mutex_);
  if (const auto found = bucketModels_.find(bucket); found != bucketModels_.end()) return {found->second, bucket};
  if (!repoDirectory_) throw BrevantError::notInitialized();
  ModelPtr model = loadEngineModel<BrevantError>(*repoDirectory_, Names::synthesizerFile(bucket), computeUnits_);
  // Stored only after the load has succeeded, so an error leaves no empty entry in the cache.
  bucketModels_[bucket] = model;
  storeLogger().info("Brevant " + std::string(rawValue(variant_)) + " synthesizer bucket f" + std::to_string(bucket) +
                     " loaded");
  return {model, bucket};
}

// The folder is kept, so synthesizer() can load buckets again afterwards, while encoder() throws
// until loadIfNeeded() has run once more.
void BrevantModelStore::unload() {
  std::lock_guard lock(mutex_);
  encoderModel_.reset();
  bucketModels_.clear();
}

// The result is a copy made under the lock; another thread may load or unload buckets as soon as
// it returns.
std::vector<int> BrevantModelStore::loadedBuckets() const {
  std::lock_guard lock(mutex_);
  std::vector<int> buckets;
  for (const auto& entry : bucketModels_) buckets.push_back(entry.first);
  return buckets;
}

}  // namespace vocastrand::tts::brevant
