/*
 * Turns prompt tokens, text tokens and a prompt recording into 48 kHz speech in the prompt's
 * voice. The prompt becomes mel frames, whose count and tokens per frame set the length of the
 * output; the text encoder's rows are spread over those frames, and the decoder refines seeded
 * noise in a fixed number of steps. The frames after the prompt then go to a vocoder of a fixed
 * bucket size, and its audio is trimmed and brought back to the prompt's level. The models come
 * from the shared store, which must have been loaded beforehand; budgets are checked before a
 * model runs.
 */
#include "speech/tts/luxtts/LuxTtsSynthesizer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "platform/ml/MLFeature.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/ErrorText.hpp"
#include "speech/foundation/NumberText.hpp"
#include "speech/tts/common/SeededGaussianSource.hpp"
#include "speech/tts/luxtts/LuxTtsConstants.hpp"
#include "speech/tts/luxtts/LuxTtsError.hpp"
#include "speech/tts/luxtts/LuxTtsMelExtractor.hpp"
#include "speech/tts/luxtts/LuxTtsSolver.hpp"

namespace vocastrand::luxtts {

namespace {

namespace C = LuxTtsConstants;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using ArrayPtr = platform::ml::MLMultiArrayPtr;

const AppLogger& logger() {
  static const AppLogger instance("LuxTtsSynthesizer");
  return instance;
}

ArrayPtr makeArray(std::vector<std::int64_t> shape, MLMultiArrayDataType type) {
  try {
    ArrayPtr array = MLMultiArray::make(std::move(shape), type);
    // Later steps rely on this zero fill: unused token slots, frames past the end, the speech
    // condition of generated frames and the "in use" part of both masks are never written again.
    std::fill(array->bytes().begin(), array->bytes().end(), std::byte{0});
    return array;
  } catch (const std::exception&) {
    throw LuxTtsError::inferenceFailed("allocation", currentErrorText());
  }
}

MLDictionaryFeatureProvider predict(const std::string& stage, const MLModel& model,
                                    std::map<std::string, platform::ml::MLFeatureValue> inputs) {
  try {
    // The stage name travels with the error, so a failure in one of several decoder calls can be
    // told from the others.
    return model.prediction(MLDictionaryFeatureProvider(std::move(inputs)));
  } catch (const std::exception&) {
    throw LuxTtsError::inferenceFailed(stage, currentErrorText());
  }
}

ArrayPtr outputArray(const MLDictionaryFeatureProvider& outputs, const std::string& name, const std::string& stage,
                     const std::string& missing) {
  const auto value = outputs.featureValue(name);
  // An output that is absent and one that is not an array are reported alike, with the caller's
  // text.
  if (!value || !value->multiArrayValue()) throw LuxTtsError::inferenceFailed(stage, missing);
  return value->multiArrayValue();
}

std::string bracketed(const std::vector<std::int64_t>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
  return text + "]";
}

// Rows 0 ... rowCount - 1 of a float32 output whose last axis holds at least rowLength values,
// into the front of `buffer`.
void copyRows(const MLMultiArray& array, std::vector<float>& buffer, int rowCount, int rowLength,
              const std::string& stage) {
  const auto& shape = array.shape();
  const auto& strides = array.strides();
  const std::size_t rank = shape.size();
  // The rank test stands before the stride and shape lookups, since short-circuiting keeps those
  // from indexing an empty or one-axis shape. The last axis must be contiguous because each row is
  // copied as one block.
  const bool fits = buffer.size() >= static_cast<std::size_t>(rowCount) * static_cast<std::size_t>(rowLength) &&
                    array.dataType() == MLMultiArrayDataType::float32 && rank >= 2 && strides[rank - 1] == 1 &&
                    shape[rank - 1] >= rowLength && shape[rank - 2] >= rowCount;
  if (!fits) {
    throw LuxTtsError::inferenceFailed(
        stage, "unexpected output layout: shape " + bracketed(shape) + " strides " + bracketed(strides) + " dtype " +
                   std::to_string(platform::ml::dataTypeCode(array.dataType())) + " for " + std::to_string(rowCount) +
                   "\u00d7" + std::to_string(rowLength) + " read");
  }
  const float* base = array.data<float>();
  const std::int64_t rowStride = strides[rank - 2];
  for (int r = 0; r < rowCount; ++r) {
    // The source advances by the array's own row stride, which may exceed rowLength when the
    // output is wider or padded, while the buffer is packed tightly. Any axes before the last two
    // are read at index 0.
    std::copy_n(base + r * rowStride, rowLength, buffer.begin() + static_cast<std::ptrdiff_t>(r) * rowLength);
  }
}

}  // namespace

LuxTtsSynthesizer::LuxTtsSynthesizer(std::shared_ptr<LuxTtsModelStore> store) : store_(std::move(store)) {}

LuxTtsSynthesisResult LuxTtsSynthesizer::synthesize(const std::vector<std::int64_t>& promptTokenIds,
                                                    const std::vector<std::int64_t>& textTokenIds,
                                                    std::span<const float> promptAudio24k, float speed,
                                                    std::uint64_t seed) const {
  // 1. Validation.
  if (promptTokenIds.empty()) throw LuxTtsError::tokenizerFailed("prompt produced no tokens");
  if (textTokenIds.empty()) throw LuxTtsError::tokenizerFailed("text produced no tokens");
  if (promptAudio24k.empty()) throw LuxTtsError::invalidPromptAudio("no samples");
  // Written as a negated comparison so that NaN is refused together with zero and negative speeds.
  if (!(speed > 0)) throw LuxTtsError::invalidPromptAudio("speed must be > 0 (got " + numberText(speed) + ")");

  // 2-3. At most 5 s, raised to the target loudness when quieter.
  std::vector<float> prompt(promptAudio24k.begin(),
                            promptAudio24k.begin() + std::min<std::ptrdiff_t>(promptAudio24k.size(), C::maxPromptSamples));
  // Summing in double keeps small squares from being lost against a growing total over a long
  // prompt.
  double sumSquares = 0;
  for (const float s : prompt) sumSquares += static_cast<double>(s) * s;
  const double meanSquare = sumSquares / static_cast<double>(prompt.size());
  // Stops a zero rms from becoming a divisor in the gain below; the negated form also catches NaN
  // samples.
  if (!(meanSquare > 0)) throw LuxTtsError::invalidPromptAudio("prompt audio is silent");
  const auto rms = static_cast<float>(std::sqrt(meanSquare));
  const bool boosted = rms < C::targetRms;
  // Quiet prompts are only ever raised, never lowered. An rms of half targetRms gives a gain of 2,
  // and the same ratio is undone on the output at the end.
  if (boosted) {
    const float gain = C::targetRms / rms;
    for (float& s : prompt) s *= gain;
  }

  // 4. Prompt features.
  const auto mel = LuxTtsMelExtractor().extract(prompt);
  // p counts the prompt's frames from here on: it sets the speaking rate, the rows of the speech
  // condition and the offset at which generated frames begin.
  const int p = static_cast<int>(mel.size());
  if (p == 0) throw LuxTtsError::invalidPromptAudio("prompt too short for one mel frame");

  // 5-8. Token and frame budgets.
  std::vector<std::int32_t> all;
  // Prompt tokens come first, matching the frame order in which the prompt precedes the generated
  // part.
  for (const auto* ids : {&promptTokenIds, &textTokenIds}) {
    for (const std::int64_t id : *ids) {
      // The ids arrive as 64-bit values but the encoder input is int32, so an id that does not fit
      // is refused instead of being cut to a different token.
      if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max()) {
        throw LuxTtsError::tokenizerFailed("token id " + std::to_string(id) + " does not fit the text encoder's " +
                                           "32-bit input");
      }
      all.push_back(static_cast<std::int32_t>(id));
    }
  }
  const int c = static_cast<int>(all.size());
  // One slot stays free for padding, because row c of the encoder output is read below as the
  // embedding of frames that belong to no token.
  if (c > C::maxTokens - 1) {
    throw LuxTtsError::inputTooLong("prompt + text tokens " + std::to_string(c) + " + pad slot > " +
                                    std::to_string(C::maxTokens));
  }
  const int F = LuxTtsSolver::featuresLength(p, static_cast<int>(promptTokenIds.size()),
                                             static_cast<int>(textTokenIds.size()), static_cast<double>(speed));
  if (F > C::maxFrames) {
    throw LuxTtsError::inputTooLong("features length " + std::to_string(F) + " > " + std::to_string(C::maxFrames) +
                                    " frames (shorter text or shorter prompt required)");
  }
  // At least two generated frames are needed: the output is (g - 1) hops long, so a single frame
  // would yield no samples.
  const int g = F - p;
  if (g <= 1) {
    throw LuxTtsError::tokenizerFailed("estimated only " + std::to_string(g) + " generated frames \u2014 text too short");
  }
  int bucket = 0;
  // Takes the first bucket that holds g frames, which is the smallest only while vocoderBuckets is
  // in ascending order; the error text below relies on that order too. With buckets 282 and 555,
  // 300 frames take 555.
  for (const int candidate : C::vocoderBuckets) {
    if (candidate >= g) {
      bucket = candidate;
      break;
    }
  }
  if (bucket == 0) {
    throw LuxTtsError::inputTooLong("generated frames " + std::to_string(g) + " exceed the largest vocoder bucket (" +
                                    std::to_string(C::vocoderBuckets.back()) + ")");
  }

