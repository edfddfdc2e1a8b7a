/*
 * Converts model arrays to float vectors and copies the prefill's key and value caches into the
 * decoder's state. seedState() validates both caches before it writes anything, then goes layer by
 * layer, checking each state buffer just before filling it. Failures of shape, type or presence
 * are reported as one error kind, missingOutput, whose name tells which array was at fault.
 */
#include "speech/tts/neutts/NeuTtsDecoderState.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/ml/HalfConversion.hpp"
#include "speech/tts/neutts/NeuTtsConstants.hpp"

namespace vocastrand::neutts {
namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

constexpr std::int64_t layerValues = NeuTtsConstants::layerCacheValues;

// The caches must be dense float32 holding every layer, or the copy would read past them or
// reinterpret other bytes.
void checkCache(const MLMultiArray& cache, const std::string& name) {
  // 28 layers of 1,048,576 values make 29,360,128, the smallest count accepted. A larger array
  // passes, and its surplus is never read.
  if (cache.dataType() != MLMultiArrayDataType::float32 || !cache.isDense() ||
      cache.count() < layerValues * NeuTtsConstants::layerCount) {
    throw NeuTtsSynthesisError::missingOutput(name);
  }
}

// Copies one layer of a cache into the state buffer called prefix plus layer number. The name is
// looked up before the buffer is requested, so an absent buffer is reported as missingOutput with
// its full name.
void seedLayer(platform::ml::MLState& state, const MLMultiArray& cache, const std::string& prefix, int layer) {
  const std::string name = prefix + std::to_string(layer);
  if (!state.stateNames().contains(name)) throw NeuTtsSynthesisError::missingOutput(name);
  const auto buffer = state.multiArray(name);
  if (buffer->dataType() != MLMultiArrayDataType::float16 || !buffer->isDense() || buffer->count() < layerValues ||
      buffer->bytes().empty()) {
    throw NeuTtsSynthesisError::missingOutput(name);
  }
  // Layers lie back to back, so layer 3 starts at value 3 x 1,048,576 = 3,145,728. The half floats
  // are written through std::uint16_t as raw 16-bit patterns. A buffer larger than one layer keeps
  // its remaining values unchanged.
  platform::ml::convertFloatsToHalves(cache.data<float>() + layer * layerValues, buffer->data<std::uint16_t>(),
                                      static_cast<std::size_t>(layerValues));
}

}  // namespace

NeuTtsSynthesisError::NeuTtsSynthesisError(Kind kind, std::string description, std::string name)
    : ErrorFamily(kind, std::move(description)), name_(std::move(name)) {}

NeuTtsSynthesisError NeuTtsSynthesisError::missingOutput(std::string name) {
  return {Kind::missingOutput, "Model output '" + name + "' missing or has unexpected type", name};
}
NeuTtsSynthesisError NeuTtsSynthesisError::noSpeechGenerated() {
  return {Kind::noSpeechGenerated, "The language model produced no speech tokens"};
}
std::string NeuTtsSynthesisError::textForm() const {
  if (kind() == Kind::missingOutput) return TextForm("missingOutput").field("", name_).str();
  return "noSpeechGenerated";
}

void readFloats(const MLMultiArray& array, std::vector<float>& values) {
  const auto count = static_cast<std::size_t>(array.count());
  // The vector is resized before the type is checked, so after a throw it already has the new size
  // but not the array's values. Passing the same vector again lets its storage be reused.
  values.resize(count);
  switch (array.dataType()) {
    case MLMultiArrayDataType::float16:
      if (array.isDense()) {
        platform::ml::convertHalvesToFloats(array.data<std::uint16_t>(), values.data(), count);
        return;
      }
      // A float array that is not dense leaves the switch for the loop below, because a flat copy
      // would follow memory order instead of element order.
      break;
    case MLMultiArrayDataType::float32:
      if (array.isDense()) {
        const float* source = array.data<float>();
        std::copy(source, source + count, values.begin());
        return;
      }
      break;
    default:
      throw NeuTtsSynthesisError::missingOutput("unexpected dataType " +
                                                std::to_string(platform::ml::dataTypeCode(array.dataType())));
  }
  // A strided view: element by element, in row-major order.
  for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<float>(array.value(static_cast<std::int64_t>(i)));
}

std::vector<float> floatBuffer(const MLMultiArray& array) {
  std::vector<float> values;
  readFloats(array, values);
  return values;
}

// A bad state buffer is found only when its layer is reached. If that throws, the layers before it
// have already been overwritten, and the state is then a mix of old and new values.
void seedState(platform::ml::MLState& state, const MLMultiArray& kvK, const MLMultiArray& kvV) {
  checkCache(kvK, "kv_k");
  checkCache(kvV, "kv_v");
  for (int layer = 0; layer < NeuTtsConstants::layerCount; ++layer) {
    seedLayer(state, kvK, "kv_k_", layer);
    seedLayer(state, kvV, "kv_v_", layer);
  }
}

}  // namespace vocastrand::neutts
