#pragma once
// Multi-arrays laid out for the accelerator: 64-byte aligned storage whose innermost dimension's
// stride is padded to a multiple of 16 elements, zero-copy views into such storage, float16
// conversion and stride-aware copies. On this CPU-only build the layout is kept so that model
// code reads the same everywhere; it also keeps rows cache-line aligned.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"
#include "speech/foundation/TypedError.hpp"

namespace vocastrand {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

enum class ANEMemoryErrorKind { allocationFailed, invalidShape, unsupportedDataType, invalidArrayBounds };

struct ANEMemoryUtils {
  static constexpr std::size_t aneAlignment = 64;  // bytes: alignment and size granule of storage
  static constexpr std::int64_t aneTileSize = 16;  // elements: granule of the innermost stride

  class ANEMemoryError : public ErrorFamily<ANEMemoryErrorKind> {
   public:
    explicit ANEMemoryError(ANEMemoryErrorKind kind);
    std::string textForm() const override;
    bool operator==(const ANEMemoryError& other) const noexcept { return kind() == other.kind(); }
  };

  // Innermost stride 1, the next one the innermost dimension rounded up to 16, each further one
  // the next-inner stride × dimension. No strides for an empty shape.
  static std::vector<std::int64_t> calculateOptimalStrides(const std::vector<std::int64_t>& shape);

  // A new array with the optimal strides over 64-byte aligned storage of at least 64 bytes.
  // Throws ANEMemoryError(allocationFailed) when memory runs out; an invalid shape is reported by
  // the array's constructor (platform::ml::MLModelError).
  static std::shared_ptr<MLMultiArray> createAlignedArray(const std::vector<std::int64_t>& shape,
                                                          MLMultiArrayDataType dataType, bool zeroClear);

  // A view of `source` starting `offset` elements in, with `shape` and the given strides (default:
  // the optimal ones). Throws ANEMemoryError(invalidShape) when the view would reach past the
  // source's span. The view keeps the source alive.
  static std::shared_ptr<MLMultiArray> createZeroCopyView(const std::shared_ptr<MLMultiArray>& source,
                                                          std::int64_t offset, const std::vector<std::int64_t>& shape,
                                                          std::optional<std::vector<std::int64_t>> strides = std::nullopt);

  // A new aligned float16 array holding `source`'s float32 values (rounded to nearest even).
  // Throws ANEMemoryError(unsupportedDataType) for any other source type.
  static std::shared_ptr<MLMultiArray> convertToFloat16(const MLMultiArray& source);

  // Copies `source` into `destination` row by row through both arrays' strides. Both must have the
  // same shape and data type and an innermost stride of 1 (std::invalid_argument otherwise).
  static void strideAwareCopy(const MLMultiArray& source, MLMultiArray& destination);

  static std::size_t getElementSize(MLMultiArrayDataType dataType) noexcept;
};

using ANEMemoryError = ANEMemoryUtils::ANEMemoryError;

}  // namespace vocastrand
