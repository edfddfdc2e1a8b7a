/*
 * Computes padded strides and builds, views, converts and copies arrays that use them.
 * calculateOptimalStrides is the common base: new arrays take their layout from it, and so do
 * views given no strides of their own. Bounds and block sizes are measured by outerSpan, which
 * counts the padding inside the outermost dimension as well as the elements. The functions keep no
 * state between calls, and a view shares its source's storage, so writes through one show in the
 * other.
 */
#include "speech/foundation/ANEMemoryUtils.hpp"

#include <cstring>
#include <new>
#include <stdexcept>

#include "platform/ml/Half.hpp"

namespace vocastrand {

namespace {

std::string describe(ANEMemoryErrorKind kind) {
  switch (kind) {
    case ANEMemoryErrorKind::allocationFailed: return "Failed to allocate ANE-aligned memory.";
    case ANEMemoryErrorKind::invalidShape: return "Invalid shape for ANE-aligned array.";
    case ANEMemoryErrorKind::unsupportedDataType: return "Unsupported MLMultiArray data type for ANE memory operation.";
    case ANEMemoryErrorKind::invalidArrayBounds: return "Array bounds exceeded for zero-copy view.";
  }
  // Reached only by a value outside the enumeration, as the switch handles each named kind.
  return "";
}

// Elements of the span outer stride × outer dimension (0 for an empty shape).
std::int64_t outerSpan(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides) {
  return shape.empty() ? 0 : strides[0] * shape[0];
}

}  // namespace

ANEMemoryUtils::ANEMemoryError::ANEMemoryError(ANEMemoryErrorKind kind) : ErrorFamily(kind, describe(kind)) {}

std::string ANEMemoryUtils::ANEMemoryError::textForm() const {
  switch (kind()) {
    case ANEMemoryErrorKind::allocationFailed: return "allocationFailed";
    case ANEMemoryErrorKind::invalidShape: return "invalidShape";
    case ANEMemoryErrorKind::unsupportedDataType: return "unsupportedDataType";
    case ANEMemoryErrorKind::invalidArrayBounds: return "invalidArrayBounds";
  }
  return "";
}

std::vector<std::int64_t> ANEMemoryUtils::calculateOptimalStrides(const std::vector<std::int64_t>& shape) {
  std::vector<std::int64_t> strides(shape.size(), 1);
  if (shape.size() < 2) return strides;
  const std::int64_t last = shape.back();
  // Integer division rounds the row length up to whole tiles: 20 gives 35 / 16 = 2 tiles, hence
  // 32, while 16 stays 16.
  strides[shape.size() - 2] = (last + aneTileSize - 1) / aneTileSize * aneTileSize;
  // Testing before decrementing lets the unsigned index stop at 0 without wrapping. Shape {2, 3,
  // 20} gets strides {96, 32, 1}, and a two-dimensional shape skips the loop.
  for (std::size_t k = shape.size() - 2; k-- > 0;) strides[k] = strides[k + 1] * shape[k + 1];
  return strides;
}

std::shared_ptr<MLMultiArray> ANEMemoryUtils::createAlignedArray(const std::vector<std::int64_t>& shape,
                                                                 MLMultiArrayDataType dataType, bool zeroClear) {
  try {
    return MLMultiArray::make(shape, dataType, calculateOptimalStrides(shape), zeroClear);
  } catch (const std::bad_alloc&) {
    throw ANEMemoryError(ANEMemoryErrorKind::allocationFailed);
  }
}

std::shared_ptr<MLMultiArray> ANEMemoryUtils::createZeroCopyView(const std::shared_ptr<MLMultiArray>& source,
                                                                 std::int64_t offset,
                                                                 const std::vector<std::int64_t>& shape,
                                                                 std::optional<std::vector<std::int64_t>> strides) {
  auto viewStrides = strides ? std::move(*strides) : calculateOptimalStrides(shape);
  const auto size = static_cast<std::int64_t>(getElementSize(source->dataType()));
  // The stride count is checked before outerSpan reads strides[0], so this order must stay. A
  // source of shape {4, 20} with optimal strides spans 128 elements: a {2, 20} view spans 64, so
  // offset 64 just fits and 65 is refused.
  if (offset < 0 || viewStrides.size() != shape.size() ||
      (offset + outerSpan(shape, viewStrides)) * size > outerSpan(source->shape(), source->strides()) * size) {
    throw ANEMemoryError(ANEMemoryErrorKind::invalidShape);
  }
  // The offset counts elements, so it is scaled to bytes for the byte pointer.
  auto* start = static_cast<std::byte*>(source->dataPointer()) + offset * size;
  // The view holds the source, so its storage cannot go away under it.
  return MLMultiArray::wrap(start, shape, source->dataType(), std::move(viewStrides), [keep = source](void*) {});
}

std::shared_ptr<MLMultiArray> ANEMemoryUtils::convertToFloat16(const MLMultiArray& source) {
  if (source.dataType() != MLMultiArrayDataType::float32) {
    throw ANEMemoryError(ANEMemoryErrorKind::unsupportedDataType);
  }
  // Clearing is not requested because the loops below write each element; padding between rows
  // therefore has no defined content.
  auto result = createAlignedArray(source.shape(), MLMultiArrayDataType::float16, false);
  const float* from = static_cast<const float*>(source.dataPointer());
  auto* to = result->data<std::uint16_t>();
  // Without gaps on either side the element number is also the storage position, so no offsets
  // need computing.
  if (source.isDense() && result->isDense()) {
    for (std::int64_t i = 0; i < source.count(); ++i) to[i] = platform::ml::floatToHalf(from[i]);
  } else {
    // Each element goes through both arrays' strides, so padded layouts convert correctly.
    for (std::int64_t i = 0; i < source.count(); ++i) {
      to[result->offsetOf(i)] = platform::ml::floatToHalf(from[source.offsetOf(i)]);
    }
  }
  return result;
}

void ANEMemoryUtils::strideAwareCopy(const MLMultiArray& source, MLMultiArray& destination) {
  const auto& shape = source.shape();
  if (shape.empty()) return;
  if (shape != destination.shape()) throw std::invalid_argument("strideAwareCopy: shapes differ");
  if (source.dataType() != destination.dataType()) throw std::invalid_argument("strideAwareCopy: data types differ");
  // Rows are moved as single blocks of bytes, which is only right when neighbouring elements of a
  // row are adjacent in both arrays.
  if (source.strides().back() != 1 || destination.strides().back() != 1) {
    throw std::invalid_argument("strideAwareCopy: innermost stride must be 1");
  }
  const std::size_t size = getElementSize(source.dataType());
  const auto* from = static_cast<const std::byte*>(source.dataPointer());
  auto* to = static_cast<std::byte*>(destination.dataPointer());
  // With identical layouts one move covers everything, and the destination's padding is
  // overwritten along with its elements.
  if (source.strides() == destination.strides()) {
    std::memmove(to, from, static_cast<std::size_t>(outerSpan(shape, source.strides())) * size);
    return;
  }
  const std::size_t rowBytes = static_cast<std::size_t>(shape.back()) * size;
  const std::size_t outer = shape.size() - 1;
  std::vector<std::int64_t> index(outer, 0);
  // The copy loop moves a row before it tests any index, so an outer dimension of 0 has to leave
  // here or a row that does not exist would be copied. An innermost dimension of 0 only makes
  // rowBytes 0.
  for (std::int64_t dimension : std::vector<std::int64_t>(shape.begin(), shape.end() - 1)) {
    if (dimension == 0) return;
  }
  while (true) {
    std::int64_t fromOffset = 0, toOffset = 0;
    for (std::size_t k = 0; k < outer; ++k) {
      fromOffset += index[k] * source.strides()[k];
      toOffset += index[k] * destination.strides()[k];
    }
    std::memmove(to + toOffset * static_cast<std::int64_t>(size), from + fromOffset * static_cast<std::int64_t>(size),
                 rowBytes);
    // The last outer index varies fastest.
    std::size_t k = outer;
    // Counts like an odometer: an index that reaches its dimension returns to 0 and carries
    // outwards, and a carry out of index 0 ends the copy. Outer dimensions {2, 3} visit (0,0),
    // (0,1), (0,2), (1,0), (1,1), (1,2).
    while (k > 0) {
      --k;
      if (++index[k] < shape[k]) break;
      index[k] = 0;
      if (k == 0) return;
    }
    if (outer == 0) return;
  }
}

std::size_t ANEMemoryUtils::getElementSize(MLMultiArrayDataType dataType) noexcept {
  return platform::ml::elementSize(dataType);
}

}  // namespace vocastrand
