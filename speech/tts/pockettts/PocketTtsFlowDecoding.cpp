/*
 * Prepares the small float32 arrays that the flow-LM step takes and turns that step's output into
 * one latent frame. flowDecode() flattens the transformer output, fills a noise array from the
 * caller's generator, runs one prediction and copies the result into a fixed-size array. Its only
 * lasting effect is on the generator, so the order of calls decides which noise a frame gets.
 */
#include "speech/tts/pockettts/PocketTtsFlowDecoding.hpp"

#include <bit>
#include <cstring>
#include <string>

#include "speech/tts/pockettts/PocketTtsArrays.hpp"

namespace vocastrand::tts::pockettts::PocketTtsSynthesizer {

namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLMultiArrayPtr;

constexpr int latentDim = PocketTtsConstants::latentDim;

PocketTTSError failure(std::string text) { return PocketTTSError::processingFailed(std::move(text)); }

// A float32 array of `shape` holding the first `count` values of `values`.
MLMultiArrayPtr arrayOfFirst(std::vector<std::int64_t> shape, std::span<const float> values, std::size_t count) {
  // Checked before the copy, which would otherwise read past the span. Surplus values are ignored,
  // and `count` must not exceed the number of elements in `shape`.
  if (values.size() < count) {
    throw failure("expected at least " + std::to_string(count) + " values, got " + std::to_string(values.size()));
  }
  auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
  std::memcpy(array->data<float>(), values.data(), count * sizeof(float));
  return array;
}

}  // namespace

MLMultiArrayPtr createSequenceFromLatent(std::span<const float> latent) {
  return arrayOfFirst({1, 1, latentDim}, latent, latentDim);
}

MLMultiArrayPtr createNaNSequence() {
  auto array = MLMultiArray::make({1, 1, latentDim}, MLMultiArrayDataType::float32);
  float* values = array->data<float>();
  // The bits are written out because the exact payload of a library quiet NaN is left to the
  // implementation.
  for (int i = 0; i < latentDim; ++i) values[i] = std::bit_cast<float>(0x7FC00000u);
  return array;
}

MLMultiArrayPtr createBosEmbedding(std::span<const float> embedding) {
  return arrayOfFirst({latentDim}, embedding, latentDim);
}

MLMultiArrayPtr reshapeToFlat(const MLMultiArray& array, int dim) {
  auto flat = MLMultiArray::make({1, dim}, MLMultiArrayDataType::float32);
  copyFloats(array, flat->data<float>(), dim);
  return flat;
}

std::array<float, latentDim> flowDecode(const MLMultiArray& transformerOut, float temperature,
                                        const platform::ml::MLModel& model, SeededRNG& rng) {
  auto latentInit = MLMultiArray::make({1, latentDim}, MLMultiArrayDataType::float32);
  // The noise goes straight into the array's own storage. The generator has moved on before the
  // prediction runs, so it stays advanced even if the prediction throws.
  drawFrameNoise(rng, temperature, std::span<float, latentDim>(latentInit->data<float>(), latentDim));
  platform::ml::MLDictionaryFeatureProvider inputs;
  inputs.set("transformer_out", reshapeToFlat(transformerOut, PocketTtsConstants::transformerDim));
  inputs.set("latent_init", std::move(latentInit));
  const auto outputs = model.prediction(inputs);

  // "latent_final", else the first output name (in name order), else none.
  const auto names = outputs.featureNames();
  std::string name;
  if (names.count("latent_final")) name = "latent_final";
  else if (!names.empty()) name = *names.begin();
  const auto value = outputs.featureValue(name);
  const MLMultiArrayPtr latent = value ? value->multiArrayValue() : nullptr;
  // One test covers an absent output, one that is not an array and one with too few values; only
  // the first latentDim values are used, so a longer array passes.
  if (!latent || latent->count() < latentDim) throw failure("Missing fused flow decoder latent_final output");
  std::array<float, latentDim> result{};
  copyFloats(*latent, result.data(), latentDim);
  return result;
}

}  // namespace vocastrand::tts::pockettts::PocketTtsSynthesizer
