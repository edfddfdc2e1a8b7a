/*
 * Describes the bundle's files for a precision and delegates caching, downloading and recovery to
 * the shared offline bundle functions. The precision changes the encoder and decoder names, while
 * preprocessor, alphas model and vocabulary are common to both. The file list and the loader
 * choose names separately, so they have to be kept in step.
 */
#include "speech/asr/paraformer/ParaformerModels.hpp"

#include "speech/catalog/RecognitionModelNames.hpp"

namespace vocastrand::asr::paraformer {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;
namespace Names = catalog::ModelNames::ParaformerZh;

namespace {

const AppLogger& logger() {
  static const AppLogger instance("ParaformerModels");
  return instance;
}

}  // namespace

const OfflineBundleFamily& ParaformerModels::family() {
  // Built on first use, which also makes sure the logger it takes exists by then.
  static const OfflineBundleFamily instance{"Paraformer", catalog::Repo::paraformerLargeZh, logger()};
  return instance;
}

// Download, recovery and the completeness check all take their list from here, so a file that load
// needs but this set lacks would not be fetched.
std::set<std::string> ParaformerModels::requiredFiles(ParaformerPrecision precision) {
  const bool int8 = precision == ParaformerPrecision::int8;
  return {std::string(Names::preprocessorFile), std::string(int8 ? Names::encoderInt8File : Names::encoderFile),
          std::string(Names::cifAlphasFile), std::string(int8 ? Names::decoderInt8File : Names::decoderFile),
          std::string(Names::vocabularyFile)};
}

fs::path ParaformerModels::bundleDirectory() { return offlineBundleDirectory(family()); }

ParaformerModels ParaformerModels::downloadAndLoad(ParaformerPrecision precision,
                                                   const models::ProgressHandler& progressHandler,
                                                   std::stop_token stop) {
  return loadOfflineBundleWithRecovery(
      family(), requiredFiles(precision), std::nullopt, progressHandler,
      [&](const fs::path& folder) { return load(folder, precision); }, stop);
}

fs::path ParaformerModels::download(ParaformerPrecision precision, bool force,
                                    const models::ProgressHandler& progressHandler, std::stop_token stop) {
  return downloadOfflineBundle(family(), requiredFiles(precision), std::nullopt, force, progressHandler, stop);
}

// Reads from `folder` alone and downloads nothing; a failing model or vocabulary leaves by
// exception, so no partly filled bundle is returned.
ParaformerModels ParaformerModels::load(const fs::path& folder, ParaformerPrecision precision) {
  const MLModelConfiguration cpuOnly = offlineModelConfiguration(MLComputeUnits::cpuOnly);
  const MLModelConfiguration cpuAndNeuralEngine = offlineModelConfiguration(MLComputeUnits::cpuAndNeuralEngine);
  const bool int8 = precision == ParaformerPrecision::int8;
  const auto model = [&](std::string_view name, const MLModelConfiguration& configuration) {
    return loadOfflineBundleModel(family(), folder, std::string(name), configuration);
  };
  ParaformerModels models;
  models.preprocessor = model(Names::preprocessor, cpuOnly);
  models.encoder = model(int8 ? Names::encoderInt8 : Names::encoder, cpuAndNeuralEngine);
  models.cifAlphas = model(Names::cifAlphas, cpuAndNeuralEngine);
  models.decoder = model(int8 ? Names::decoderInt8 : Names::decoder, cpuAndNeuralEngine);
  models.vocabulary = loadOfflineVocabulary(folder);
  logger().info("Loaded Paraformer (encoder/decoder: " + std::string(rawValue(precision)) +
                ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
  return models;
}

bool ParaformerModels::modelsExist(const fs::path& folder, ParaformerPrecision precision) {
  // The answer holds for this precision alone: a folder complete for fp16 still fails for int8 if
  // the int8 encoder or decoder is absent.
  return offlineBundleComplete(folder, requiredFiles(precision));
}

}  // namespace vocastrand::asr::paraformer
