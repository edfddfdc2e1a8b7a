#pragma once
// A multi-dimensional array of float16, float32, float64 or int32 elements with a shape and int64
// strides (in elements). Arrays are shared objects (std::shared_ptr): feature values, pools and
// caches hand back the same object, and identity is pointer identity.
//
// Storage is either owned (64-byte aligned, dense or padded strides) or external: any pointer with
// any strides, and a deallocator that runs exactly once, when the array goes away. Element access
// by linear index walks the shape in row-major order and goes through the strides, so padded
// storage reads the same as dense storage. Arrays are not synchronised: whoever holds one decides
// who writes it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace platform::ml {

enum class MLMultiArrayDataType { float16, float32, float64, int32 };

// The element type's Core ML code, the number every message that shows an element type prints:
// float16 65552, float32 65568, double 65600, int32 131104 (0x10000 for floating point or 0x20000
// for integers, plus the width in bits).
int dataTypeCode(MLMultiArrayDataType type) noexcept;
// The element type of a code above; nothing for any other number.
std::optional<MLMultiArrayDataType> dataTypeFromCode(long code) noexcept;
// Bytes per element: 2, 4, 8, 4.
std::size_t elementSize(MLMultiArrayDataType type) noexcept;
// "float16", "float32", "double", "int32" (the names model descriptions use).
std::string_view dataTypeName(MLMultiArrayDataType type) noexcept;
// Accepts the names above, and "float64" for double; nothing for anything else.
std::optional<MLMultiArrayDataType> dataTypeFromName(std::string_view name) noexcept;

// The largest array this runtime makes or accepts: 4 GiB. Larger shapes come only from broken
// or hostile model descriptions.
inline constexpr std::uint64_t maximumArrayBytes = std::uint64_t(1) << 32;

// The bytes an array of `shape` and `dataType` spans with `strides` (dense strides when empty);
// nullopt when a dimension or stride is negative, a product overflows, or the result is above
// maximumArrayBytes.
std::optional<std::uint64_t> checkedArrayBytes(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType,
                                               const std::vector<std::int64_t>& strides = {});

// Row-major strides of a dense array of `shape`.
std::vector<std::int64_t> denseStrides(const std::vector<std::int64_t>& shape);

class MLMultiArray {
 public:
  using Deallocator = std::function<void(void* data)>;
  inline static constexpr std::size_t alignment = 64;

  // A new zero-filled, dense, 64-byte aligned array. Throws MLModelError (parameters) for a
  // layout wrap() refuses and for one above maximumArrayBytes.
  static std::shared_ptr<MLMultiArray> make(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType);
  // A new zero-filled, 64-byte aligned array laid out with the given (for example padded) strides.
  // `zeroFill` false leaves the storage as the allocator returned it.
  static std::shared_ptr<MLMultiArray> make(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType,
                                            std::vector<std::int64_t> strides, bool zeroFill = true);
  // An array over storage it does not allocate. `deallocator` (may be empty) runs once with `data`
  // when the array is destroyed. Throws MLModelError (parameters) on negative dimensions or
  // strides, a stride list whose length differs from the shape's, or a span whose size overflows.
  static std::shared_ptr<MLMultiArray> wrap(void* data, std::vector<std::int64_t> shape,
                                            MLMultiArrayDataType dataType, std::vector<std::int64_t> strides,
                                            Deallocator deallocator = {});

  ~MLMultiArray();
  MLMultiArray(const MLMultiArray&) = delete;
  MLMultiArray& operator=(const MLMultiArray&) = delete;