  // 9-10. Text encoder over prompt + text tokens.
  const ArrayPtr tokens = makeArray({1, C::maxTokens}, MLMultiArrayDataType::int32);
  std::copy(all.begin(), all.end(), tokens->data<std::int32_t>());
  const ArrayPtr tokenMask = makeArray({1, C::maxTokens}, MLMultiArrayDataType::float32);
  // In both masks 1 means padding and 0 means in use. Slot c is masked although its embedding is
  // still read.
  std::fill(tokenMask->data<float>() + c, tokenMask->data<float>() + C::maxTokens, 1.0F);
  // Throws notInitialized if the store has not been loaded. The local pointer keeps the model
  // alive even if the store is unloaded during the prediction.
  const auto encoder = store_->textEncoder();
  const auto encoded = predict("TextEncoder", *encoder, {{"tokens", tokens}, {"padding_mask", tokenMask}});
  const ArrayPtr embedsArray = outputArray(encoded, "token_embeds", "TextEncoder", "no token_embeds");
  // c + 1 rows, the extra one being the pad slot that tokensIndex points to for leftover frames.
  std::vector<float> embeds(static_cast<std::size_t>(c + 1) * C::featDim);
  copyRows(*embedsArray, embeds, c + 1, C::featDim, "TextEncoder");

