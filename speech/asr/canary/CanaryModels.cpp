/*
 * Ties the Canary model set to the shared offline bundle procedure: each function supplies the
 * family record, the file set of a precision or the compute units, and the bundle helpers do the
 * disk and hub work. downloadAndLoad hands load to the recovery helper as a callback, so both ways
 * in build the set through the same code. The precision must stay the same from file set to load,
 * because it selects the encoder and decoder names as well as their compute units.
 */
#include "speech/asr/canary/CanaryModels.hpp"

#include "speech/catalog/RecognitionModelNames.hpp"

namespace vocastrand::asr::canary {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
namespace Names = catalog::ModelNames::Canary;

namespace {

const AppLogger& logger() {
  static const AppLogger instance("CanaryModels");
  return instance;
}

}  // namespace

const OfflineBundleFamily& CanaryModels::family() {
  static const OfflineBundleFamily instance{"Canary", catalog::Repo::canary1bV2, logger()};
  return instance;
}

std::set<std::string> CanaryModels::requiredFiles(CanaryPrecision precision) {
  return Names::requiredModels(precision);
}

fs::path CanaryModels::bundleDirectory() { return offlineBundleDirectory(family()); }

MLComputeUnits CanaryModels::encoderDecoderComputeUnits(CanaryPrecision precision) {
  // Only int8 is kept off the Neural Engine; any other precision, int4 included, takes the second
  // branch.
  return precision == CanaryPrecision::int8 ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine;
}

CanaryModels CanaryModels::downloadAndLoad(CanaryPrecision precision, const models::ProgressHandler& progressHandler,
                                           std::stop_token stop) {
  return loadOfflineBundleWithRecovery(
      family(), requiredFiles(precision), std::string(catalog::rawValue(precision)), progressHandler,
      [&](const fs::path& folder) { return load(folder, precision); }, stop);
}

fs::path CanaryModels::download(CanaryPrecision precision, bool force, const models::ProgressHandler& progressHandler,
                                std::stop_token stop) {
  return downloadOfflineBundle(family(), requiredFiles(precision), std::string(catalog::rawValue(precision)), force,
                               progressHandler, stop);
}

CanaryModels CanaryModels::load(const fs::path& folder, CanaryPrecision precision) {
  const auto model = [&](const std::string& name, MLComputeUnits units) {
    return loadOfflineBundleModel(family(), folder, name, offlineModelConfiguration(units));
  };
  CanaryModels models;
  // The preprocessor and projection names don't depend on the precision, so those two models are
  // shared by every variant in the folder.
  models.preprocessor = model(std::string(Names::preprocessor), MLComputeUnits::cpuOnly);
  models.encoder = model(std::string(Names::encoderName(precision)), encoderDecoderComputeUnits(precision));
  models.decoder = model(std::string(Names::decoderName(precision)), encoderDecoderComputeUnits(precision));
  models.projection = model(std::string(Names::projection), MLComputeUnits::cpuAndNeuralEngine);
  models.tokenizer = std::make_shared<const streaming::Tokenizer>(folder / std::string(Names::vocabularyFile));
  logger().info("Loaded Canary (encoder/decoder: " + std::string(catalog::rawValue(precision)) + ")");
  return models;
}

bool CanaryModels::modelsExist(const fs::path& folder, CanaryPrecision precision) {
  return offlineBundleComplete(folder, requiredFiles(precision));
}

}  // namespace vocastrand::asr::canary