  const std::vector<std::int64_t>& shape() const noexcept { return shape_; }
  const std::vector<std::int64_t>& strides() const noexcept { return strides_; }
  MLMultiArrayDataType dataType() const noexcept { return dataType_; }
  // Product of the shape (1 for rank 0).
  std::int64_t count() const noexcept { return count_; }
  void* dataPointer() const noexcept { return data_; }
  // Storage span in bytes: the largest stride × dimension over all axes, times the element size
  // (the outer stride × outer dimension for the usual row-major layouts).
  std::size_t byteLength() const noexcept { return byteLength_; }
  // Raw bytes of the storage span.
  std::span<std::byte> bytes() const noexcept { return {static_cast<std::byte*>(data_), byteLength_}; }
  // True when the strides are the dense row-major strides of the shape.
  bool isDense() const noexcept { return dense_; }

  // Element `linearIndex` (row-major over the shape) converted to double.
  double operator[](std::int64_t linearIndex) const { return valueAtOffset(offsetOf(linearIndex)); }
  double value(std::int64_t linearIndex) const { return (*this)[linearIndex]; }
  // Sets element `linearIndex`, converting to the element type: float16 rounds to nearest even,
  // int32 truncates toward zero (clamped to the int32 range; NaN becomes 0).
  void setValue(std::int64_t linearIndex, double value) { setValueAtOffset(offsetOf(linearIndex), value); }
  // Multi-index access (one index per dimension).
  double value(std::span<const std::int64_t> index) const { return valueAtOffset(offsetOf(index)); }
  void setValue(std::span<const std::int64_t> index, double value) { setValueAtOffset(offsetOf(index), value); }

  // Typed pointer to the storage; throws MLModelError (featureType) when T does not match the data
  // type (float16 storage is std::uint16_t).
  template <class T>
  T* data() const {
    checkElementType(sizeof(T), typeTag<T>());
    return static_cast<T*>(data_);
  }

  // Storage offset in elements of a linear or multi-index; throws std::out_of_range when outside.
  std::int64_t offsetOf(std::int64_t linearIndex) const;
  std::int64_t offsetOf(std::span<const std::int64_t> index) const;

  double valueAtOffset(std::int64_t offset) const noexcept;
  void setValueAtOffset(std::int64_t offset, double value) noexcept;

  std::string describeShape() const;

  // The model runtime's own view of this storage (opaque here): made at the array's first
  // prediction and kept for the next ones, which the storage, shape and strides, fixed for the
  // array's life, allow. Any thread may read or set it.
  std::shared_ptr<const void> runtimeView() const noexcept { return runtimeView_.load(std::memory_order_acquire); }
  void keepRuntimeView(std::shared_ptr<const void> view) const noexcept {
    runtimeView_.store(std::move(view), std::memory_order_release);
  }

 private:
  MLMultiArray(void* data, std::vector<std::int64_t> shape, MLMultiArrayDataType dataType,
               std::vector<std::int64_t> strides, Deallocator deallocator);
  enum class TypeTag { floating16, floating32, floating64, integer32, other };
  template <class T>
  static constexpr TypeTag typeTag() {
    if constexpr (std::is_same_v<std::remove_const_t<T>, std::uint16_t>) return TypeTag::floating16;
    else if constexpr (std::is_same_v<std::remove_const_t<T>, float>) return TypeTag::floating32;
    else if constexpr (std::is_same_v<std::remove_const_t<T>, double>) return TypeTag::floating64;
    else if constexpr (std::is_same_v<std::remove_const_t<T>, std::int32_t>) return TypeTag::integer32;
    else return TypeTag::other;
  }
  void checkElementType(std::size_t size, TypeTag tag) const;

  void* data_;
  std::vector<std::int64_t> shape_;
  std::vector<std::int64_t> strides_;
  MLMultiArrayDataType dataType_;
  Deallocator deallocator_;
  std::int64_t count_ = 1;
  std::size_t byteLength_ = 0;
  bool dense_ = true;
  mutable std::atomic<std::shared_ptr<const void>> runtimeView_;
};

using MLMultiArrayPtr = std::shared_ptr<MLMultiArray>;

// Same shape vector, printed as [a, b, c].
std::string describeShape(const std::vector<std::int64_t>& shape);

}  // namespace platform::ml