  // 11-12. Decoder conditions.
  const std::vector<std::int64_t> frameShape{1, C::maxFrames, C::featDim};
  const ArrayPtr textCondition = makeArray(frameShape, MLMultiArrayDataType::float32);
  const ArrayPtr speechCondition = makeArray(frameShape, MLMultiArrayDataType::float32);
  const ArrayPtr frameMask = makeArray({1, C::maxFrames}, MLMultiArrayDataType::float32);
  const ArrayPtr xArray = makeArray(frameShape, MLMultiArrayDataType::float32);
  const ArrayPtr tArray = makeArray({1}, MLMultiArrayDataType::float32);
  const ArrayPtr guidance = makeArray({1}, MLMultiArrayDataType::float32);
  // Throws when there are fewer frames than tokens. With c = 50 and F = 120 each token gets 2
  // frames, and frames 100 to 119 take the pad row 50.
  const std::vector<int> index = LuxTtsSolver::tokensIndex(c, F);
  float* textRows = textCondition->data<float>();
  for (int i = 0; i < F; ++i) {
    std::copy_n(embeds.begin() + static_cast<std::ptrdiff_t>(index[static_cast<std::size_t>(i)]) * C::featDim,
                C::featDim, textRows + static_cast<std::ptrdiff_t>(i) * C::featDim);
  }
  float* speechRows = speechCondition->data<float>();
  // Only the prompt's frames carry a speech condition; the generated ones stay zero. The features
  // are scaled by featScale here, and the inverse is applied before the vocoder.
  for (int i = 0; i < p; ++i) {
    for (int m = 0; m < C::featDim; ++m) speechRows[i * C::featDim + m] = mel[static_cast<std::size_t>(i)][static_cast<std::size_t>(m)] * C::featScale;
  }
  std::fill(frameMask->data<float>() + F, frameMask->data<float>() + C::maxFrames, 1.0F);
  guidance->data<float>()[0] = C::guidanceScale;

  // 13. Seeded noise, frame-major, prompt frames included.
  const std::size_t values = static_cast<std::size_t>(F) * C::featDim;
  // The amount of noise depends on F, so repeating a result needs the same seed and also the same
  // tokens, prompt length and speed.
  std::vector<float> x = tts::SeededGaussianSource(seed).nextGaussianArray(values);

