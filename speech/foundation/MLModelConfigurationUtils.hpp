#pragma once
// The speech package's default model configuration and models folder, and the feature providers
// that hand existing values to a model without copying any tensor.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/catalog/Repo.hpp"

namespace vocastrand {

using platform::ml::MLComputeUnits;
using platform::ml::MLFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;
using platform::ml::MLPredictionOptions;

struct MLModelConfigurationUtils {
  // Compute units as given and low-precision accumulation allowed; nothing else changed.
  static MLModelConfiguration defaultConfiguration(MLComputeUnits computeUnits);
  // $XDG_DATA_HOME/Vocastrand/Models, and the repository's folder below it when one is given.
  // Nothing is created.
  static std::filesystem::path defaultModelsDirectory(std::optional<catalog::Repo> repo = std::nullopt);
};

// The model's prediction, unchanged (errors pass through). Blocking: run it on a worker when the
// caller must not wait.
platform::ml::MLDictionaryFeatureProvider compatPrediction(const MLModel& model, const MLFeatureProvider& input,
                                                           const MLPredictionOptions& options = {});

// Holds feature values by reference (arrays are shared, never copied). Immutable once built.
class ZeroCopyFeatureProvider : public MLFeatureProvider {
 public:
  explicit ZeroCopyFeatureProvider(std::map<std::string, MLFeatureValue> features) : features_(std::move(features)) {}

  std::set<std::string> featureNames() const override;
  std::optional<MLFeatureValue> featureValue(const std::string& name) const override;
  const std::map<std::string, MLFeatureValue>& features() const noexcept { return features_; }

  // A provider whose only feature is upstream's `outputName` stored as `inputName`; nullptr when
  // upstream lacks it.
  static std::shared_ptr<ZeroCopyFeatureProvider> chain(const MLFeatureProvider& upstream, const std::string& outputName,
                                                        const std::string& inputName);

 protected:
  std::map<std::string, MLFeatureValue> features_;
};

class ZeroCopyDiarizerFeatureProvider : public ZeroCopyFeatureProvider {
 public:
  using ZeroCopyFeatureProvider::ZeroCopyFeatureProvider;

  // `additionalFeatures` with upstream's `outputName` stored (or replaced) as `inputName`; nullptr
  // when upstream lacks it.
  static std::shared_ptr<ZeroCopyDiarizerFeatureProvider> chain(
      const MLFeatureProvider& upstream, const std::string& outputName, const std::string& inputName,
      std::map<std::string, MLFeatureValue> additionalFeatures = {});

  // One provider per (waveform, mask) pair, with features "waveform" and "mask"; stops at the
  // shorter list.
  static std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> batchProvider(
      const std::vector<std::shared_ptr<platform::ml::MLMultiArray>>& waveforms,
      const std::vector<std::shared_ptr<platform::ml::MLMultiArray>>& masks);
};

}  // namespace vocastrand
