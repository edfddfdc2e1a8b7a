#pragma once
// The stages both Chatterbox engines share after token generation, and the small pieces of model
// glue around them: the flow model turns the voice's reference tokens plus the generated speech
// tokens into a mel spectrogram, the HiFT vocoder turns the generated part of it into 24 kHz
// samples, which are trimmed and faded in. The engines differ only in the flow's token slots (B)
// and mel frames (M).
//
// Random numbers come from the caller's generator in a fixed order: the flow noise (80 x 2n
// Gaussians, channel-major, n = reference + speech tokens), then the vocoder's 8 phases and its
// 9 x 480 x M noise Gaussians in memory order.

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "speech/tts/chatterbox/ChatterboxTables.hpp"
#include "speech/tts/common/SplitMix64.hpp"

namespace vocastrand::tts::chatterbox::ChatterboxSpeechStages {

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point start);

// The flow's token slots and mel frames.
struct Buckets {
  int flowTokens = 500;
  int melFrames = 1000;
};

// The named multi-array outputs, or processingFailed(`missing`) when one is absent or not an array.
std::vector<platform::ml::MLMultiArrayPtr> outputs(const platform::ml::MLDictionaryFeatureProvider& result,
                                                   std::initializer_list<const char*> names, const char* missing);

// processingFailed("<what> holds <n> values, expected <needed>") when `values` is too short.
void requireCount(const std::vector<float>& values, std::size_t needed, const char* what);

// An int32 array of shape [1] holding `value`.
platform::ml::MLMultiArrayPtr int32Scalar(std::int32_t value);

// Runs the flow model on the voice's reference tokens followed by `speechTokens` (which must fit
// the B slots with them) and returns its "mel" output; processingFailed("flow output missing").
platform::ml::MLMultiArrayPtr runFlow(platform::ml::MLModel& flow, const ChatterboxTables::Voice& voice,
                                      const std::vector<std::int32_t>& speechTokens, Buckets buckets, SplitMix64& rng);

// Runs the vocoder on `melFrames` frames of the flow's mel after the voice's 2 x reference frames;
// returns at most melFrames x 480 samples, the first 480 zero and the next 480 faded in by a
// raised cosine. processingFailed("vocoder output missing").
std::vector<float> runVocoder(platform::ml::MLModel& vocoder, const ChatterboxTables::Voice& voice,
                              const platform::ml::MLMultiArray& flowMel, std::int64_t melFrames, Buckets buckets,
                              SplitMix64& rng);

}  // namespace vocastrand::tts::chatterbox::ChatterboxSpeechStages
