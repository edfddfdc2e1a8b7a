/*
 * Fills one store with two CoreML models and a vocabulary, and hands them out as shared pointers.
 * loadIfNeeded() must have succeeded before vocabulary() returns anything, while models() needs
 * just the two models. One mutex guards the three pointers and is held through download and
 * loading, so a reader arriving meanwhile waits and then sees the result.
 */
#include "speech/tts/ovalind/OvalindModelStore.hpp"

#include <string>

#include "platform/ml/ComputeUnitsName.hpp"
#include "speech/catalog/SynthesisModelNames.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/tts/common/EngineModelFolder.hpp"
#include "speech/tts/ovalind/OvalindError.hpp"

namespace vocastrand::tts::ovalind {

namespace {

namespace fs = std::filesystem;
namespace Names = catalog::ModelNames::Ovalind;
using Units = platform::ml::MLComputeUnits;

const AppLogger& logger() {
  // Built on first use; the language makes this initialisation thread-safe.
  static const AppLogger instance("OvalindModelStore");
  return instance;
}

}  // namespace

OvalindModelStore::OvalindModelStore(OvalindVariant variant, std::optional<fs::path> directory,
                                     ComputeUnits computeUnits)
    : variant_(variant), directory_(std::move(directory)), computeUnits_(computeUnits) {}

void OvalindModelStore::loadIfNeeded(std::stop_token stop) {
  std::lock_guard lock(mutex_);
  // All three must be present: if the vocabulary failed last time, the models are still set, yet
  // the next call goes through the whole load again and replaces them.
  if (textModel_ && acousticModel_ && vocab_) return;
  // Written as a list of accepted values, so a compute-unit value added later is refused until it
  // is named here.
  if (computeUnits_ != Units::cpuOnly && computeUnits_ != Units::cpuAndNeuralEngine) {
    const auto name = platform::ml::knownComputeUnitsName(computeUnits_);
    throw OvalindError::unsupportedComputeUnits(std::string(name ? *name : "unknown"));
  }
  const std::string variantName(rawValue(variant_));
  const fs::path folder = ensureEngineRepository(
      {.repo = variant_ == OvalindVariant::int8 ? catalog::Repo::ovalindInt8 : catalog::Repo::ovalindFp32,
       .directory = directory_,
       .requiredFiles = Names::requiredModels(),
       .onFound = {},
       .onDownload = [&] { logger().info("Downloading Ovalind " + variantName + " CoreML models from HuggingFace\u2026"); },
       .downloadFailed = [](const std::string& text) { return std::make_exception_ptr(OvalindError::downloadFailed(text)); }},
      {}, stop);
  textModel_ = loadEngineModel<OvalindError>(folder, std::string(Names::textFile), computeUnits_);
  acousticModel_ = loadEngineModel<OvalindError>(folder, std::string(Names::acousticFile), computeUnits_);
  // Whatever standard exception the vocabulary loader throws becomes the store's own error type,
  // with the reason kept in the text.
  try {
    vocab_ = std::make_shared<const rivaru::RivaruAneVocab>(rivaru::RivaruAneVocab::load(folder / Names::vocabFile));
  } catch (const std::exception& error) {
    throw OvalindError::modelFileNotFound(std::string(Names::vocabFile) + ": " + error.what());
  }
  const auto units = platform::ml::knownComputeUnitsName(computeUnits_);
  logger().info("Ovalind " + variantName + " loaded from " + folder.string() + " (" +
                std::string(units ? *units : "cpuAndNeuralEngine") + ")");
}

OvalindModelStore::Models OvalindModelStore::models() const {
  std::lock_guard lock(mutex_);
  if (!textModel_ || !acousticModel_) throw OvalindError::notInitialized();
  return {textModel_, acousticModel_};
}

std::shared_ptr<const rivaru::RivaruAneVocab> OvalindModelStore::vocabulary() const {
  std::lock_guard lock(mutex_);
  if (!vocab_) throw OvalindError::notInitialized();
  return vocab_;
}

void OvalindModelStore::unload() {
  // Resets the store's own references only; a caller still holding the vocabulary pointer can go
  // on using it.
  std::lock_guard lock(mutex_);
  textModel_.reset();
  acousticModel_.reset();
  vocab_.reset();
}

}  // namespace vocastrand::tts::ovalind
