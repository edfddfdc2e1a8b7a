/*
 * Drives a prefill model and a generate model that share one model state, in which every layer has
 * a key buffer and a value buffer of half-precision numbers. A caller first loads a snapshot with
 * reset or clears the buffers with resetToZero, then feeds conditioning through prefill and takes
 * frames one at a time from generateFrame. position_ says where the next write goes and must
 * always match the buffers, so snapshots carry it along with them. The free functions at the top
 * and in PocketTtsStateBuffers move raw 16-bit patterns between plain vectors and tensors whose
 * memory may have gaps.
 */
#include "speech/tts/pockettts/PocketTtsStateEngine.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/ml/HalfConversion.hpp"
#include "speech/tts/pockettts/PocketTtsArrays.hpp"
#include "speech/tts/pockettts/PocketTtsConfig.hpp"
#include "speech/tts/pockettts/PocketTtsKVCache.hpp"

namespace vocastrand::tts::pockettts {

namespace {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLMultiArrayPtr;

constexpr std::int64_t width = PocketTtsConstants::embeddingDim;
constexpr int latentDim = PocketTtsConstants::latentDim;

std::string keyName(int layer) { return "k_cache" + std::to_string(layer); }
std::string valueName(int layer) { return "v_cache" + std::to_string(layer); }

// Copies as many values as both sides have room for: surplus values are dropped, and with too few
// the remaining elements stay as MLMultiArray::make left them.
MLMultiArrayPtr floatArray(std::vector<std::int64_t> shape, std::span<const float> values) {
  auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
  const auto count = std::min<std::size_t>(values.size(), static_cast<std::size_t>(array->count()));
  if (count > 0) std::memcpy(array->data<float>(), values.data(), count * sizeof(float));
  return array;
}

MLMultiArrayPtr scalar(float value) { return floatArray({1}, std::span<const float>(&value, 1)); }

// Guards the casts to uint16_t in write and read, which are only meaningful when each element is
// 16 bits wide.
void requireFloat16(const MLMultiArray& tensor, const std::string& name) {
  if (tensor.dataType() != MLMultiArrayDataType::float16) throw PocketTtsStateError::unsupportedStateLayout(name);
}

// Calls `visit(elementOffset, logicalIndex)` for every element of a four-dimensional tensor, the
// last index fastest.
template <class Visit>
void walkStrided(const MLMultiArray& tensor, const std::string& name, Visit&& visit) {
  const auto& shape = tensor.shape();
  const auto& strides = tensor.strides();
  if (shape.size() != 4 || strides.size() != 4) throw PocketTtsStateError::unsupportedStateLayout(name);
  std::int64_t next = 0;
  for (std::int64_t i0 = 0; i0 < shape[0]; ++i0)
    for (std::int64_t i1 = 0; i1 < shape[1]; ++i1)
      for (std::int64_t i2 = 0; i2 < shape[2]; ++i2) {
        // Strides count elements and may exceed the packed size. With shape {1,2,2,3} and strides
        // {16,8,4,1}, element (0,1,0,2) lies at offset 8 + 2 = 10 but has logical index 6 + 2 = 8.
        const std::int64_t base = i0 * strides[0] + i1 * strides[1] + i2 * strides[2];
        for (std::int64_t i3 = 0; i3 < shape[3]; ++i3) visit(base + i3 * strides[3], next++);
      }
}

// The position as a slot count for the capacity check; a value no cache slot can have (not finite,
// negative or beyond any cache) is refused instead of being converted.
std::int64_t slotCount(float position) {
  // isfinite is needed for NaN, which would pass both comparisons. The upper bound keeps the cast
  // below within range, as converting a float that does not fit an integer is undefined.
  if (!std::isfinite(position) || position < 0.0f || position > 1e9f) {
    throw PocketTTSError::processingFailed("PocketTTS state position " + std::to_string(position) +
                                           " is not a usable slot count");
  }
  return static_cast<std::int64_t>(position);
}

}  // namespace

// The base is initialised before the members, so it copies textForm before the member takes it by
// move.
PocketTtsStateError::PocketTtsStateError(Kind kind, std::string name, std::string textForm)
    : ErrorFamily(kind, textForm), name_(std::move(name)), textForm_(std::move(textForm)) {}

PocketTtsStateError PocketTtsStateError::stateBufferMismatch(std::string stateName, std::int64_t expected,
                                                             std::int64_t actual) {
  // The text is built first because the return statement moves stateName away.
  auto text = TextForm("stateBufferMismatch").field("name", stateName).number("expected", expected).number("actual", actual).str();
  return {Kind::stateBufferMismatch, std::move(stateName), std::move(text)};
}

PocketTtsStateError PocketTtsStateError::unsupportedStateLayout(std::string stateName) {
  auto text = TextForm("unsupportedStateLayout").field("name", stateName).str();
  return {Kind::unsupportedStateLayout, std::move(stateName), std::move(text)};
}

PocketTtsStateError PocketTtsStateError::missingOutput(std::string outputName) {
  auto text = TextForm("missingOutput").field("name", outputName).str();
  return {Kind::missingOutput, std::move(outputName), std::move(text)};
}

namespace PocketTtsStateBuffers {

// Compares the strides with those of a packed tensor, from the last dimension back. Shape
// {1,2,2,3} needs {12,6,3,1}; strides {16,8,4,1} fail at the third dimension, where 3 is expected.
// A false result only sends write and read to the element-by-element walk, which accepts four
// dimensions and nothing else.
bool isContiguous(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides) {
  if (shape.size() != strides.size()) return false;
  std::int64_t expected = 1;
  for (std::size_t d = shape.size(); d-- > 0;) {
    if (strides[d] != expected) return false;
    expected *= shape[d];
  }
  return true;
}

void write(MLMultiArray& tensor, std::span<const std::uint16_t> values, const std::string& name) {
  requireFloat16(tensor, name);
  const auto expected = static_cast<std::int64_t>(values.size());
  // With the counts equal, neither the block copy nor the walk can read past the end of values.
  if (tensor.count() != expected) throw PocketTtsStateError::stateBufferMismatch(name, expected, tensor.count());
  auto* data = static_cast<std::uint16_t*>(tensor.dataPointer());
  if (isContiguous(tensor.shape(), tensor.strides())) {
    if (!values.empty()) std::memcpy(data, values.data(), values.size_bytes());
    return;
  }
  walkStrided(tensor, name, [&](std::int64_t offset, std::int64_t index) { data[offset] = values[index]; });
}

// Returns the elements in logical order with any gaps left out, so the result can be written back
// to a tensor with different strides.
std::vector<std::uint16_t> read(const MLMultiArray& tensor, const std::string& name) {
  requireFloat16(tensor, name);
  std::vector<std::uint16_t> values(static_cast<std::size_t>(tensor.count()));
  const auto* data = static_cast<const std::uint16_t*>(tensor.dataPointer());
  if (isContiguous(tensor.shape(), tensor.strides())) {
    if (!values.empty()) std::memcpy(values.data(), data, values.size() * sizeof(std::uint16_t));
    return values;
  }
  walkStrided(tensor, name, [&](std::int64_t offset, std::int64_t index) { values[index] = data[offset]; });
  return values;
}

}  // namespace PocketTtsStateBuffers

// The state comes from the member models_, since the parameter has been moved from by then;
// models_ must therefore be declared before state_. The same state is later passed to the prefill
// model too.
PocketTtsStateEngine::PocketTtsStateEngine(PocketTtsStateModels models, int layers)
    : models_(std::move(models)), state_(models_.generate->makeState()), layers_(layers) {}

void PocketTtsStateEngine::writeState(std::span<const std::uint16_t> values, const std::string& name) {
  state_->withMultiArray(name, [&](MLMultiArray& tensor) { PocketTtsStateBuffers::write(tensor, values, name); });
}

std::vector<std::uint16_t> PocketTtsStateEngine::readState(const std::string& name) const {
  // The vector is filled inside the callback, so what is returned does not point into the state's
  // memory.
  return state_->withMultiArray(name, [&](MLMultiArray& tensor) { return PocketTtsStateBuffers::read(tensor, name); });
}

void PocketTtsStateEngine::reset(const Fp16Snapshot& snapshot) {
  // Checked before the first write, so a snapshot with too few layers leaves the state untouched.
  // Extra layers are ignored.
  if (snapshot.kBuffers.size() < static_cast<std::size_t>(layers_) ||
      snapshot.vBuffers.size() < static_cast<std::size_t>(layers_)) {
    throw PocketTTSError::processingFailed("state snapshot has " + std::to_string(snapshot.kBuffers.size()) + "/" +
                                           std::to_string(snapshot.vBuffers.size()) + " layers, expected " +
                                           std::to_string(layers_));
  }
  for (int i = 0; i < layers_; ++i) {
    writeState(snapshot.kBuffers[static_cast<std::size_t>(i)], keyName(i));
    writeState(snapshot.vBuffers[static_cast<std::size_t>(i)], valueName(i));
  }
  // Set last, so the position changes only once all buffers hold the snapshot.
  position_ = snapshot.position;
}

void PocketTtsStateEngine::resetToZero() {
  // A half with all bits clear is 0.0, so one zero vector serves every buffer. Its length must
  // equal each tensor's count, or write throws.
  const std::vector<std::uint16_t> zeros(static_cast<std::size_t>(stateElements), 0);
  for (int i = 0; i < layers_; ++i) {
    writeState(zeros, keyName(i));
    writeState(zeros, valueName(i));
  }
  position_ = 0.0f;
}

// The inverse of reset: it copies both buffers of each layer and the position, so a conditioned
// state can be restored later without running the prefill model again.
PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::captureSnapshot() const {
  Fp16Snapshot snapshot;
  snapshot.kBuffers.reserve(static_cast<std::size_t>(layers_));
  snapshot.vBuffers.reserve(static_cast<std::size_t>(layers_));
  for (int i = 0; i < layers_; ++i) {
    snapshot.kBuffers.push_back(readState(keyName(i)));
    snapshot.vBuffers.push_back(readState(valueName(i)));
  }
  snapshot.position = position_;
  return snapshot;
}

void PocketTtsStateEngine::prefill(std::span<const float> flatConditioning, int tokenCount) {
  if (tokenCount < 1) return;
  // Checks room for all tokens at once, before the first batch, so a request that is too long
  // fails without advancing the state.
  PocketTtsSynthesizer::validateKVCacheCapacity(slotCount(position_), tokenCount);
  constexpr int rows = PocketTtsConstants::condPrefillMaxTokens;
  for (int offset = 0; offset < tokenCount;) {
    // The model input has a fixed number of rows, and valid_len tells how many are in use. If rows
    // were 16, 40 tokens would run as batches of 16, 16 and 8.
    const int chunk = std::min(tokenCount - offset, rows);
    const std::size_t start = static_cast<std::size_t>(offset) * width;
    std::span<const float> values;
    // subspan must not start past the end. When flatConditioning is shorter than tokenCount rows,
    // the batch gets the values that remain, or none.
    if (start < flatConditioning.size()) {
      values = flatConditioning.subspan(start, std::min(flatConditioning.size() - start,
                                                        static_cast<std::size_t>(chunk) * width));
    }
    MLDictionaryFeatureProvider inputs(std::map<std::string, MLFeatureValue>{
        {"conditioning", floatArray({1, rows, width}, values)},
        {"valid_len", scalar(static_cast<float>(chunk))},
        {"position", scalar(position_)}});
    const auto outputs = models_.prefill->prediction(inputs, *state_);
    const auto newPosition = outputs.featureValue("new_position");
    const auto array = newPosition ? newPosition->multiArrayValue() : nullptr;
    // A position reported by the model takes precedence; otherwise the batch size is added. This
    // must happen before the next batch, which passes position_ as its input.
    if (array && array->count() > 0) {
      position_ = static_cast<float>((*array)[0]);
    } else {
      position_ += static_cast<float>(chunk);
    }
    offset += chunk;
  }
}

PocketTtsStateEngine::Frame PocketTtsStateEngine::generateFrame(std::span<const float> sequence,
                                                                std::span<const float> noise) {
  // Each frame takes one cache slot.
  PocketTtsSynthesizer::validateKVCacheCapacity(slotCount(position_), 1);
  MLDictionaryFeatureProvider inputs(std::map<std::string, MLFeatureValue>{
      {"sequence", floatArray({1, 1, latentDim}, sequence.first(std::min<std::size_t>(sequence.size(), latentDim)))},
      {"latent_init", floatArray({1, latentDim}, noise.first(std::min<std::size_t>(noise.size(), latentDim)))},
      {"position", scalar(position_)}});
  const auto outputs = models_.generate->prediction(inputs, *state_);
  // Treats an absent output and one that is not an array alike, naming it in the error.
  const auto arrayNamed = [&outputs](const std::string& name) {
    const auto value = outputs.featureValue(name);
    auto array = value ? value->multiArrayValue() : nullptr;
    if (!array) throw PocketTtsStateError::missingOutput(name);
    return array;
  };
  const auto latent = arrayNamed("latent_final");
  const auto eos = arrayNamed("is_eos");
  // An empty array would make the read of element 0 below invalid.
  if (eos->count() < 1) throw PocketTtsStateError::missingOutput("is_eos");
  // Reached only when both outputs are present, so a missingOutput error leaves position_ as it
  // was.
  position_ += 1.0f;
  Frame frame;
  frame.latent = readFloats(*latent, latentDim);
  // Passed on as a raw logit; deciding whether speech has ended is left to the caller.
  frame.eosLogit = static_cast<float>((*eos)[0]);
  return frame;
}

PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::fp16Snapshot(const PocketTtsVoiceCacheSnapshot& snapshot,
                                                                       int layers) {
  const auto fail = [](std::string text) { return PocketTTSError::processingFailed(std::move(text)); };
  // Requires an exact layer count, whereas reset accepts a surplus.
  if (snapshot.layers.size() != static_cast<std::size_t>(layers)) {
    throw fail("voice snapshot layer count " + std::to_string(snapshot.layers.size()) + " != model layer count " +
               std::to_string(layers));
  }
  const std::int64_t capacity = PocketTtsConstants::kvCacheMaxLen;
  const std::int64_t length = snapshot.cacheSeqLen;
  if (length > capacity) {
    throw fail("voice snapshot seqLen " + std::to_string(length) + " exceeds capacity " + std::to_string(capacity));
  }
  if (length < 0) throw fail("voice snapshot seqLen " + std::to_string(length) + " is negative");
  // Each layer's cache holds all keys, then all values. With length 3 and width 4, half is 12 and
  // the cache must have 24 floats: 0 to 11 are keys, 12 to 23 values. A negative length has to be
  // refused before this cast, which would turn it into a huge size.
  const auto half = static_cast<std::size_t>(length * width);
  Fp16Snapshot result;
  for (std::size_t i = 0; i < snapshot.layers.size(); ++i) {
    const auto& cache = snapshot.layers[i].cache;
    if (cache.size() != 2 * half) {
      throw fail("voice snapshot layer " + std::to_string(i) + " has " + std::to_string(cache.size()) +
                 " floats, expected " + std::to_string(2 * half));
    }
    // Buffers have the full state size because write demands an exact match; slots beyond the
    // voice stay zero.
    std::vector<std::uint16_t> k(static_cast<std::size_t>(stateElements), 0);
    std::vector<std::uint16_t> v(static_cast<std::size_t>(stateElements), 0);
    platform::ml::convertFloatsToHalves(cache.data(), k.data(), half);
    platform::ml::convertFloatsToHalves(cache.data() + half, v.data(), half);
    result.kBuffers.push_back(std::move(k));
    result.vBuffers.push_back(std::move(v));
  }
  // The position is taken from the first layer's offset, not from cacheSeqLen, and the other
  // layers' offsets are not consulted.
  result.position = snapshot.layers.empty() ? 0.0f : static_cast<float>(snapshot.layers.front().offset);
  return result;
}

}  // namespace vocastrand::tts::pockettts
