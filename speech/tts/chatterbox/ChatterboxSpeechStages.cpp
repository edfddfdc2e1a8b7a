/*
 * Turns generated speech tokens into audio samples in two model runs: runFlow lays the voice's
 * reference tokens and the new tokens end to end and gets one mel spectrogram for both, then
 * runVocoder cuts off the reference part and renders the rest. Lengths follow from two mel frames
 * per token and 480 samples per frame. Both draw from the caller's generator, so the flow has to
 * run first for a seed to reproduce its audio. Callers must make sure beforehand that reference
 * and speech tokens together fit the flow's slots.
 */
#include "speech/tts/chatterbox/ChatterboxSpeechStages.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "speech/tts/chatterbox/ChatterboxError.hpp"
#include "speech/tts/chatterbox/ChatterboxMLSupport.hpp"

namespace vocastrand::tts::chatterbox::ChatterboxSpeechStages {

namespace {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureType;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLMultiArrayPtr;

constexpr int melChannels = 80;
constexpr int speakerEmbeddingSize = 192;
constexpr int hiftHarmonics = 9;
// At 24 kHz this is 20 ms, so one speech token, which spans two frames, becomes 960 samples or 40
// ms.
constexpr std::size_t samplesPerMelFrame = 480;
constexpr float fadePi = 3.1415925f;

}  // namespace

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Arrays come back in the order of `names`, so callers pick them by position. The first unusable
// entry ends the call, with the same message whichever name it was.
std::vector<MLMultiArrayPtr> outputs(const MLDictionaryFeatureProvider& result, std::initializer_list<const char*> names,
                                     const char* missing) {
  std::vector<MLMultiArrayPtr> arrays;
  for (const char* name : names) {
    const auto value = result.featureValue(name);
    if (!value || value->type() != MLFeatureType::multiArray || !value->multiArrayValue()) {
      throw ChatterboxError::processingFailed(missing);
    }
    arrays.push_back(value->multiArrayValue());
  }
  return arrays;
}

// Guards the raw index arithmetic and memcpy calls that follow it in the callers. Only a shortfall
// throws; a longer buffer passes.
void requireCount(const std::vector<float>& values, std::size_t needed, const char* what) {
  if (values.size() < needed) {
    throw ChatterboxError::processingFailed(std::string(what) + " holds " + std::to_string(values.size()) +
                                            " values, expected " + std::to_string(needed));
  }
}

MLMultiArrayPtr int32Scalar(std::int32_t value) {
  auto array = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  array->data<std::int32_t>()[0] = value;
  return array;
}

MLMultiArrayPtr runFlow(platform::ml::MLModel& flow, const ChatterboxTables::Voice& voice,
                        const std::vector<std::int32_t>& speechTokens, Buckets buckets, SplitMix64& rng) {
  const auto& prompt = voice.promptTokens;
  const std::size_t total = prompt.size() + speechTokens.size();
  auto tokens = MLMultiArray::make({1, buckets.flowTokens}, MLMultiArrayDataType::int32);
  std::int32_t* tokenData = tokens->data<std::int32_t>();
  std::copy(prompt.begin(), prompt.end(), tokenData);
  std::copy(speechTokens.begin(), speechTokens.end(), tokenData + prompt.size());

  // This array is frame-major, unlike `z` and the vocoder's mel, so the reference frames fill its
  // leading rows and a single memcpy places them.
  auto promptFeat = MLMultiArray::make({1, buckets.melFrames, melChannels}, MLMultiArrayDataType::float32);
  std::memcpy(promptFeat->data<float>(), voice.promptFeat.values.data(), voice.promptFeat.values.size() * sizeof(float));
  auto embedding = MLMultiArray::make({1, speakerEmbeddingSize}, MLMultiArrayDataType::float32);
  std::memcpy(embedding->data<float>(), voice.embedding.data(), voice.embedding.size() * sizeof(float));

  auto z = MLMultiArray::make({1, melChannels, buckets.melFrames}, MLMultiArrayDataType::float32);
  float* zData = z->data<float>();
  const auto frames = static_cast<std::size_t>(buckets.melFrames);
  // Noise goes only into the first 2 * total frames of each channel, while the stride stays the
  // full bucket. With 250 reference and 100 speech tokens that is 700 draws per channel, 56,000 in
  // all. Swapping the loops would hand each cell a different draw and change the audio for a given
  // seed.
  for (std::size_t c = 0; c < static_cast<std::size_t>(melChannels); ++c) {
    for (std::size_t f = 0; f < 2 * total; ++f) zData[c * frames + f] = static_cast<float>(rng.nextGaussian());
  }

  MLDictionaryFeatureProvider input;
  input.set("tokens", tokens);
  input.set("token_len", int32Scalar(static_cast<std::int32_t>(total)));
  input.set("prompt_len", int32Scalar(static_cast<std::int32_t>(prompt.size())));
  input.set("prompt_feat", promptFeat);
  input.set("embedding", embedding);
  input.set("z", z);
  const auto result = flow.prediction(input);
  return outputs(result, {"mel"}, "flow output missing")[0];
}

std::vector<float> runVocoder(platform::ml::MLModel& vocoder, const ChatterboxTables::Voice& voice,
                              const MLMultiArray& flowMel, std::int64_t melFrames, Buckets buckets, SplitMix64& rng) {
  const std::vector<float> flow = ChatterboxMLSupport::floatBuffer(flowMel);
  const auto frames = static_cast<std::size_t>(buckets.melFrames);
  requireCount(flow, melChannels * frames, "flow mel");
  const std::size_t cut = 2 * voice.promptTokens.size();
  auto mel = MLMultiArray::make({1, melChannels, buckets.melFrames}, MLMultiArrayDataType::float32);
  float* melData = mel->data<float>();
  // The mel is channel-major, so the reference frames must be cut out of each channel separately.
  // With 250 reference tokens and melFrames 200, frames 500 to 699 of each channel move to 0 to
  // 199. cut + melFrames must not exceed the bucket, or a copy would run into the next channel.
  for (std::size_t c = 0; c < static_cast<std::size_t>(melChannels); ++c) {
    std::memcpy(melData + c * frames, flow.data() + c * frames + cut, static_cast<std::size_t>(melFrames) * sizeof(float));
  }

  auto phases = MLMultiArray::make({1, hiftHarmonics, 1}, MLMultiArrayDataType::float32);
  float* phaseData = phases->data<float>();
  // Starting at 1 takes eight draws, not nine; one draw more would shift all the noise that
  // follows.
  for (int h = 1; h < hiftHarmonics; ++h) phaseData[h] = rng.nextPhase();

  // The noise spans the whole bucket however short the speech is, because the model's input has a
  // fixed length.
  const std::int64_t noiseLength = std::int64_t(buckets.melFrames) * static_cast<std::int64_t>(samplesPerMelFrame);
  auto noise = MLMultiArray::make({1, hiftHarmonics, noiseLength}, MLMultiArrayDataType::float32);
  float* noiseData = noise->data<float>();
  const std::int64_t noiseCount = noise->count();
  for (std::int64_t i = 0; i < noiseCount; ++i) noiseData[i] = static_cast<float>(rng.nextGaussian());

  MLDictionaryFeatureProvider input;
  input.set("mel", mel);
  input.set("phase_vec", phases);
  input.set("noise", noise);
  const auto result = vocoder.prediction(input);
  std::vector<float> samples = ChatterboxMLSupport::floatBuffer(*outputs(result, {"audio"}, "vocoder output missing")[0]);

  // The model renders the full bucket, so the tail past the real frames is dropped: 200 frames
  // keep 96,000 samples, or 4 seconds.
  const std::size_t keep = static_cast<std::size_t>(melFrames) * samplesPerMelFrame;
  if (samples.size() > keep) samples.resize(keep);
  const std::size_t fade = samplesPerMelFrame;
  std::fill(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(std::min(fade, samples.size())), 0.0f);
  for (std::size_t i = 0; i < fade && fade + i < samples.size(); ++i) {
    // The angle runs from pi down to about 0, so the gain climbs from 0 at i = 0 through about 0.5
    // at i = 240 to 1 at i = 479, meeting the untouched samples without a step.
    const float angle = static_cast<float>(i) * fadePi / -479.0f + fadePi;
    samples[fade + i] *= (std::cos(angle) + 1.0f) * 0.5f;
  }
  return samples;
}

}  // namespace vocastrand::tts::chatterbox::ChatterboxSpeechStages
