/*
 * Lays out multi-dimensional arrays in memory and reads and writes their elements as doubles.
 * Strides count elements, not bytes. A shape with its strides passes validateLayout before make or
 * wrap constructs an array, and the constructor relies on that when it derives the element count,
 * the byte length and the dense flag. Element access takes two steps: offsetOf checks an index and
 * turns it into an offset, and valueAtOffset or setValueAtOffset converts at that offset without
 * checking again. The destructor hands the storage to the deallocator it came with.
 */
#include "platform/ml/MLMultiArray.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "platform/ml/Half.hpp"
#include "platform/ml/MLError.hpp"

namespace platform::ml {

// Packs the kind into the high bits and the width in bits into the low byte: float16 gives 0x10000
// + 16 = 65552 and int32 gives 0x20000 + 32 = 131104. elementSize depends on this split.
int dataTypeCode(MLMultiArrayDataType type) noexcept {
  constexpr int floatKind = 0x10000, integerKind = 0x20000;
  switch (type) {
    case MLMultiArrayDataType::float16: return floatKind | 16;
    case MLMultiArrayDataType::float32: return floatKind | 32;
    case MLMultiArrayDataType::float64: return floatKind | 64;
    case MLMultiArrayDataType::int32: return integerKind | 32;
  }
  return floatKind | 32;
}

// Searches by comparing with dataTypeCode, so the codes are defined in one place; a new data type
// must be added to this list to be found. 65568 gives float32, and an unknown code gives nullopt.
std::optional<MLMultiArrayDataType> dataTypeFromCode(long code) noexcept {
  for (auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32, MLMultiArrayDataType::float64,
                    MLMultiArrayDataType::int32}) {
    if (dataTypeCode(type) == code) return type;
  }
  return std::nullopt;
}

std::size_t elementSize(MLMultiArrayDataType type) noexcept {
  return static_cast<std::size_t>(dataTypeCode(type) & 0xFF) / 8;  // the code's low bits are the width
}

std::string_view dataTypeName(MLMultiArrayDataType type) noexcept {
  switch (type) {
    case MLMultiArrayDataType::float16: return "float16";
    case MLMultiArrayDataType::float32: return "float32";
    // The written name of float64 is "double"; dataTypeFromName takes both spellings, so written
    // names read back to the same type.
    case MLMultiArrayDataType::float64: return "double";
    case MLMultiArrayDataType::int32: return "int32";
  }
  return "float32";
}

std::optional<MLMultiArrayDataType> dataTypeFromName(std::string_view name) noexcept {
  if (name == "float16") return MLMultiArrayDataType::float16;
  if (name == "float32") return MLMultiArrayDataType::float32;
  if (name == "double" || name == "float64") return MLMultiArrayDataType::float64;
  if (name == "int32") return MLMultiArrayDataType::int32;
  return std::nullopt;
}

// Row-major strides, the last dimension being contiguous: [2, 3, 4] gives [12, 4, 1].
std::vector<std::int64_t> denseStrides(const std::vector<std::int64_t>& shape) {
  std::vector<std::int64_t> strides(shape.size(), 1);
  // Runs from the last dimension to the second, each step setting the stride before it; for rank 0
  // and 1 it does not run. Dimensions below 1 count as 1, so an empty shape such as [2, 0, 4]
  // still gets non-zero strides, [4, 4, 1].
  for (std::size_t k = shape.size(); k-- > 1;) {
    // An overflowing stride saturates; the layout checks then refuse the shape.
    if (__builtin_mul_overflow(strides[k], std::max<std::int64_t>(shape[k], 1), &strides[k - 1])) {
      strides[k - 1] = std::numeric_limits<std::int64_t>::max();
    }
  }
  return strides;
}

std::string describeShape(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (std::size_t k = 0; k < shape.size(); ++k) {
    if (k > 0) text += ", ";
    text += std::to_string(shape[k]);
  }
  return text + "]";
}

