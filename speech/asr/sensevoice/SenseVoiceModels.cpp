/*
 * Downloads and loads the preprocessor, one encoder and the vocabulary as a bundle. The download,
 * the combined download and load, and the existence check all take their file list from
 * requiredFiles, so they agree on what a precision needs. downloadAndLoad passes load as a
 * callback to the shared recovery procedure, which supplies the folder.
 */
#include "speech/asr/sensevoice/SenseVoiceModels.hpp"

#include "speech/catalog/RecognitionModelNames.hpp"

namespace vocastrand::asr::sensevoice {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;
namespace Names = catalog::ModelNames::SenseVoice;

namespace {

const AppLogger& logger() {
  static const AppLogger instance("SenseVoiceModels");
  return instance;
}

}  // namespace

const OfflineBundleFamily& SenseVoiceModels::family() {
  // Built on first use, which C++ makes thread-safe, and alive until program exit, so the returned
  // reference can be kept. Calling logger() here also constructs the logger before the family that
  // is given it.
  static const OfflineBundleFamily instance{"SenseVoice", catalog::Repo::senseVoiceSmall, logger()};
  return instance;
}

std::set<std::string> SenseVoiceModels::requiredFiles(SenseVoiceEncoderPrecision precision) {
  // The extension is added here because load passes the bare base name: int8 needs
  // "SenseVoiceSmall_int8.mlmodelc" in this list but "SenseVoiceSmall_int8" there.
  return {std::string(Names::preprocessorFile), std::string(encoderBaseName(precision)) + ".mlmodelc",
          std::string(Names::vocabularyFile)};
}

fs::path SenseVoiceModels::bundleDirectory() { return offlineBundleDirectory(family()); }

SenseVoiceModels SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                                   const models::ProgressHandler& progressHandler,
                                                   std::stop_token stop) {
  return loadOfflineBundleWithRecovery(
      family(), requiredFiles(precision), std::string(rawValue(precision)), progressHandler,
      [&](const fs::path& folder) { return load(folder, precision); }, stop);
}

fs::path SenseVoiceModels::download(SenseVoiceEncoderPrecision precision, bool force,
                                    const models::ProgressHandler& progressHandler, std::stop_token stop) {
  return downloadOfflineBundle(family(), requiredFiles(precision), std::string(rawValue(precision)), force,
                               progressHandler, stop);
}

SenseVoiceModels SenseVoiceModels::load(const fs::path& folder, SenseVoiceEncoderPrecision precision) {
  SenseVoiceModels models;
  models.preprocessor =
      loadOfflineBundleModel(family(), folder, std::string(Names::preprocessor), offlineModelConfiguration(MLComputeUnits::cpuOnly));
  // The compute units follow the precision here, unlike the preprocessor's fixed CPU setting.
  models.encoder = loadOfflineBundleModel(family(), folder, std::string(encoderBaseName(precision)),
                                          offlineModelConfiguration(encoderComputeUnits(precision)));
  models.vocabulary = loadOfflineVocabulary(folder);
  // Reached only when all three loads have returned; an exception from one of them leaves the
  // caller with no half-filled bundle.
  logger().info("Loaded SenseVoice (encoder: " + std::string(rawValue(precision)) +
                ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
  return models;
}

bool SenseVoiceModels::modelsExist(const fs::path& folder, SenseVoiceEncoderPrecision precision) {
  return offlineBundleComplete(folder, requiredFiles(precision));
}

}  // namespace vocastrand::asr::sensevoice
