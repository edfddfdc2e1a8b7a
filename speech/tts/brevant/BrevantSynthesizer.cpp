/*
 * Runs the two-stage synthesis: the encoder's per-token statistics are stretched to frames, mixed
 * with seeded noise and decoded to audio. synthesize() drives it; perTokenStatistic() and floats()
 * validate what the models return before it is indexed, and frameCounts() turns log durations into
 * the frame total that selects the decoder bucket. Both model inputs have fixed sizes, so shorter
 * data is zero-filled and a mask marks the real part. The store must have its encoder loaded
 * before the call.
 */
#include "speech/tts/brevant/BrevantSynthesizer.hpp"

#include <cmath>
#include <string>

#include "platform/ml/MLFeature.hpp"
#include "speech/tts/brevant/BrevantError.hpp"
#include "speech/tts/common/ArrayFloats.hpp"
#include "speech/tts/common/EnginePrediction.hpp"
#include "speech/tts/common/PairedGaussianSource.hpp"
#include "speech/foundation/NumberText.hpp"

namespace vocastrand::tts::brevant {

namespace {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArrayDataType;
namespace C = BrevantConstants;

// Largest whole frame count a duration may convert to (exactly representable in float's range
// and far from overflowing a sum of 512 of them).
constexpr float largestDuration = 9007199254740992.0F;  // 2^53

// The output's values in flat order as floats; only float16, float32 and float64 are accepted.
std::vector<float> floats(const MLDictionaryFeatureProvider& outputs, const std::string& name) {
  const auto array = outputArrayOrFail<BrevantError>(outputs, name);
  const auto type = array->dataType();
  // Integer outputs are refused here, before any conversion to float is tried.
  if (type != MLMultiArrayDataType::float16 && type != MLMultiArrayDataType::float32 &&
      type != MLMultiArrayDataType::float64) {
    throw BrevantError::predictionFailed("unsupported dtype for '" + name + "'");
  }
  return arrayFloats(*array);
}

// A per-token statistic: at least `channels` x 512 values, 512 positions per channel, so element
// (c, j) is at flat index c x 512 + j.
std::vector<float> perTokenStatistic(const MLDictionaryFeatureProvider& outputs, const std::string& name,
                                     int channels) {
  const auto array = outputArrayOrFail<BrevantError>(outputs, name);
  const auto& shape = array->shape();
  const std::int64_t needed = static_cast<std::int64_t>(channels) * C::encoderTokens;
  // The last dimension must be exactly 512 because callers step from channel to channel by 512 in
  // the flat array; the count alone would accept a transposed layout and mix up channels and
  // tokens.
  if (shape.empty() || shape.back() != C::encoderTokens || array->count() < needed) {
    throw BrevantError::predictionFailed("output '" + name + "' has shape " + platform::ml::describeShape(shape) +
                                         ", expected at least " + std::to_string(channels) + "\u00D7" +
                                         std::to_string(C::encoderTokens));
  }
  return floats(outputs, name);
}

}  // namespace

std::vector<long long> BrevantSynthesizer::frameCounts(const std::vector<float>& logw, std::size_t tokenCount,
                                                       float speed) {
  // The negated comparison also rejects NaN, for which speed > 0 is false.
  if (!(speed > 0.0F) || !std::isfinite(speed)) {
    throw BrevantError::inputProcessingFailed("speed must be a positive finite number, got " +
                                              numberText(speed));
  }
  if (logw.size() < tokenCount) {
    throw BrevantError::predictionFailed("output 'logw' has " + std::to_string(logw.size()) + " values, expected " +
                                         std::to_string(tokenCount));
  }
  const float rate = 1.0F / speed;
  std::vector<long long> counts(tokenCount);
  for (std::size_t j = 0; j < tokenCount; ++j) {
    // Rounding up gives a token with a tiny positive duration one whole frame. With logw 1.0 and
    // speed 2, exp gives about 2.718, half of it is 1.359, and the token gets 2 frames. Only when
    // exp underflows to zero does the count become 0.
    const float frames = std::ceil(rate * std::exp(logw[j]));
    // The check must come before the cast, since converting NaN, infinity or an out-of-range float
    // to an integer is undefined. With 512 tokens at the limit of 2^53 the sum is 2^62, which
    // still fits in a long long.
    if (!std::isfinite(frames) || frames > largestDuration) {
      throw BrevantError::inputProcessingFailed("predicted duration of token " + std::to_string(j) +
                                                " is not a usable frame count (" + numberText(frames) +
                                                ")");
    }
    counts[j] = frames < 0.0F ? 0 : static_cast<long long>(frames);
  }
  return counts;
}

std::vector<float> BrevantSynthesizer::synthesize(const std::vector<std::int32_t>& tokens, float noiseScale,
                                                  float speed, std::uint64_t noiseSeed) const {
  const std::size_t n = tokens.size();
  if (n < 1 || n > static_cast<std::size_t>(C::encoderTokens)) {
    throw BrevantError::inputProcessingFailed("token count " + std::to_string(n) + " out of range (1..." +
                                              std::to_string(C::encoderTokens) + ")");
  }
  // Positions from n on keep token 0 and mask 0. Token 0 also occurs as a blank inside the real
  // input, so only the mask tells padding from content.
  std::vector<std::int32_t> window(C::encoderTokens, 0);
  std::vector<float> xMask(C::encoderTokens, 0.0F);
  for (std::size_t j = 0; j < n; ++j) {
    window[j] = tokens[j];
    xMask[j] = 1.0F;
  }
  const auto encoder = store_->encoder();
  const MLDictionaryFeatureProvider encoded = predictOrFail<BrevantError>(
      *encoder, MLDictionaryFeatureProvider({{"tokens", denseArray(window, {1, C::encoderTokens})},
                                             {"x_mask", denseArray(xMask, {1, 1, C::encoderTokens})}}));
  const int channels = C::interChannels(variant_);
  const std::vector<float> mean = perTokenStatistic(encoded, "m_p", channels);
  const std::vector<float> logScale = perTokenStatistic(encoded, "logs_p", channels);
  // Only the first n durations are read; those predicted for the padding never reach the total.
  const std::vector<long long> counts = frameCounts(floats(encoded, "logw"), n, speed);

  long long total = 0;
  for (const long long count : counts) total += count;
  // Both limits are checked before a decoder is requested, so a total that cannot be used loads no
  // model.
  if (total < 1) throw BrevantError::inputProcessingFailed("predicted zero total duration");
  if (total > C::maxFrames) throw BrevantError::durationOverflow(total, C::maxFrames);

  const BrevantModelStore::Synthesizer decoder = store_->synthesizer(total);
  const std::size_t B = static_cast<std::size_t>(decoder.bucket);
  // The latent is laid out channel by channel with B frames each, so element (c, frame) is at c x
  // B + frame. Frames from total up to B stay zero and are masked out.
  std::vector<float> latent(static_cast<std::size_t>(channels) * B, 0.0F);
  std::vector<float> yMask(B, 0.0F);
  for (long long t = 0; t < total; ++t) yMask[static_cast<std::size_t>(t)] = 1.0F;

  // The scale of every channel of the current token, exp(logs_p), computed once per token.
  std::vector<float> scale(static_cast<std::size_t>(channels));
  // The generator is read frame by frame and, within a frame, channel by channel. Swapping the two
  // loops would give different audio for the same seed.
  PairedGaussianSource noise(noiseSeed);
  std::size_t frame = 0;
  for (std::size_t j = 0; j < n; ++j) {
    // A token without frames draws no noise and leaves `frame` where it is. Counts [2, 0, 3] give
    // token 0 frames 0 and 1, and token 2 frames 2 to 4.
    if (counts[j] == 0) continue;
    for (int c = 0; c < channels; ++c) {
      scale[static_cast<std::size_t>(c)] = std::exp(logScale[static_cast<std::size_t>(c) * C::encoderTokens + j]);
    }
    for (long long k = 0; k < counts[j]; ++k, ++frame) {
      for (int c = 0; c < channels; ++c) {
        const std::size_t at = static_cast<std::size_t>(c) * C::encoderTokens + j;
        const float epsilon = noise.next();
        latent[static_cast<std::size_t>(c) * B + frame] = mean[at] + noiseScale * (epsilon * scale[static_cast<std::size_t>(c)]);
      }
    }
  }

  const MLDictionaryFeatureProvider decoded = predictOrFail<BrevantError>(
      *decoder.model,
      MLDictionaryFeatureProvider({{"z_p", denseArray(latent, {1, channels, static_cast<std::int64_t>(B)})},
                                   {"y_mask", denseArray(yMask, {1, 1, static_cast<std::int64_t>(B)})}}));
  std::vector<float> samples = floats(decoded, "audio");
  const std::size_t used = static_cast<std::size_t>(total) * C::hopLength;
  // The decoder works on the whole bucket, so audio past the used frames comes from padding.
  // Cutting must precede the fade, or the faded tail would be cut away and the new end left
  // abrupt. A shorter output is kept as it is.
  if (samples.size() > used) samples.resize(used);
  edgeFade(samples);
  clamp(samples);
  return samples;
}

void BrevantSynthesizer::edgeFade(std::vector<float>& samples) {
  const std::size_t N = samples.size();
  if (N < 2) return;
  constexpr auto full = static_cast<std::size_t>(C::edgeFadeMs * C::sampleRate / 1000.0);
  // L is at most N / 2, so the two ramps never overlap and no sample is scaled twice. For N = 5, L
  // is 2: samples 0 and 4 become 0, samples 1 and 3 are halved, and sample 2 is untouched.
  const std::size_t L = N >= 2 * full ? full : N / 2;
  for (std::size_t i = 0; i < L; ++i) {
    const float gain = static_cast<float>(i) / static_cast<float>(L);
    samples[i] *= gain;
    samples[N - 1 - i] *= gain;
  }
}

void BrevantSynthesizer::clamp(std::vector<float>& samples) {
  for (float& sample : samples) {
    // Written as a negation so that NaN, which fails every comparison, takes this branch too.
    if (!(sample >= -1.0F)) {
      sample = -1.0F;
    } else if (sample > 1.0F) {
      sample = 1.0F;
    }
  }
}

}  // namespace vocastrand::tts::brevant
