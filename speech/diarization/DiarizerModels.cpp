/*
 * Produces the segmentation and embedding models as one value, together with the seconds it took
 * to get them. The hub route settles on a target folder, turns it into the root the hub expects,
 * requests both models by file name and picks them out of the returned map. The local route loads
 * two given model folders directly, one after the other. Both routes fall back to the same default
 * configuration.
 */
#include "speech/diarization/DiarizerModels.hpp"

#include <chrono>
#include <cstdlib>

#include "speech/catalog/ModelNames.hpp"
#include "speech/catalog/Repo.hpp"
#include "speech/diarization/DiarizerError.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/MLModelConfigurationUtils.hpp"
#include "speech/models/ModelLoading.hpp"

namespace vocastrand::diarization {

namespace fs = std::filesystem;
namespace names = catalog::ModelNames::Diarizer;
using Clock = std::chrono::steady_clock;

namespace {

// A steady clock keeps a change of the system time during a long download from distorting the
// result.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

fs::path DiarizerModels::defaultModelsDirectory() {
  return MLModelConfigurationUtils::defaultModelsDirectory(catalog::Repo::diarizer);
}

platform::ml::MLModelConfiguration DiarizerModels::defaultConfiguration() {
  platform::ml::MLModelConfiguration configuration;
  configuration.allowLowPrecisionAccumulationOnGPU = true;
  configuration.computeUnits = std::getenv("CI") != nullptr ? platform::ml::MLComputeUnits::cpuAndNeuralEngine
                                                            : platform::ml::MLComputeUnits::all;
  return configuration;
}

const std::set<std::string>& DiarizerModels::requiredModelNames() {
  // Built on the first call and kept from then on, so the reference stays valid; download() relies
  // on this when it takes begin and end from two separate calls.
  static const std::set<std::string> required = names::requiredModels();
  return required;
}

fs::path DiarizerModels::hubRoot(const fs::path& folder) {
  fs::path normal = folder.lexically_normal();
  // For "/m/speaker-diarization/" the filename is empty and the parent path is the same path
  // without the slash. Without this step the comparison below would miss the repository name; with
  // it the result is "/m".
  if (normal.has_parent_path() && normal.filename().empty()) normal = normal.parent_path();  // a trailing "/"
  const std::string repositoryFolder = catalog::Repo(catalog::Repo::diarizer).folderName();
  return normal.filename() == repositoryFolder ? normal.parent_path() : normal;
}

DiarizerModels DiarizerModels::download(const std::optional<fs::path>& folder,
                                        const std::optional<platform::ml::MLModelConfiguration>& configuration,
                                        const models::ProgressHandler& progressHandler, std::stop_token stop) {
  const AppLogger logger("DiarizerModels");
  logger.info("Checking for diarizer models...");
  // Started before the hub call, so the reported duration covers downloading as well as loading.
  const auto start = Clock::now();
  const fs::path target = folder.value_or(defaultModelsDirectory());
  const auto units = configuration.value_or(defaultConfiguration()).computeUnits;
  const std::vector<std::string> modelNames(requiredModelNames().begin(), requiredModelNames().end());
  const auto loaded = models::ModelHub::loadModels(catalog::Repo::diarizer, modelNames, hubRoot(target), units,
                                                   std::nullopt, models::DownloadConfig::defaultConfig(),
                                                   progressHandler, stop);
  const auto segmentation = loaded.find(std::string(names::segmentationFile));
  const auto embedding = loaded.find(std::string(names::embeddingFile));
  // An entry holding a null model counts as missing, so callers never receive a null pointer from
  // this route.
  if (segmentation == loaded.end() || !segmentation->second || embedding == loaded.end() || !embedding->second) {
    throw DiarizerError::modelDownloadFailed();
  }
  return {segmentation->second, embedding->second, secondsSince(start)};
}

DiarizerModels DiarizerModels::load(const fs::path& localSegmentationModel, const fs::path& localEmbeddingModel,
                                    const std::optional<platform::ml::MLModelConfiguration>& configuration) {
  const AppLogger logger("DiarizerModels");
  logger.info("Loading predownloaded models");
  const auto settings = configuration.value_or(defaultConfiguration());
  const auto start = Clock::now();
  auto segmentation = platform::ml::MLModel::load(localSegmentationModel, settings);
  auto embedding = platform::ml::MLModel::load(localEmbeddingModel, settings);
  return {std::move(segmentation), std::move(embedding), secondsSince(start)};
}

}  // namespace vocastrand::diarization
