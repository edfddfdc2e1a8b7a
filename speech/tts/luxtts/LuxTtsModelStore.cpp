/*
 * Holds the LuxTTS Core ML models and token table behind one mutex and hands them out as shared
 * pointers. loadIfNeeded must succeed first: it has the downloader make the files present, records
 * the repository folder, then loads the encoder, the decoder and the tokenizer. The plain getters
 * only return what is loaded or throw notInitialized, while vocoder() loads on demand from the
 * recorded folder. Model loads go through loadModel, which turns failures into LuxTtsError values
 * carrying the file name.
 */
#include "speech/tts/luxtts/LuxTtsModelStore.hpp"

#include <chrono>
#include <cstdio>

#include "speech/catalog/SynthesisModelNames.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/ErrorText.hpp"
#include "speech/foundation/MLModelConfigurationUtils.hpp"
#include "speech/tts/luxtts/LuxTtsError.hpp"
#include "speech/tts/luxtts/LuxTtsResourceDownloader.hpp"

namespace vocastrand::luxtts {

namespace {

namespace fs = std::filesystem;
namespace Names = catalog::ModelNames::LuxTts;
using Units = platform::ml::MLComputeUnits;

const AppLogger& logger() {
  static const AppLogger instance("LuxTtsModelStore");
  return instance;
}

}  // namespace

LuxTtsModelStore::LuxTtsModelStore(std::optional<fs::path> directory, std::string variant,
                                   std::optional<ComputeUnits> computeUnitsOverride)
    : directory_(std::move(directory)), computeUnitsOverride_(computeUnitsOverride), variant_(std::move(variant)) {}

LuxTtsModelStore::ModelPtr LuxTtsModelStore::loadModel(const fs::path& repo, const std::string& fileName,
                                                       ComputeUnits units) const {
  const fs::path location = repo / fileName;
  // Testing for the file first lets a missing model be reported as modelFileNotFound; whatever
  // then fails inside load becomes corruptedModel.
  if (!fs::exists(location)) throw LuxTtsError::modelFileNotFound(fileName);
  ModelPtr model;
  try {
    model = platform::ml::MLModel::load(location, MLModelConfigurationUtils::defaultConfiguration(units));
  } catch (const std::exception&) {
    throw LuxTtsError::corruptedModel(fileName, currentErrorText());
  }
  logger().info("Loaded " + fileName);
  return model;
}

void LuxTtsModelStore::loadIfNeeded(const models::ProgressHandler& progressHandler, std::stop_token stop) {
  // The lock is held through download and load, so a second caller waits here and then leaves at
  // the next check instead of loading everything twice. The getters wait as well.
  std::lock_guard lock(mutex_);
  if (textEncoderModel_) return;
  repoDirectory_ = LuxTtsResourceDownloader::ensureModels(directory_, variant_, progressHandler, stop);
  const fs::path repo = *repoDirectory_;
  logger().info("Loading LuxTTS CoreML models (" + variant_ + "/) from " + repo.string() + "\u2026");
  const auto started = std::chrono::steady_clock::now();
  // An explicit override wins over the variant's choice. The vocoders take no part in this choice:
  // without an override they use cpuAndGPU even for the "ane" variant.
  const Units units = computeUnitsOverride_.value_or(variant_ == Names::aneVariant ? Units::cpuAndNeuralEngine
                                                                                    : Units::cpuAndGPU);
  textEncoderModel_ = loadModel(repo, Names::textEncoderFile(variant_), units);
  fmDecoderModel_ = loadModel(repo, Names::fmDecoderFile(variant_), units);
  loadedTokenizer_ = std::make_shared<const LuxTtsTokenizer>(repo / Names::tokensFile);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f", elapsed.count());
  logger().info(std::string("LuxTTS models loaded in ") + seconds + "s");
}

LuxTtsModelStore::ModelPtr LuxTtsModelStore::textEncoder() const {
  std::lock_guard lock(mutex_);
  if (!textEncoderModel_) throw LuxTtsError::notInitialized();
  return textEncoderModel_;
}

LuxTtsModelStore::ModelPtr LuxTtsModelStore::fmDecoder() const {
  std::lock_guard lock(mutex_);
  if (!fmDecoderModel_) throw LuxTtsError::notInitialized();
  return fmDecoderModel_;
}

std::shared_ptr<const LuxTtsTokenizer> LuxTtsModelStore::tokenizer() const {
  std::lock_guard lock(mutex_);
  if (!loadedTokenizer_) throw LuxTtsError::notInitialized();
  return loadedTokenizer_;
}

LuxTtsModelStore::ModelPtr LuxTtsModelStore::vocoder(int bucket) {
  std::lock_guard lock(mutex_);
  // The cache is searched before the folder is checked. After unload() the map is empty but the
  // folder is still known, so a vocoder can be loaded again without another loadIfNeeded.
  if (const auto found = vocoderModels_.find(bucket); found != vocoderModels_.end()) return found->second;
  if (!repoDirectory_) throw LuxTtsError::notInitialized();
  const std::string file(bucket == 282 ? Names::vocoder282File : Names::vocoder555File);
  ModelPtr model = loadModel(*repoDirectory_, file, computeUnitsOverride_.value_or(Units::cpuAndGPU));
  // Reached only when loadModel returned, so a throwing load leaves no null entry behind and the
  // next request tries again. The key is the requested bucket, not the file name.
  vocoderModels_[bucket] = model;
  return model;
}

void LuxTtsModelStore::unload() {
  std::lock_guard lock(mutex_);
  // Only the store's own references are dropped; a caller still holding a pointer keeps that model
  // alive until it lets go.
  textEncoderModel_.reset();
  fmDecoderModel_.reset();
  vocoderModels_.clear();
  loadedTokenizer_.reset();
}

std::vector<int> LuxTtsModelStore::loadedVocoderBuckets() const {
  std::lock_guard lock(mutex_);
  std::vector<int> buckets;
  // A std::map iterates in key order, which is what makes the result ascending without a sort.
  for (const auto& [bucket, model] : vocoderModels_) buckets.push_back(bucket);
  return buckets;
}

}  // namespace vocastrand::luxtts
