/*
 * Turns one sequence of token ids into audio with two model runs and a length-regulation step
 * between them. The text model's per-token outputs are copied into plain channel-major vectors,
 * durations become frame counts, and those counts stretch both feature sets to a common frame
 * axis. The acoustic model then gets the stretched features plus noise of matching length. Limits
 * on tokens, speed and total frames are checked before the work that depends on them.
 */
#include "speech/tts/ovalind/OvalindSynthesizer.hpp"

#include <cmath>
#include <string>

#include "platform/ml/MLFeature.hpp"
#include "speech/foundation/NumberText.hpp"
#include "speech/tts/common/ArrayFloats.hpp"
#include "speech/tts/common/EnginePrediction.hpp"
#include "speech/tts/common/PairedGaussianSource.hpp"
#include "speech/tts/ovalind/OvalindConstants.hpp"
#include "speech/tts/ovalind/OvalindError.hpp"

namespace vocastrand::tts::ovalind::OvalindSynthesizer {

namespace {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArrayDataType;
namespace C = OvalindConstants;

// Floats up to this bound convert to long long without overflow, and even 512 counts of 2^53 add
// up to 2^62, so the sum in synthesize() cannot overflow either.
constexpr float largestDuration = 9007199254740992.0F;  // 2^53

// The named output as channel-major values out[c x L + t], read through its strides: float32,
// a shape ending in L with C x L elements in all.
std::vector<float> readChannelsByTime(const MLDictionaryFeatureProvider& outputs, const std::string& name,
                                      int channels, std::int64_t time) {
  const auto array = outputArrayOrFail<OvalindError>(outputs, name);
  if (array->dataType() != MLMultiArrayDataType::float32) {
    throw OvalindError::predictionFailed("output '" + name + "' is not float32");
  }
  const auto& shape = array->shape();
  // Leading axes of size 1 do not matter: for 224 channels and 10 tokens both {1, 224, 10} and
  // {224, 10} pass. The data type was checked first because the values are read below through a
  // float pointer.
  if (shape.empty() || shape.back() != time || array->count() != channels * time) {
    throw OvalindError::predictionFailed("output '" + name + "' has shape " + platform::ml::describeShape(shape) +
                                         ", expected " + std::to_string(channels) + "\u00D7" + std::to_string(time));
  }
  const auto& strides = array->strides();
  const std::int64_t timeStride = strides.back();
  // A one-axis array has no channel stride; it can pass the check above only with a single
  // channel, so 0 is enough.
  const std::int64_t channelStride = strides.size() > 1 ? strides[strides.size() - 2] : 0;
  const float* data = array->data<float>();
  std::vector<float> values(static_cast<std::size_t>(channels * time));
  for (std::int64_t c = 0; c < channels; ++c) {
    for (std::int64_t t = 0; t < time; ++t) {
      // The source may have padding between rows, so it is indexed by strides, while the result is
      // packed with `time` values per channel.
      values[static_cast<std::size_t>(c * time + t)] = data[timeStride * t + channelStride * c];
    }
  }
  return values;
}

}  // namespace

std::vector<long long> frameCounts(const std::vector<float>& durations, float speed) {
  std::vector<long long> counts;
  counts.reserve(durations.size());
  for (const float duration : durations) {
    // nearbyint follows the current rounding mode, which by default sends ties to even: duration 5
    // at speed 2 gives 2.5 and so 2 frames, while 7 at speed 2 gives 3.5 and so 4.
    const float frames = std::nearbyint(duration / speed);
    // Must come before the cast below, since converting NaN, infinity or an out-of-range float to
    // an integer is undefined.
    if (!std::isfinite(frames) || frames > largestDuration) {
      throw OvalindError::predictionFailed("predicted duration " + numberText(duration) +
                                           " is not a usable frame count at speed " + numberText(speed));
    }
    // Zero and negative results also become 1, so each token keeps at least one frame.
    counts.push_back(frames < 1.0F ? 1 : static_cast<long long>(frames));
  }
  return counts;
}

// Needs channels x counts.size() input values and counts that are not negative. With 2 channels,
// counts {2, 1} and values {a, b, c, d}, the result is {a, a, b, c, c, d}: channel 0 fills the
// first 3 places, channel 1 the next 3.
std::vector<float> expand(const std::vector<float>& values, int channels, const std::vector<long long>& counts) {
  const std::size_t tokens = counts.size();
  std::size_t total = 0;
  for (const long long count : counts) total += static_cast<std::size_t>(count);
  std::vector<float> out(static_cast<std::size_t>(channels) * total, 0.0F);
  for (std::size_t c = 0; c < static_cast<std::size_t>(channels); ++c) {
    float* row = out.data() + c * total;
    for (std::size_t k = 0; k < tokens; ++k) {
      const float value = values[c * tokens + k];
      for (long long r = 0; r < counts[k]; ++r) *row++ = value;
    }
  }
  return out;
}

std::vector<float> synthesize(const std::vector<std::int32_t>& inputIds, float speed, std::uint64_t noiseSeed,
                              const platform::ml::MLModel& text, const platform::ml::MLModel& acoustic) {
  const auto n = static_cast<std::int64_t>(inputIds.size());
  if (n < C::minTokens || n > C::maxTokens) {
    throw OvalindError::inputProcessingFailed("token count " + std::to_string(n) + " out of range (" +
                                              std::to_string(C::minTokens) + "..." + std::to_string(C::maxTokens) + ")");
  }
  // Negated so that a NaN speed, which compares false with everything, is refused too.
  if (!(speed > 0.0F)) throw OvalindError::inputProcessingFailed("speed must be > 0, got " + numberText(speed));

  const MLDictionaryFeatureProvider predicted =
      predictOrFail<OvalindError>(text, MLDictionaryFeatureProvider({{"input_ids", denseArray(inputIds, {1, n})}}));
  const std::vector<float> durations = readChannelsByTime(predicted, "duration", 1, n);
  const std::vector<float> prosody = readChannelsByTime(predicted, "d", C::prosodyChannels, n);
  const std::vector<float> textFeatures = readChannelsByTime(predicted, "asr_tok", C::textChannels, n);

  const std::vector<long long> counts = frameCounts(durations, speed);
  long long total = 0;
  for (const long long count : counts) total += count;
  // Checked before the noise and the stretched features are allocated, so their sizes stay bounded
  // by maxFrames.
  if (total > C::maxFrames) throw OvalindError::durationOverflow(total, C::maxFrames);

  // Counts {2, 3, 1} give 6 frames and, at 600 samples each, 3600 samples; noise and audio both
  // have this length.
  const std::int64_t samples = total * C::samplesPerFrame;
  std::vector<float> noise(static_cast<std::size_t>(samples));
  // A fresh generator per call makes the noise depend only on the seed and the length, not on
  // earlier chunks.
  PairedGaussianSource(noiseSeed).fill(noise.data(), noise.size());

  const MLDictionaryFeatureProvider rendered = predictOrFail<OvalindError>(
      acoustic, MLDictionaryFeatureProvider(
                    {{"en", denseArray(expand(prosody, C::prosodyChannels, counts), {1, C::prosodyChannels, total})},
                     {"asr", denseArray(expand(textFeatures, C::textChannels, counts), {1, C::textChannels, total})},
                     {"noise", denseArray(noise, {1, 1, samples})}}));
  return readChannelsByTime(rendered, "audio", 1, samples);
}

}  // namespace vocastrand::tts::ovalind::OvalindSynthesizer
