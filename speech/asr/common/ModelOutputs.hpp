#pragma once
// Checked reading of the recognizers' model outputs: an output is used only when its rank, extents
// and element type are what the recognizer reads it as, so a model of another shape or precision
// fails with an error naming the output instead of being read as something it is not (or past its
// end).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/MLFeature.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace vocastrand::asr {

struct OutputContract {
  static constexpr std::int64_t anyExtent = -1;

  OutputContract(platform::ml::MLMultiArrayDataType dataType = platform::ml::MLMultiArrayDataType::float32,
                 std::vector<std::int64_t> extents = {}, std::int64_t minimumCount = 1)
      : dataType(dataType), extents(std::move(extents)), minimumCount(minimumCount) {}

  // Accepts `other` as the element type too.
  OutputContract& orElementType(platform::ml::MLMultiArrayDataType other);
  // Dimension `dimension` (of a contract with extents) must be at least `minimum` long.
  OutputContract& withMinimumExtent(std::size_t dimension, std::int64_t minimum);

  // Whether `array` keeps the contract.
  bool admits(const platform::ml::MLMultiArray& array) const;

  platform::ml::MLMultiArrayDataType dataType;
  // One entry per dimension: the extent required there, or anyExtent. Empty: any rank.
  std::vector<std::int64_t> extents;
  // The element count must be at least this (an output read at element 0 needs 1).
  std::int64_t minimumCount;
  // Further element types accepted.
  std::vector<platform::ml::MLMultiArrayDataType> otherDataTypes;
  // Lower bounds per dimension (0 where there is none; empty: none at all).
  std::vector<std::int64_t> minimumExtents;
};

// The output `name` as a multi-array; nullptr when the output is absent or not a multi-array (the
// caller reports that in its own words). Throws ASRError::processingFailed naming the output when it
// breaks the contract.
std::shared_ptr<platform::ml::MLMultiArray> checkedOutput(const platform::ml::MLFeatureProvider& output,
                                                          const std::string& name, const OutputContract& contract);

// Element [0, i, t] of a float32 [1, D, T] array for every i, as a new dense [1, D, 1] array,
// addressed through the source's strides.
std::shared_ptr<platform::ml::MLMultiArray> timeColumn(const platform::ml::MLMultiArray& source, std::int64_t t);

// The contract text, e.g. "float32 [1, *, *]" or "float32 or float16 [1, >=5, 512]".
std::string describeContract(const OutputContract& contract);

}  // namespace vocastrand::asr
