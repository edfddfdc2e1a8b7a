/*
 * Hands each Unified model its inputs by name: the constructors register the arrays they are
 * given, and featureNames and featureValue answer from that one dictionary.
 */
#include "speech/asr/streaming/unified/UnifiedFeatureProviders.hpp"

namespace vocastrand::asr::streaming {

std::set<std::string> UnifiedArrayFeatureProvider::featureNames() const { return values_.featureNames(); }

std::optional<platform::ml::MLFeatureValue> UnifiedArrayFeatureProvider::featureValue(const std::string& name) const {
  return values_.featureValue(name);
}

UnifiedEncoderFeatureProvider::UnifiedEncoderFeatureProvider(Array mel, Array melLength) {
  add("mel", std::move(mel));
  add("mel_length", std::move(melLength));
}

// All four parameters share one type, so the compiler accepts swapped arguments; the order here
// (states first) differs from the order of registration.
UnifiedDecoderFeatureProvider::UnifiedDecoderFeatureProvider(Array hIn, Array cIn, Array targets, Array targetLength) {
  add("targets", std::move(targets));
  add("target_length", std::move(targetLength));
  add("h_in", std::move(hIn));
  add("c_in", std::move(cIn));
}

UnifiedJointDecisionFeatureProvider::UnifiedJointDecisionFeatureProvider(Array encoderStep, Array decoderStep) {
  add("encoder_step", std::move(encoderStep));
  add("decoder_step", std::move(decoderStep));
}

}  // namespace vocastrand::asr::streaming
