/*
 * Allocates, duplicates and rebinds the prediction network's two state arrays. A fresh state
 * starts at zero, a deep copy gets storage of its own, and an update changes only the array
 * pointers, leaving lastToken, timeJump and predictorOutput alone.
 */
#include "speech/asr/TdtDecoderState.hpp"

#include "speech/foundation/ANEMemoryOptimizer.hpp"
#include "speech/foundation/ANEMemoryUtils.hpp"

namespace vocastrand::asr {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

TdtDecoderState::TdtDecoderState(std::int64_t decoderLayers) {
  const std::vector<std::int64_t> shape{decoderLayers, 1, tdtDecoderWidth};
  hiddenState = ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
  cellState = ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
  resetData(*hiddenState, 0);
  resetData(*cellState, 0);
}

// The source's arrays must not be null, since their shapes size the new ones.
TdtDecoderState::TdtDecoderState(DeepCopyFrom, const TdtDecoderState& from)
    : lastToken(from.lastToken), timeJump(from.timeJump) {
  hiddenState = MLMultiArray::make(from.hiddenState->shape(), MLMultiArrayDataType::float32);
  cellState = MLMultiArray::make(from.cellState->shape(), MLMultiArrayDataType::float32);
  copyData(*hiddenState, *from.hiddenState);
  copyData(*cellState, *from.cellState);
}

void TdtDecoderState::update(const platform::ml::MLFeatureProvider& predictionOutput) {
  const auto take = [&](const char* name, platform::ml::MLMultiArrayPtr& field) {
    const auto value = predictionOutput.featureValue(name);
    // Rebinds the pointer instead of copying values, so plain copies made earlier keep the old
    // array.
    if (value && value->multiArrayValue()) field = value->multiArrayValue();
  };
  take("h_out", hiddenState);
  take("c_out", cellState);
}

}  // namespace vocastrand::asr
