/*
 * Reads model outputs through their strides and copies them either into a float vector or into a
 * decoder state's per-layer float16 buffers. Both public functions first reject arrays whose rows
 * are not contiguous or whose elements are not float16 or float32. They then walk the array as
 * contiguous runs, each tagged with its storage offset and its logical index, so padding between
 * rows is stepped over. Seeding also checks sizes and collects every destination pointer before
 * the first write, so a failure in those checks leaves the state as it was.
 */
#include "speech/tts/chatterbox/ChatterboxMLSupport.hpp"

#include <cstring>
#include <string>

#include "platform/ml/HalfConversion.hpp"
#include "speech/tts/chatterbox/ChatterboxError.hpp"

namespace vocastrand::tts::chatterbox::ChatterboxMLSupport {

namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

bool isFloatType(MLMultiArrayDataType type) {
  return type == MLMultiArrayDataType::float16 || type == MLMultiArrayDataType::float32;
}

// Every reader here treats a run as adjacent values, in a block copy or a bulk conversion, so the
// last stride has to be 1. Outer strides may be larger, which is how padded rows appear. An array
// without strides is rejected too, since back() needs at least one element.
void checkReadable(const MLMultiArray& array) {
  const auto& strides = array.strides();
  if (strides.empty() || strides.back() != 1) {
    throw ChatterboxError::processingFailed("innermost stride " + platform::ml::describeShape(strides) + " unsupported");
  }
  if (!isFloatType(array.dataType())) {
    throw ChatterboxError::processingFailed("unexpected MLMultiArray dataType " +
                                            std::to_string(platform::ml::dataTypeCode(array.dataType())));
  }
}

// Calls visit(storageOffset, firstLogicalIndex, length) for every run of the array's logical
// elements that lies contiguously in storage: the whole array when it is dense, else one row at a
// time (the row's outer indices decomposed with the last outer dimension varying fastest).
template <class Visit>
void forEachRun(const MLMultiArray& array, Visit&& visit) {
  const std::int64_t count = array.count();
  if (count == 0) return;
  if (array.isDense()) {
    visit(std::int64_t(0), std::int64_t(0), count);
    return;
  }
  const auto& shape = array.shape();
  const auto& strides = array.strides();
  const std::int64_t inner = shape.empty() ? 1 : shape.back();
  // Rows are numbered across all outer dimensions. An innermost dimension of 1 gives one run per
  // element.
  const std::int64_t rows = inner >= 2 ? count / inner : count;
  const std::int64_t rowLength = inner >= 2 ? inner : 1;
  const std::size_t outer = shape.empty() ? 0 : shape.size() - 1;
  for (std::int64_t r = 0; r < rows; ++r) {
    std::int64_t offset = 0;
    std::int64_t rest = r;
    // Splits the row number into outer indices, last outer dimension first. With shape [2, 3, 4]
    // and strides [32, 8, 1], row 4 gives 4 % 3 = 1, adding 8, then 1 % 2 = 1, adding 32: the run
    // starts at storage 40 and at logical index 16.
    for (std::size_t d = outer; d-- > 0;) {
      offset += (rest % shape[d]) * strides[d];
      rest /= shape[d];
    }
    visit(offset, r * rowLength, rowLength);
  }
}

// Writes logical elements [first, first + count) of `source` into `destination` as float16.
void copyAsHalves(const MLMultiArray& source, std::int64_t first, std::int64_t count, std::uint16_t* destination) {
  const std::int64_t last = first + count;
  // Clips each run to the requested window, because a layer may begin or end inside a run. With
  // rows of 4 and a window of 6 to 11, the row at 4 yields elements 6 and 7 from storage offset +
  // 2 into destination 0, and the row at 8 yields all four into destination 2.
  forEachRun(source, [&](std::int64_t offset, std::int64_t logical, std::int64_t length) {
    const std::int64_t begin = std::max(logical, first);
    const std::int64_t end = std::min(logical + length, last);
    // Runs wholly before or after the window are skipped here, before any pointer is used.
    if (begin >= end) return;
    const std::int64_t storage = offset + (begin - logical);
    std::uint16_t* out = destination + (begin - first);
    if (source.dataType() == MLMultiArrayDataType::float16) {
      std::memcpy(out, static_cast<const std::uint16_t*>(source.dataPointer()) + storage,
                  static_cast<std::size_t>(end - begin) * sizeof(std::uint16_t));
    } else {
      platform::ml::convertFloatsToHalves(static_cast<const float*>(source.dataPointer()) + storage, out,
                                          static_cast<std::size_t>(end - begin));
    }
  });
}

// Accepts an output larger than needed: the copies stop at the last layer's end, so surplus values
// are ignored.
void checkSize(const MLMultiArray& output, const char* name, std::int64_t needed) {
  if (output.count() < needed) {
    throw ChatterboxError::processingFailed(std::string("prefill output ") + name + " holds " +
                                            std::to_string(output.count()) + " values, expected at least " +
                                            std::to_string(needed));
  }
}

// Finds one layer's destination and reports a runtime lookup error, a null buffer, a wrong type,
// absent storage and a short buffer as the same failure. The result owns nothing: the local
// shared_ptr is released on return, so the pointer may be used only while the state keeps that
// buffer alive.
std::uint16_t* stateStorage(platform::ml::MLState& state, const std::string& name, std::int64_t layerElements) {
  const auto unavailable = [&] { return ChatterboxError::processingFailed("state buffer " + name + " unavailable"); };
  std::shared_ptr<MLMultiArray> buffer;
  try {
    buffer = state.multiArray(name);
  } catch (const platform::ml::MLModelError&) {
    throw unavailable();
  }
  // The layer is written as one block of 16-bit values from this pointer, so the byte length must
  // cover two bytes per element.
  if (!buffer || buffer->dataType() != MLMultiArrayDataType::float16 || buffer->dataPointer() == nullptr ||
      buffer->byteLength() < static_cast<std::size_t>(layerElements) * sizeof(std::uint16_t)) {
    throw unavailable();
  }
  return static_cast<std::uint16_t*>(buffer->dataPointer());
}

}  // namespace

