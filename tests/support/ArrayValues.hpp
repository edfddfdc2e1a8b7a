#pragma once
// Multi-arrays from and to plain value lists, for tests that feed models and check their outputs.
// Header only: any test linked with platform_ml can use it.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"

namespace testsupport {

// A new dense array of `shape` whose elements (row-major) are `values`, converted to `type`.
inline std::shared_ptr<platform::ml::MLMultiArray> arrayOf(std::vector<std::int64_t> shape,
                                                           platform::ml::MLMultiArrayDataType type,
                                                           const std::vector<double>& values) {
  auto array = platform::ml::MLMultiArray::make(std::move(shape), type);
  if (static_cast<std::int64_t>(values.size()) > array->count()) throw std::invalid_argument("more values than elements");
  for (std::size_t i = 0; i < values.size(); ++i) array->setValue(static_cast<std::int64_t>(i), values[i]);
  return array;
}

// Every element in row-major order (through the strides), as doubles.
inline std::vector<double> valuesOf(const platform::ml::MLMultiArray& array) {
  std::vector<double> values;
  values.reserve(static_cast<std::size_t>(array.count()));
  for (std::int64_t i = 0; i < array.count(); ++i) values.push_back(array[i]);
  return values;
}

}  // namespace testsupport