namespace {

// Elements a layout spans: the largest stride × dimension (1 for rank 0, 0 when empty); nullopt
// when a product overflows.
std::optional<std::int64_t> spanElements(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides) {
  // A rank-0 array is a scalar and holds one element.
  if (shape.empty()) return 1;
  std::int64_t span = 0;
  for (std::size_t k = 0; k < shape.size(); ++k) {
    if (shape[k] == 0) return 0;
    std::int64_t extent = 0;
    if (__builtin_mul_overflow(strides[k], shape[k], &extent)) return std::nullopt;
    // Padding between rows is included: shape [2, 3] with strides [4, 1] has the extents 8 and 3,
    // so it spans 8 elements for its 6.
    span = std::max(span, extent);
  }
  // Strides of 0 repeat one element and make the extent 0, but that element still needs storage.
  return std::max<std::int64_t>(span, 1);
}

// Checks a layout and returns the bytes it spans; throws MLModelError (parameters) otherwise.
std::uint64_t validateLayout(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides,
                             MLMultiArrayDataType dataType) {
  // Comes first because the loops here and in spanElements index the strides by the dimensions of
  // the shape.
  if (strides.size() != shape.size()) {
    throw MLModelError(MLModelErrorCode::parameters, "Multi-array has " + std::to_string(shape.size()) +
                                                         " dimensions but " + std::to_string(strides.size()) +
                                                         " strides.");
  }
  for (std::size_t k = 0; k < shape.size(); ++k) {
    if (shape[k] < 0) throw MLModelError(MLModelErrorCode::parameters, "Multi-array shape " + describeShape(shape) + " has a negative dimension.");
    if (strides[k] < 0) throw MLModelError(MLModelErrorCode::parameters, "Multi-array strides " + describeShape(strides) + " have a negative stride.");
  }
  std::uint64_t bytes = 0;
  std::int64_t count = 1;
  const auto span = spanElements(shape, strides);
  // The element count is checked apart from the span, since strides of 0 can give a tiny span to a
  // count that overflows. The constructor multiplies the dimensions without a check and depends on
  // this.
  for (const auto dimension : shape) {
    if (__builtin_mul_overflow(count, dimension, &count)) count = -1;
    if (count < 0) break;
  }
  // The order matters: !span has to be ruled out before *span is read in the last operand.
  if (!span || count < 0 ||
      __builtin_mul_overflow(static_cast<std::uint64_t>(*span), std::uint64_t(elementSize(dataType)), &bytes)) {
    throw MLModelError(MLModelErrorCode::parameters,
                       "Multi-array shape " + describeShape(shape) + " holds more elements than can be counted.");
  }
  return bytes;
}

}  // namespace

// Answers with nullopt where validateLayout would throw, and also above maximumArrayBytes, so a
// caller can word its own error. Empty strides stand for the dense ones: [1, 4] of float32 gives 4
// * 4 = 16 bytes.
std::optional<std::uint64_t> checkedArrayBytes(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType,
                                               const std::vector<std::int64_t>& strides) {
  try {
    const std::uint64_t bytes = validateLayout(shape, strides.empty() ? denseStrides(shape) : strides, dataType);
    if (bytes <= maximumArrayBytes) return bytes;
  } catch (const MLModelError&) {
  }
  return std::nullopt;
}

// Expects a layout that validateLayout has accepted: the span is dereferenced and the products are
// formed without further checks.
MLMultiArray::MLMultiArray(void* data, std::vector<std::int64_t> shape, MLMultiArrayDataType dataType,
                           std::vector<std::int64_t> strides, Deallocator deallocator)
    : data_(data),
      shape_(std::move(shape)),
      strides_(std::move(strides)),
      dataType_(dataType),
      deallocator_(std::move(deallocator)) {
  for (auto dimension : shape_) count_ *= dimension;
  byteLength_ = static_cast<std::size_t>(*spanElements(shape_, strides_)) * elementSize(dataType_);
  const auto dense = denseStrides(shape_);
  for (std::size_t k = 0; k < shape_.size(); ++k) {
    // Dimensions of size 1 are skipped, because their index is always 0 and the stride never
    // counts: [1, 4] with strides [9, 1] is still dense.
    if (shape_[k] > 1 && strides_[k] != dense[k]) dense_ = false;
  }
}

