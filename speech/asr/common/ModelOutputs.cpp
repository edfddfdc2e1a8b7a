/*
 * Checks a model's output against a contract of element type, rank, extents and lower bounds
 * before its memory is read. A contract is built by chained calls, then judged in one place; when
 * it is broken, its text form goes into the error beside the type and shape that arrived. An
 * absent output is kept apart from a broken one: it comes back as a null pointer.
 */
#include "speech/asr/common/ModelOutputs.hpp"

#include <algorithm>

#include "speech/asr/ASRError.hpp"

namespace vocastrand::asr {

using platform::ml::MLMultiArrayDataType;

OutputContract& OutputContract::orElementType(MLMultiArrayDataType other) {
  otherDataTypes.push_back(other);
  return *this;
}

OutputContract& OutputContract::withMinimumExtent(std::size_t dimension, std::int64_t minimum) {
  // Bounds not yet set are filled with 0, which refuses no length. With three extents, a first
  // bound of 5 on dimension 1 gives {0, 5, 0}; a later one on dimension 2 finds the list long
  // enough and just sets its entry.
  if (minimumExtents.size() <= dimension) minimumExtents.resize(std::max(extents.size(), dimension + 1), 0);
  minimumExtents[dimension] = minimum;
  return *this;
}

bool OutputContract::admits(const platform::ml::MLMultiArray& array) const {
  const auto& shape = array.shape();
  const bool typeFits = array.dataType() == dataType ||
                        std::find(otherDataTypes.begin(), otherDataTypes.end(), array.dataType()) != otherDataTypes.end();
  if (!typeFits || array.count() < minimumCount) return false;
  if (!extents.empty()) {
    // Ranks must agree before the loop below indexes both lists with the same k.
    if (shape.size() != extents.size()) return false;
    for (std::size_t k = 0; k < shape.size(); ++k) {
      if (extents[k] != anyExtent && extents[k] != shape[k]) return false;
    }
  }
  for (std::size_t k = 0; k < minimumExtents.size(); ++k) {
    // A bound on a dimension the array lacks refuses the array, which also keeps shape[k] within
    // range for contracts that leave the rank open.
    if (k >= shape.size() || shape[k] < minimumExtents[k]) return false;
  }
  return true;
}

std::string describeContract(const OutputContract& contract) {
  std::string text(platform::ml::dataTypeName(contract.dataType));
  for (const MLMultiArrayDataType other : contract.otherDataTypes) {
    text += " or " + std::string(platform::ml::dataTypeName(other));
  }
  if (contract.extents.empty()) return text + " of any shape";
  text += " [";
  for (std::size_t k = 0; k < contract.extents.size(); ++k) {
    if (k > 0) text += ", ";
    const std::int64_t minimum = k < contract.minimumExtents.size() ? contract.minimumExtents[k] : 0;
    // An exact extent is printed even where a bound exists too, since it is the stricter demand;
    // the bound shows just for a free dimension, as ">=5".
    if (contract.extents[k] != OutputContract::anyExtent) {
      text += std::to_string(contract.extents[k]);
    } else {
      text += minimum > 0 ? ">=" + std::to_string(minimum) : "*";
    }
  }
  return text + "]";
}

std::shared_ptr<platform::ml::MLMultiArray> checkedOutput(const platform::ml::MLFeatureProvider& output,
                                                          const std::string& name, const OutputContract& contract) {
  const auto value = output.featureValue(name);
  if (!value || !value->multiArrayValue()) return nullptr;
  const auto& array = value->multiArrayValue();
  if (!contract.admits(*array)) {
    throw ASRError::processingFailed("Model output \"" + name + "\" is " +
                                     std::string(platform::ml::dataTypeName(array->dataType())) + " " +
                                     array->describeShape() + ", expected " + describeContract(contract));
  }
  return array;
}

// The source must already be known as float32 of rank 3 with t below its last extent, because
// nothing is checked here. The start is offset t times the last stride, and each further element
// lies one depth stride on: with strides {_, 4, 1} and t = 2, offsets 2, 6, 10 are read.
std::shared_ptr<platform::ml::MLMultiArray> timeColumn(const platform::ml::MLMultiArray& source, std::int64_t t) {
  const std::int64_t depth = source.shape()[1];
  auto column = platform::ml::MLMultiArray::make({1, depth, 1}, MLMultiArrayDataType::float32);
  const float* from = source.data<float>() + t * source.strides()[2];
  const std::int64_t stride = source.strides()[1];
  float* to = column->data<float>();
  for (std::int64_t i = 0; i < depth; ++i) to[i] = from[i * stride];
  return column;
}

}  // namespace vocastrand::asr
