#pragma once
// One prediction of a speech engine's model with the engine's own error for every failure: the
// runtime's error as Error::predictionFailed(<its text>), and an output that is absent or not an
// array as Error::predictionFailed("missing output '<name>'").

#include <exception>
#include <string>

#include "platform/ml/MLFeature.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/foundation/ErrorText.hpp"

namespace vocastrand::tts {

template <class Error>
platform::ml::MLDictionaryFeatureProvider predictOrFail(const platform::ml::MLModel& model,
                                                        platform::ml::MLDictionaryFeatureProvider inputs) {
  try {
    return model.prediction(inputs);
  } catch (const std::exception&) {
    throw Error::predictionFailed(currentErrorText());
  }
}

template <class Error>
platform::ml::MLMultiArrayPtr outputArrayOrFail(const platform::ml::MLDictionaryFeatureProvider& outputs,
                                                const std::string& name) {
  const auto value = outputs.featureValue(name);
  if (!value || !value->multiArrayValue()) throw Error::predictionFailed("missing output '" + name + "'");
  return value->multiArrayValue();
}

}  // namespace vocastrand::tts
