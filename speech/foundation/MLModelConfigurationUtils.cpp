/*
 * Sets up model configurations and the models folder path, and passes values from one model's
 * output to another model's input. The chain methods look an output up by name and offer its value
 * again under the input name the next model expects. They return null when the upstream provider
 * has no such output, so callers must test the result before predicting with it.
 */
#include "speech/foundation/MLModelConfigurationUtils.hpp"

#include <algorithm>

#include "platform/paths/Paths.hpp"

namespace vocastrand {

MLModelConfiguration MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits computeUnits) {
  MLModelConfiguration configuration;
  configuration.allowLowPrecisionAccumulationOnGPU = true;
  configuration.computeUnits = computeUnits;
  return configuration;
}

std::filesystem::path MLModelConfigurationUtils::defaultModelsDirectory(std::optional<catalog::Repo> repo) {
  auto folder = platform::paths::dataHome() / "Vocastrand" / "Models";
  // Without a repo the result is the parent folder that all repo folders share. Only the path is
  // built; this function creates no directory.
  if (repo) folder /= repo->folderName();
  return folder;
}

platform::ml::MLDictionaryFeatureProvider compatPrediction(const MLModel& model, const MLFeatureProvider& input,
                                                           const MLPredictionOptions& options) {
  return model.prediction(input, options);
}

std::set<std::string> ZeroCopyFeatureProvider::featureNames() const {
  std::set<std::string> names;
  for (const auto& [name, value] : features_) names.insert(name);
  return names;
}

std::optional<MLFeatureValue> ZeroCopyFeatureProvider::featureValue(const std::string& name) const {
  auto found = features_.find(name);
  // An unknown name is an ordinary result, not an error; chain turns it into a null provider when
  // this object is its upstream.
  if (found == features_.end()) return std::nullopt;
  return found->second;
}

std::shared_ptr<ZeroCopyFeatureProvider> ZeroCopyFeatureProvider::chain(const MLFeatureProvider& upstream,
                                                                        const std::string& outputName,
                                                                        const std::string& inputName) {
  auto value = upstream.featureValue(outputName);
  if (!value) return nullptr;
  return std::make_shared<ZeroCopyFeatureProvider>(std::map<std::string, MLFeatureValue>{{inputName, *value}});
}

std::shared_ptr<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::chain(
    const MLFeatureProvider& upstream, const std::string& outputName, const std::string& inputName,
    std::map<std::string, MLFeatureValue> additionalFeatures) {
  auto value = upstream.featureValue(outputName);
  if (!value) return nullptr;
  // Assignment through the index replaces an entry already stored under inputName, so the upstream
  // value wins over one passed in additionalFeatures.
  additionalFeatures[inputName] = *value;
  return std::make_shared<ZeroCopyDiarizerFeatureProvider>(std::move(additionalFeatures));
}

std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> ZeroCopyDiarizerFeatureProvider::batchProvider(
    const std::vector<std::shared_ptr<platform::ml::MLMultiArray>>& waveforms,
    const std::vector<std::shared_ptr<platform::ml::MLMultiArray>>& masks) {
  std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> providers;
  // Waveforms and masks are paired by index and the shorter list sets the count: three waveforms
  // with two masks give two providers, and the third waveform is left out.
  const std::size_t pairs = std::min(waveforms.size(), masks.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    providers.push_back(std::make_shared<ZeroCopyDiarizerFeatureProvider>(
        std::map<std::string, MLFeatureValue>{{"waveform", waveforms[i]}, {"mask", masks[i]}}));
  }
  return providers;
}

}  // namespace vocastrand
