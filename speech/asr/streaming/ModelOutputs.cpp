/*
 * Fetches named model outputs, checks them against an expected type and shape, and cuts single
 * time steps out of them. An absent output and a malformed one are kept apart: the first gives
 * nullptr, the second throws with both the actual and the expected form in the message.
 */
#include "speech/asr/streaming/ModelOutputs.hpp"

#include "speech/asr/ASRError.hpp"

namespace vocastrand::asr::streaming {

std::string describeContract(const OutputContract& contract) {
  std::string text(platform::ml::dataTypeName(contract.dataType));
  if (contract.extents.empty()) return text + " of any shape";
  text += " [";
  for (std::size_t k = 0; k < contract.extents.size(); ++k) {
    if (k > 0) text += ", ";
    // Extents 1, any and 512 read as "[1, *, 512]" after the type name.
    text += contract.extents[k] == OutputContract::anyExtent ? "*" : std::to_string(contract.extents[k]);
  }
  return text + "]";
}

std::shared_ptr<platform::ml::MLMultiArray> checkedOutput(const platform::ml::MLFeatureProvider& output,
                                                          const std::string& name, const OutputContract& contract) {
  const auto value = output.featureValue(name);
  if (!value || !value->multiArrayValue()) return nullptr;
  const auto& array = value->multiArrayValue();
  const auto& shape = array->shape();
  bool fits = array->dataType() == contract.dataType && array->count() >= contract.minimumCount;
  if (!contract.extents.empty()) {
    // The ranks must agree before the loop runs, since it indexes both lists with the same k.
    // Empty extents skip this, leaving only type and element count to decide.
    fits = fits && shape.size() == contract.extents.size();
    for (std::size_t k = 0; fits && k < shape.size(); ++k) {
      fits = contract.extents[k] == OutputContract::anyExtent || contract.extents[k] == shape[k];
    }
  }
  if (!fits) {
    throw ASRError::processingFailed("Model output \"" + name + "\" is " +
                                     std::string(platform::ml::dataTypeName(array->dataType())) + " " +
                                     array->describeShape() + ", expected " + describeContract(contract));
  }
  return array;
}

std::shared_ptr<platform::ml::MLMultiArray> timeColumn(const platform::ml::MLMultiArray& source, std::int64_t t) {
  const std::int64_t depth = source.shape()[1];
  auto column = platform::ml::MLMultiArray::make({1, depth, 1}, platform::ml::MLMultiArrayDataType::float32);
  // The source must be a float32 array of three dimensions with t inside the last one; index 0 of
  // the first is read. Strides count elements, not bytes: with strides[1] = 100, strides[2] = 1
  // and t = 3, i = 2 reads element 203.
  const float* from = source.data<float>() + t * source.strides()[2];
  const std::int64_t stride = source.strides()[1];
  float* to = column->data<float>();
  for (std::int64_t i = 0; i < depth; ++i) to[i] = from[i * stride];
  return column;
}

}  // namespace vocastrand::asr::streaming
