/*
 * Runs the model stages for one text chunk and carries the tensors from each to the next. The text
 * and style tensors are built once and reused; the scaled durations fix the number of latent
 * frames T, and T in turn decides which estimator the store hands out and how far the noise is
 * padded. The denoising loop feeds its own output back in, and the result is cropped in frames
 * before the vocoder and in samples after it. Small helpers turn failures in tensor building and
 * prediction into Supertonic3Error with the shape or stage named.
 */
#include "speech/tts/supertonic3/Supertonic3Synthesizer.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "platform/core/DomainError.hpp"
#include "platform/ml/MLFeature.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/ErrorText.hpp"
#include "speech/tts/supertonic3/Supertonic3Config.hpp"
#include "speech/tts/supertonic3/Supertonic3Error.hpp"
#include "speech/tts/supertonic3/Supertonic3MultiArray.hpp"

namespace vocastrand::tts::supertonic3 {

namespace {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLModel;
using ArrayPtr = platform::ml::MLMultiArrayPtr;
using Shape = std::vector<std::int64_t>;

const AppLogger& logger() {
  static const AppLogger instance("Supertonic3Synthesizer");
  return instance;
}

// The synthesizer's tensor builders: any failure becomes invalidTensorShape("tensor", ...).
template <class Values, class Make>
ArrayPtr tensor(const Values& values, const Shape& shape, Make&& make) {
  try {
    return make(values, shape);
  } catch (const std::exception& error) {
    // Shape and value count are reported side by side so that a mismatch can be read off, such as
    // a shape of 4 elements with len=5.
    throw Supertonic3Error::invalidTensorShape("tensor", platform::ml::describeShape(shape),
                                               "len=" + std::to_string(values.size()) + " (" + textFormOf(error) + ")");
  }
}

ArrayPtr floatTensor(const std::vector<float>& values, const Shape& shape) {
  return tensor(values, shape, Supertonic3MultiArray::makeFloat32);
}

ArrayPtr intTensor(const std::vector<std::int32_t>& values, const Shape& shape) {
  return tensor(values, shape, Supertonic3MultiArray::makeInt32);
}

// [1] followed by the style's own dims without their first entry.
Shape styleShape(const std::vector<std::int64_t>& dims) {
  Shape shape{1};
  // The first dimension is the batch, which is 1 here whatever the style file says: {3, 8, 16}
  // becomes {1, 8, 16}, and empty dims give {1}. The values are not cut to match, so they must
  // already fit the new shape.
  if (!dims.empty()) shape.insert(shape.end(), dims.begin() + 1, dims.end());
  return shape;
}

MLDictionaryFeatureProvider predict(const char* stage, const MLModel& model, MLDictionaryFeatureProvider inputs) {
  try {
    // Callers fetch the model and check for cancellation outside this try block, so the store's
    // own errors and CancellationError keep their types instead of becoming inferenceFailed.
    return model.prediction(inputs);
  } catch (const std::exception& error) {
    throw Supertonic3Error::inferenceFailed(stage, textFormOf(error));
  }
}

ArrayPtr output(const MLDictionaryFeatureProvider& outputs, const char* stage, const std::string& name) {
  const auto value = outputs.featureValue(name);
  // A value that is present but is not a multi-array is reported as missing too.
  if (!value || !value->multiArrayValue()) {
    throw Supertonic3Error::inferenceFailed(stage, "missing '" + name + "' output");
  }
  return value->multiArrayValue();
}

// Rows of `from` frames laid out again as rows of `to` frames (cut or padded with zeros).
std::vector<float> relaid(const std::vector<float>& values, std::int64_t rows, std::int64_t from, std::int64_t to) {
  // Each row has to be moved on its own, because changing the frame count shifts where every later
  // row starts. Two rows {1,2,3, 4,5,6} going from 3 to 4 frames become {1,2,3,0, 4,5,6,0}; going
  // to 2 frames they become {1,2, 4,5}. `values` must hold at least rows * from entries.
  std::vector<float> out(static_cast<std::size_t>(rows * to), 0.0F);
  const std::int64_t kept = std::min(from, to);
  for (std::int64_t r = 0; r < rows; ++r) {
    std::copy_n(values.begin() + r * from, kept, out.begin() + r * to);
  }
  return out;
}

}  // namespace

// The store must not be null, as infer() dereferences it without a check; an empty noise factory
// is allowed.
Supertonic3Synthesizer::Supertonic3Synthesizer(std::shared_ptr<Supertonic3ModelStore> store,
                                               Supertonic3UnicodeProcessor processor, Supertonic3NoiseFactory noise)
    : store_(std::move(store)), processor_(std::move(processor)), noise_(std::move(noise)) {}

Supertonic3Synthesizer::Result Supertonic3Synthesizer::infer(const std::string& text, const std::string& language,
                                                             const Supertonic3VoiceStyle& style, int totalSteps,
                                                             float speed, std::stop_token stop) const {
  if (totalSteps < 0) {
    throw std::invalid_argument("Supertonic3 needs a step count of at least 0, got " + std::to_string(totalSteps));
  }
  // 1-3. Text and style tensors.
  const auto encoded = processor_.encode({text}, {language});
  // encode() works on batches. This call passes one text, so its results are read through front()
  // from here on.
  if (encoded.ids.empty() || encoded.mask.empty() || encoded.mask.front().empty()) throw Supertonic3Error::emptyText();
  const auto rowLength = static_cast<std::int64_t>(Supertonic3Constants::textTFixed);
  // encode() fills at most one row and drops the ids beyond it, while preparedLengths keeps the
  // uncut count. Without this check the end of a long chunk would go unspoken: 128 scalars pass,
  // 129 throw.
  if (encoded.preparedLengths.front() > static_cast<std::size_t>(rowLength)) {
    throw Supertonic3Error::textTooLong(static_cast<std::int64_t>(encoded.preparedLengths.front()), rowLength);
  }
  const auto& idRow = encoded.ids.front();
  std::vector<std::int32_t> ids(idRow.size());
  std::transform(idRow.begin(), idRow.end(), ids.begin(), [](std::int64_t id) {
    // The models take 32-bit ids, so a value out of range is held at the nearest limit rather than
    // wrapped. The -1 that stands for an unknown scalar passes unchanged.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(id, std::numeric_limits<std::int32_t>::min(),
                                                               std::numeric_limits<std::int32_t>::max()));
  });
  // L is the full row width, padding included; only the text mask tells the models where the text
  // ends.
  const auto L = static_cast<std::int64_t>(ids.size());
  const ArrayPtr textIds = intTensor(ids, {1, L});
  const ArrayPtr textMask = floatTensor(encoded.mask.front().front(), {1, 1, L});
  const ArrayPtr styleTtl = floatTensor(style.ttlValues, styleShape(style.ttlDims));
  const ArrayPtr styleDp = floatTensor(style.dpValues, styleShape(style.dpDims));

  // 4. Duration, scaled by the speed.
  platform::throwIfCancelled(stop.stop_requested());
  const auto durationOut = predict("duration_predictor", *store_->durationPredictor(),
                                   MLDictionaryFeatureProvider({{"text_ids", textIds}, {"text_mask", textMask},
                                                                {"style_dp", styleDp}}));
  std::vector<float> durations = Supertonic3MultiArray::extractFloats(*output(durationOut, "duration_predictor", "duration"));
  // The floor prevents division by zero or by a negative speed. A speed of 2 turns 3 seconds into
  // 1.5, while a speed of 0 counts as 0.05 and gives 60.
  const float pace = std::max(speed, 0.05F);
  // Scaling has to come before the noise is drawn, since both T and the final trim are taken from
  // these values. No duration falls below 0.05 seconds.
  for (float& d : durations) d = std::max(d / pace, 0.05F);

  // 5. Text embedding.
  platform::throwIfCancelled(stop.stop_requested());
  const auto embeddingOut = predict("text_encoder", *store_->textEncoder(),
                                    MLDictionaryFeatureProvider({{"text_ids", textIds}, {"text_mask", textMask},
                                                                 {"style_ttl", styleTtl}}));
  const ArrayPtr textEmb = output(embeddingOut, "text_encoder", "text_emb");

  // 6. Noise.
  const Supertonic3Config config = store_->config();
  const auto noise = Supertonic3LatentSampler::sampleNoisyLatent(
      durations, config.ae.sampleRate, config.ae.baseChunkSize, config.ttl.chunkCompressFactor, config.ttl.latentDim,
      noise_ ? noise_() : Supertonic3UniformSource{});
  const std::int64_t B = noise.bsz, C = noise.channels, T = noise.length;

  // 7-8. Estimator and working length.
  const auto estimator = store_->vectorEstimator(T, stop);
  const std::int64_t padded = estimator.paddedLength;
  ArrayPtr latent;
  ArrayPtr latentMask;
  // The latent has B * C rows, one per channel, but the mask has a single channel and so only B
  // rows. The zeros added to the mask mark the extra frames as padding for the estimator.
  if (padded != T) {
    latent = floatTensor(relaid(noise.noisyLatent, B * C, T, padded), {B, C, padded});
    latentMask = floatTensor(relaid(noise.latentMask, B, T, padded), {B, 1, padded});
  } else {
    latent = floatTensor(noise.noisyLatent, {B, C, T});
    latentMask = floatTensor(noise.latentMask, {B, 1, T});
  }

  // 9. Denoising: each step's output replaces the latent.
  const ArrayPtr totalStep = floatTensor({static_cast<float>(totalSteps)}, {1});
  // current_step counts from 0, so 5 steps send 0 to 4 with total_step fixed at 5. With totalSteps
  // at 0 the loop is skipped and the noise itself goes on to the vocoder.
  for (int step = 0; step < totalSteps; ++step) {
    platform::throwIfCancelled(stop.stop_requested());
    const auto stepOut = predict("vector_estimator", *estimator.model,
                                 MLDictionaryFeatureProvider({{"noisy_latent", latent},
                                                              {"text_emb", textEmb},
                                                              {"style_ttl", styleTtl},
                                                              {"latent_mask", latentMask},
                                                              {"text_mask", textMask},
                                                              {"current_step", floatTensor({static_cast<float>(step)}, {1})},
                                                              {"total_step", totalStep}}));
    // The output becomes the next step's noisy_latent, so it has to be brought back to the working
    // shape each time.
    latent = Supertonic3MultiArray::reshaped(output(stepOut, "vector_estimator", "denoised_latent"), {B, C, padded},
                                             "vector_estimator");
  }

  // 10. Cropping back to T frames.
  if (T < padded) {
    // The vocoder takes no mask, so padding left in the latent would reach it as if it were
    // speech.
    latent = floatTensor(relaid(Supertonic3MultiArray::extractFloats(*latent), B * C, padded, T), {B, C, T});
  }

  // 11-12. Vocoder, trimmed to the predicted duration.
  platform::throwIfCancelled(stop.stop_requested());
  const auto vocoderOut = predict("vocoder", *store_->vocoder(), MLDictionaryFeatureProvider({{"latent", latent}}));
  std::vector<float> wav = Supertonic3MultiArray::extractFloats(*output(vocoderOut, "vocoder", "wav"));
  // One text was encoded, so the first duration is the chunk's.
  const float duration = durations.empty() ? 0.0F : durations.front();
  const auto wanted = Supertonic3LatentSampler::sampleCount(duration, config.ae.sampleRate);
  // Taking the smaller count means that resize can only shorten: 50000 samples with 44100 wanted
  // are cut to 44100, while 40000 stay as they are. When the count is below 1 the samples are left
  // untrimmed.
  const auto kept = std::min<std::int64_t>(static_cast<std::int64_t>(wav.size()), wanted);
  if (kept >= 1) wav.resize(static_cast<std::size_t>(kept));
  logger().debug("Supertonic-3 chunk: " + std::to_string(T) + " latent frames (working length " +
                 std::to_string(padded) + "), " + std::to_string(wav.size()) + " samples");
  return {std::move(wav), duration};
}

}  // namespace vocastrand::tts::supertonic3
