/*
 * Locates, fetches and loads two models that share one repository folder. download() makes sure
 * the folder is filled and returns its path, which load() takes to read both models;
 * requiredOutput() serves later, when a prediction's result is read.
 */
#include "speech/aux/ModelPairFolder.hpp"

#include "speech/asr/ASRError.hpp"
#include "speech/models/CompiledModelLoader.hpp"
#include "speech/foundation/MLModelConfigurationUtils.hpp"
#include "speech/models/RepositoryDownload.hpp"

namespace vocastrand::aux {

namespace fs = std::filesystem;

fs::path ModelPairFolder::folder() const { return MLModelConfigurationUtils::defaultModelsDirectory() / repo.folderName(); }

bool ModelPairFolder::modelsExist(const fs::path& at) const {
  // The error_code overloads do not throw, so a path that cannot be examined counts as absent.
  // Packages are not looked at: a folder holding only those is fetched again.
  std::error_code error;
  return fs::exists(at / (first + ".mlmodelc"), error) && fs::exists(at / (second + ".mlmodelc"), error);
}

fs::path ModelPairFolder::download(bool force, const models::ProgressHandler& progressHandler,
                                   std::stop_token stop) const {
  const fs::path target = folder();
  if (force) {
    std::error_code ignored;
    fs::remove_all(target, ignored);
  } else if (modelsExist(target)) {
    logger.info(displayName + " models already present at: " + target.string());
    return target;
  }
  logger.info("Downloading " + displayName + " models from HuggingFace...");
  // The hub gets the models root, not target, so the returned path is right only while it stores
  // the repository under repo.folderName().
  models::ModelHub::download(repo, MLModelConfigurationUtils::defaultModelsDirectory(), std::nullopt, {},
                             models::DownloadConfig::defaultConfig(), progressHandler, std::nullopt, stop);
  return target;
}

std::pair<std::shared_ptr<platform::ml::MLModel>, std::shared_ptr<platform::ml::MLModel>> ModelPairFolder::load(
    const fs::path& from) const {
  const auto loadOne = [&](const std::string& name, platform::ml::MLComputeUnits units) {
    auto model = models::loadCompiledOrPackage(from, name, MLModelConfigurationUtils::defaultConfiguration(units));
    if (!model) throw asr::ASRError::processingFailed(displayName + " model not found: " + name);
    return model;
  };
  // Both loads must succeed before anything is logged or returned; if the second throws, the first
  // model is released with its pointer.
  auto firstModel = loadOne(first, firstUnits);
  auto secondModel = loadOne(second, secondUnits);
  logger.info(loadedLine);
  return {std::move(firstModel), std::move(secondModel)};
}

std::shared_ptr<platform::ml::MLMultiArray> requiredOutput(const platform::ml::MLFeatureProvider& output,
                                                           const std::string& name, const std::string& message) {
  const auto value = output.featureValue(name);
  // An absent feature and one that is not an array end in the same error.
  if (!value || !value->multiArrayValue()) throw asr::ASRError::processingFailed(message);
  return value->multiArrayValue();
}

}  // namespace vocastrand::aux
