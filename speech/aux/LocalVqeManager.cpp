/*
 * Holds one loaded enhancement model and its configuration, and runs whole signals through
 * short-lived streams. The model comes from the hub, a folder or the caller, and is then shared
 * with each stream. The file overload of process converts and aligns its inputs, the mic-only one
 * makes a silent reference, and both end in the two-signal overload, which opens a stream,
 * enhances and flushes. Recurrent state lives in the stream, not here.
 */
#include "speech/aux/LocalVqeManager.hpp"

#include <chrono>
#include <cstdio>

#include "platform/core/DomainError.hpp"
#include "speech/catalog/DiarizationModelNames.hpp"
#include "speech/foundation/MLModelConfigurationUtils.hpp"
#include "speech/models/ModelLoading.hpp"

namespace vocastrand::aux {

namespace LocalVQE = catalog::ModelNames::LocalVQE;

LocalVqeManager::LocalVqeManager(LocalVqeConfig config, const models::ProgressHandler& progressHandler,
                                 std::stop_token stop)
    : config_(config) {
  const auto start = std::chrono::steady_clock::now();
  const std::string file = LocalVQE::modelFile(config_.variant, config_.chunk);
  const models::ModelHub::LoadedModels loaded = models::ModelHub::loadModels(
      catalog::Repo::localVqe, {file}, MLModelConfigurationUtils::defaultModelsDirectory(), config_.computeUnits,
      LocalVQE::variantKey(config_.variant, config_.chunk), models::DownloadConfig::defaultConfig(), progressHandler,
      stop);
  const auto found = loaded.find(file);
  // An entry may be present yet hold no model, so both cases are refused before model_ is set.
  if (found == loaded.end() || !found->second) throw LocalVqeError::modelLoadingFailed(file + " missing after download");
  model_ = found->second;
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.2f",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  logger_.info("LocalVQE " + std::string(catalog::rawValue(config_.variant)) + "/" +
               std::string(catalog::rawValue(config_.chunk)) + " loaded in " + elapsed + "s");
}

LocalVqeManager::LocalVqeManager(LocalVqeConfig config, const std::filesystem::path& modelDirectory)
    : config_(config) {
  const std::filesystem::path file = modelDirectory / LocalVQE::modelFile(config_.variant, config_.chunk);
  try {
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = config_.computeUnits;
    model_ = platform::ml::MLModel::load(file, configuration);
  } catch (const std::exception&) {
    // Loader exceptions of any standard type become one LocalVqeError that names the file; the
    // cause is kept as text only.
    throw LocalVqeError::modelLoadingFailed(file.string() + ": " + platform::describe(std::current_exception()));
  }
}

LocalVqeManager::LocalVqeManager(LocalVqeConfig config, std::shared_ptr<platform::ml::MLModel> model)
    : config_(config), model_(std::move(model)) {}

std::unique_ptr<LocalVqeStream> LocalVqeManager::makeStream() const {
  if (!model_) throw LocalVqeError::notInitialized();
  // The stream's constructor checks the model's inputs against this call size, so a loaded model
  // that does not match the configuration is reported here rather than when the manager is built.
  return std::make_unique<LocalVqeStream>(model_, samplesPerCall(config_.chunk));
}

std::vector<float> LocalVqeManager::process(std::span<const float> mic, std::span<const float> reference,
                                            std::stop_token stop) {
  const std::unique_ptr<LocalVqeStream> stream = makeStream();
  std::vector<float> output = stream->enhance(mic, reference, stop);
  // enhance returns only whole calls less the leading delay, so flush is needed for the held-back
  // end; together they give mic.size() samples.
  const std::vector<float> tail = stream->flush(stop);
  output.insert(output.end(), tail.begin(), tail.end());
  return output;
}

std::vector<float> LocalVqeManager::process(std::span<const float> mic, std::stop_token stop) {
  const std::vector<float> silence(mic.size(), 0.0F);
  return process(mic, silence, stop);
}

std::vector<float> LocalVqeManager::process(const std::filesystem::path& micFile,
                                            const std::optional<std::filesystem::path>& referenceFile,
                                            std::stop_token stop) {
  const std::vector<float> mic = audioConverter_.resampleAudioFile(micFile, stop);
  std::vector<float> reference;
  if (referenceFile) reference = audioConverter_.resampleAudioFile(*referenceFile, stop);
  // enhance rejects unequal lengths. With 48000 mic and 32000 reference samples, 16000 zeros are
  // added; no reference file gives zeros throughout.
  reference.resize(mic.size(), 0.0F);
  return process(mic, reference, stop);
}

}  // namespace vocastrand::aux