std::vector<float> floatBuffer(const MLMultiArray& array) {
  checkReadable(array);
  std::vector<float> values(static_cast<std::size_t>(array.count()), 0.0f);
  const bool half = array.dataType() == MLMultiArrayDataType::float16;
  // The runs cover each logical index once, so writing at data() + logical packs the rows without
  // gaps.
  forEachRun(array, [&](std::int64_t offset, std::int64_t logical, std::int64_t length) {
    float* out = values.data() + logical;
    if (half) {
      platform::ml::convertHalvesToFloats(static_cast<const std::uint16_t*>(array.dataPointer()) + offset, out,
                                          static_cast<std::size_t>(length));
    } else {
      std::memcpy(out, static_cast<const float*>(array.dataPointer()) + offset,
                  static_cast<std::size_t>(length) * sizeof(float));
    }
  });
  return values;
}

void seedState(platform::ml::MLState& state, const MLMultiArray& kvK, const MLMultiArray& kvV, int layerCount,
               std::int64_t layerElements) {
  checkReadable(kvK);
  checkReadable(kvV);
  // With 12 layers of 12 x 1536 x 64 = 1179648 values, each output must hold at least 14155776,
  // and layer 2 starts at 2359296.
  const std::int64_t needed = static_cast<std::int64_t>(layerCount) * layerElements;
  checkSize(kvK, "kv_k", needed);
  checkSize(kvV, "kv_v", needed);
  std::vector<std::uint16_t*> keys;
  std::vector<std::uint16_t*> values;
  // Looks up all buffers before copying. Merging this loop with the next would leave earlier
  // layers seeded when a later buffer turns out to be unavailable.
  for (int i = 0; i < layerCount; ++i) {
    keys.push_back(stateStorage(state, "kv_k_" + std::to_string(i), layerElements));
    values.push_back(stateStorage(state, "kv_v_" + std::to_string(i), layerElements));
  }
  for (int i = 0; i < layerCount; ++i) {
    const std::int64_t first = static_cast<std::int64_t>(i) * layerElements;
    copyAsHalves(kvK, first, layerElements, keys[static_cast<std::size_t>(i)]);
    copyAsHalves(kvV, first, layerElements, values[static_cast<std::size_t>(i)]);
  }
}

}  // namespace vocastrand::tts::chatterbox::ChatterboxMLSupport