  // 14-15. Four solver steps, one decoder call each.
  const auto steps = LuxTtsSolver::timeSteps(C::numSteps, C::tShift);
  const auto decoder = store_->fmDecoder();
  std::vector<float> v(values);
  // The input arrays are reused across the steps; only t and x change. Each prediction finishes
  // and its velocities are copied out before x is overwritten.
  for (int k = 1; k <= C::numSteps; ++k) {
    // The times are narrowed to float because the decoder's input is float32 and the update below
    // runs in single precision.
    const auto tCur = static_cast<float>(steps[static_cast<std::size_t>(k - 1)]);
    const auto tNext = static_cast<float>(steps[static_cast<std::size_t>(k)]);
    tArray->data<float>()[0] = tCur;
    // Fills the first F rows only; the rows up to maxFrames keep their zeros and are masked as
    // padding.
    std::copy(x.begin(), x.end(), xArray->data<float>());
    const std::string stage = "FmDecoder step " + std::to_string(k - 1);
    const auto out = predict(stage, *decoder,
                             {{"t", tArray},
                              {"x", xArray},
                              {"text_condition", textCondition},
                              {"speech_condition", speechCondition},
                              {"guidance_scale", guidance},
                              {"padding_mask", frameMask}});
    copyRows(*outputArray(out, "v", stage, "no v output"), v, F, C::featDim, stage);
    const bool last = k == C::numSteps;
    for (std::size_t i = 0; i < values; ++i) {
      // x1 is the end point at time 1 implied by the current velocity. Apart from rounding, the
      // blend equals x + (tNext - tCur) v; the last step takes x1 directly. Updating in place
      // works because each value depends only on its own x and v.
      const float x1 = x[i] + (1.0F - tCur) * v[i];
      x[i] = last ? x1 : (1.0F - tNext) * (x[i] - tCur * v[i]) + tNext * x1;
    }
  }

  // 16-17. Vocoder over the generated frames, channel-major, padded with the log floor.
  const ArrayPtr melInput = makeArray({1, C::featDim, bucket}, MLMultiArrayDataType::float32);
  float* melValues = melInput->data<float>();
  // The log of the mel floor stands for silence, whereas a zero in this log domain would be a loud
  // band. The unused tail of the bucket is filled with it.
  const float padValue = std::log(C::logMelFloor);
  const float unscale = 1.0F / C::featScale;
  for (int m = 0; m < C::featDim; ++m) {
    float* row = melValues + static_cast<std::ptrdiff_t>(m) * bucket;
    // Transposes from frame-major to one row per band and skips the p prompt frames, so the prompt
    // itself is not spoken again. Band m of generated frame j is read from x at (p + j) * featDim
    // + m.
    for (int j = 0; j < g; ++j) row[j] = unscale * x[static_cast<std::size_t>(p + j) * C::featDim + m];
    std::fill(row + g, row + bucket, padValue);
  }
  // The first request for a bucket loads its model here, so that call takes longer and can fail
  // with a load error.
  const auto vocoder = store_->vocoder(bucket);
  const std::string vocoderStage = "Vocoder" + std::to_string(bucket);
  const auto vocoded = predict(vocoderStage, *vocoder, {{"mel", melInput}});
  const ArrayPtr audio = outputArray(vocoded, "audio", vocoderStage, "no audio output");

  // 18-19. Trim to the generated frames, clip, restore the prompt's loudness.
  const auto& audioShape = audio->shape();
  const std::int64_t L = audioShape.empty() ? audio->count() : audioShape.back();
  // g frames span g - 1 hops, so 101 frames give at most 100 * hop48k samples. This also cuts off
  // the audio produced from the padded tail, and L limits the read to what the vocoder returned.
  const int nOut = static_cast<int>(std::min<std::int64_t>(L, static_cast<std::int64_t>(g - 1) * C::hop48k));
  std::vector<float> samples(static_cast<std::size_t>(std::max(nOut, 0)));
  if (nOut > 0) {
    // copyRows needs two axes and float32; an output with fewer axes is read element by element
    // and converted.
    if (audioShape.size() >= 2) {
      copyRows(*audio, samples, 1, nOut, vocoderStage);
    } else {
      for (int i = 0; i < nOut; ++i) samples[static_cast<std::size_t>(i)] = static_cast<float>((*audio)[i]);
    }
  }
  const float restore = rms / C::targetRms;
  for (float& s : samples) {
    // Clipping comes before the level is restored, at the loudness the models worked at. If rms
    // was half of targetRms, a sample of 1.4 becomes 1 and then 0.5. Since restore is below 1
    // whenever boosted is set, the result stays within -1 ... 1.
    s = std::clamp(s, -1.0F, 1.0F);
    if (boosted) s *= restore;
  }
  logger().info("LuxTTS synth: prompt " + std::to_string(p) + " frames, generated " + std::to_string(g) +
                " frames (bucket " + std::to_string(bucket) + "), " + std::to_string(nOut) + " samples @48kHz");
  return {std::move(samples), C::outputSampleRate, p, g, F, 0, 0};
}

}  // namespace vocastrand::luxtts