MLMultiArray::~MLMultiArray() {
  // Without a deallocator the storage is left alone and stays with whoever passed it in.
  if (deallocator_) {
    auto deallocator = std::move(deallocator_);
    deallocator_ = nullptr;
    deallocator(data_);
  }
}

std::shared_ptr<MLMultiArray> MLMultiArray::make(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType) {
  // Computed in a statement of its own, because shape is moved away in the call below.
  auto strides = denseStrides(shape);
  return make(std::move(shape), dataType, std::move(strides));
}

std::shared_ptr<MLMultiArray> MLMultiArray::make(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType,
                                                 std::vector<std::int64_t> strides, bool zeroFill) {
  // The layout is checked before anything is allocated, so a rejected shape has no storage to
  // release.
  std::size_t bytes = validateLayout(shape, strides, dataType);
  if (bytes > maximumArrayBytes) {
    throw MLModelError(MLModelErrorCode::parameters, "Multi-array shape " + ml::describeShape(shape) + " needs " +
                                                         std::to_string(bytes) + " bytes, more than the " +
                                                         std::to_string(maximumArrayBytes) + " an array may hold.");
  }
  // Rounds up to a multiple of the alignment, as std::aligned_alloc expects, and to one full block
  // at least, so that an empty array gets real storage and a null result means failure. With an
  // alignment of 64, 100 bytes would become 128 and 0 would become 64.
  bytes = std::max<std::size_t>((bytes + alignment - 1) / alignment * alignment, alignment);
  void* storage = std::aligned_alloc(alignment, bytes);
  if (storage == nullptr) {
    throw MLModelError(MLModelErrorCode::parameters,
                       "Cannot allocate " + std::to_string(bytes) + " bytes for a multi-array of shape " + ml::describeShape(shape) + ".");
  }
  // Clears the rounded size, padding included. Without zeroFill the elements are indeterminate
  // until they are written.
  if (zeroFill) std::memset(storage, 0, bytes);
  // Memory from std::aligned_alloc goes back through std::free, so this deallocator has to change
  // along with the allocation above.
  return std::shared_ptr<MLMultiArray>(
      new MLMultiArray(storage, std::move(shape), dataType, std::move(strides), [](void* data) { std::free(data); }));
}

std::shared_ptr<MLMultiArray> MLMultiArray::wrap(void* data, std::vector<std::int64_t> shape,
                                                 MLMultiArrayDataType dataType, std::vector<std::int64_t> strides,
                                                 Deallocator deallocator) {
  try {
    // Checks the layout alone. The caller must make sure that data reaches as far as the layout
    // spans and stays valid as long as the array; maximumArrayBytes is not applied to wrapped
    // storage.
    validateLayout(shape, strides, dataType);
  } catch (...) {
    // The array takes the storage in every case; a rejected array still releases it.
    if (deallocator) deallocator(data);
    throw;
  }
  return std::shared_ptr<MLMultiArray>(
      new MLMultiArray(data, std::move(shape), dataType, std::move(strides), std::move(deallocator)));
}

std::int64_t MLMultiArray::offsetOf(std::int64_t linearIndex) const {
  // An empty array refuses every index here, which also keeps the modulo and division below from
  // meeting a dimension of 0.
  if (linearIndex < 0 || linearIndex >= count_) {
    throw std::out_of_range("Index " + std::to_string(linearIndex) + " is outside a multi-array of " +
                            std::to_string(count_) + " elements.");
  }
  if (dense_) return linearIndex;
  std::int64_t offset = 0;
  // Peels off the index of each dimension, the last one first. With shape [2, 3] and strides [4,
  // 1], linear index 4 gives 4 % 3 = 1, then 4 / 3 = 1 for the first dimension, so the offset is 1
  // * 1 + 1 * 4 = 5.
  for (std::size_t k = shape_.size(); k-- > 0;) {
    offset += (linearIndex % shape_[k]) * strides_[k];
    linearIndex /= shape_[k];
  }
  return offset;
}

