#pragma once
// The inputs of the three Parakeet Unified models, each a feature provider over the arrays it was
// given (shared, not copied):
//   encoder           "mel" float32 [1, melFeatures, frames], "mel_length" int32 [1]
//   prediction net    "targets" int32 [1, 1], "target_length" int32 [1] (1), "h_in", "c_in" float32
//                     [decoderLayers, 1, decoderHidden]
//   joint decision    "encoder_step" float32 [1, D, 1], "decoder_step" (the prediction net's "decoder")
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/ml/MLFeature.hpp"

namespace vocastrand::asr::streaming {

// A provider over a fixed list of named arrays.
class UnifiedArrayFeatureProvider : public platform::ml::MLFeatureProvider {
 public:
  std::set<std::string> featureNames() const override;
  std::optional<platform::ml::MLFeatureValue> featureValue(const std::string& name) const override;

 protected:
  using Array = std::shared_ptr<platform::ml::MLMultiArray>;
  void add(const std::string& name, Array array) { values_.set(name, platform::ml::MLFeatureValue(std::move(array))); }

 private:
  platform::ml::MLDictionaryFeatureProvider values_;
};

class UnifiedEncoderFeatureProvider final : public UnifiedArrayFeatureProvider {
 public:
  UnifiedEncoderFeatureProvider(Array mel, Array melLength);
};

class UnifiedDecoderFeatureProvider final : public UnifiedArrayFeatureProvider {
 public:
  UnifiedDecoderFeatureProvider(Array hIn, Array cIn, Array targets, Array targetLength);
};

class UnifiedJointDecisionFeatureProvider final : public UnifiedArrayFeatureProvider {
 public:
  UnifiedJointDecisionFeatureProvider(Array encoderStep, Array decoderStep);
};

}  // namespace vocastrand::asr::streaming