std::int64_t MLMultiArray::offsetOf(std::span<const std::int64_t> index) const {
  if (index.size() != shape_.size()) {
    throw std::out_of_range("Index of rank " + std::to_string(index.size()) + " for a multi-array of rank " +
                            std::to_string(shape_.size()) + ".");
  }
  // An empty index into a rank-0 array passes the checks and yields offset 0, its single element.
  std::int64_t offset = 0;
  for (std::size_t k = 0; k < index.size(); ++k) {
    if (index[k] < 0 || index[k] >= shape_[k]) {
      throw std::out_of_range("Index " + std::to_string(index[k]) + " is outside dimension " + std::to_string(k) +
                              " of shape " + platform::ml::describeShape(shape_) + ".");
    }
    offset += index[k] * strides_[k];
  }
  return offset;
}

// The offset counts elements and is not checked, so it must come from offsetOf. Each stored type
// fits a double exactly.
double MLMultiArray::valueAtOffset(std::int64_t offset) const noexcept {
  switch (dataType_) {
    case MLMultiArrayDataType::float16: return halfToFloat(static_cast<const std::uint16_t*>(data_)[offset]);
    case MLMultiArrayDataType::float32: return static_cast<const float*>(data_)[offset];
    case MLMultiArrayDataType::float64: return static_cast<const double*>(data_)[offset];
    case MLMultiArrayDataType::int32: return static_cast<const std::int32_t*>(data_)[offset];
  }
  return 0;
}

void MLMultiArray::setValueAtOffset(std::int64_t offset, double value) noexcept {
  switch (dataType_) {
    case MLMultiArrayDataType::float16:
      static_cast<std::uint16_t*>(data_)[offset] = floatToHalf(static_cast<float>(value));
      break;
    case MLMultiArrayDataType::float32: static_cast<float*>(data_)[offset] = static_cast<float>(value); break;
    case MLMultiArrayDataType::float64: static_cast<double*>(data_)[offset] = value; break;
    case MLMultiArrayDataType::int32: {
      std::int32_t integer = 0;
      // NaN is tested first because it fails both comparisons and would reach the cast, which is
      // undefined for values outside int32. The bounds clamp for the same reason: 3e9 is stored as
      // 2147483647, and -2.7 as -2.
      if (std::isnan(value)) integer = 0;
      else if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) integer = std::numeric_limits<std::int32_t>::max();
      else if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) integer = std::numeric_limits<std::int32_t>::min();
      else integer = static_cast<std::int32_t>(value);  // truncates toward zero
      static_cast<std::int32_t*>(data_)[offset] = integer;
      break;
    }
  }
}

// The size alone cannot tell float32 from int32, both 4 bytes wide, so the tag must match as well.
void MLMultiArray::checkElementType(std::size_t size, TypeTag tag) const {
  const TypeTag expected = dataType_ == MLMultiArrayDataType::float16   ? TypeTag::floating16
                           : dataType_ == MLMultiArrayDataType::float32 ? TypeTag::floating32
                           : dataType_ == MLMultiArrayDataType::float64 ? TypeTag::floating64
                                                                        : TypeTag::integer32;
  if (tag != expected || size != elementSize(dataType_)) {
    throw MLModelError(MLModelErrorCode::featureType, "Multi-array of " + std::string(dataTypeName(dataType_)) +
                                                          " accessed with another element type.");
  }
}

// The qualified name is needed, as the member function hides the free one of the same name.
std::string MLMultiArray::describeShape() const { return platform::ml::describeShape(shape_); }

}  // namespace platform::ml
