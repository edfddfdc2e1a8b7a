/*
 * Runs the StyleTTS2 stages one after another, turning token ids and a reference mel into waveform
 * samples. Three lengths govern the array shapes: N tokens, T tokens after padding for BERT and
 * the sampler, and F frames once the durations are known. Text features and the blended style lead
 * to durations, the durations give an alignment that stretches token features to frames, and the
 * decoder stages turn those into sound. Results are copied into flat float vectors between stages,
 * so each shape is checked or derived before the next model sees it. The models come from the
 * shared store; the synthesizer keeps no state of its own between calls.
 */
#include "speech/tts/styletts2/StyleTTS2Synthesizer.hpp"

#include <string>

#include "platform/core/DomainError.hpp"
#include "platform/ml/MLFeature.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/tts/styletts2/StyleTTS2Constants.hpp"
#include "speech/tts/styletts2/StyleTTS2Error.hpp"
#include "speech/tts/styletts2/StyleTTS2GlueOps.hpp"

namespace vocastrand::tts::styletts2 {

namespace {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using ArrayPtr = platform::ml::MLMultiArrayPtr;
using Shape = std::vector<std::int64_t>;
namespace C = StyleTTS2Constants;
namespace Glue = StyleTTS2GlueOps;
namespace Arrays = StyleTTS2MultiArray;

const AppLogger& logger() {
  static const AppLogger instance("StyleTTS2Synthesizer");
  return instance;
}

// Adds the stage name to a model's error. The cancellation checks and the store calls lie outside
// it, so their errors keep their own type.
MLDictionaryFeatureProvider predict(const MLModel& model, MLDictionaryFeatureProvider inputs, const char* stage) {
  try {
    return model.prediction(inputs);
  } catch (const std::exception& error) {
    throw StyleTTS2Error::inferenceFailed(stage, error.what());
  }
}

// The model's output names in ascending byte order.
std::vector<std::string> orderedOutputs(const MLModel& model) {
  std::vector<std::string> names;
  for (const auto& [name, description] : model.modelDescription().outputDescriptionsByName) names.push_back(name);
  return names;
}

// The value of the first output name of a one-output stage.
ArrayPtr singleOutput(const MLModel& model, const MLDictionaryFeatureProvider& outputs, const char* stage) {
  const auto names = orderedOutputs(model);
  if (!names.empty()) {
    // A missing value and a value that is not an array both end in the error below.
    if (const auto value = outputs.featureValue(names.front()); value && value->multiArrayValue()) {
      return value->multiArrayValue();
    }
  }
  throw StyleTTS2Error::inferenceFailed(stage, "no output value");
}

// Exactly `count` outputs, by position in byte order of their names.
std::vector<ArrayPtr> orderedOutputValues(const MLModel& model, const MLDictionaryFeatureProvider& outputs,
                                          std::size_t count, const char* stage) {
  const auto names = orderedOutputs(model);
  // Callers read the outputs by position, so an added or missing output could shift the others
  // into the wrong role. The exact count is therefore required.
  if (names.size() != count) {
    throw StyleTTS2Error::inferenceFailed(stage, "expected " + std::to_string(count) + " outputs, got " +
                                                     std::to_string(names.size()));
  }
  std::vector<ArrayPtr> values;
  for (const auto& name : names) {
    const auto value = outputs.featureValue(name);
    if (!value || !value->multiArrayValue()) throw StyleTTS2Error::inferenceFailed(stage, "missing output value(s)");
    values.push_back(value->multiArrayValue());
  }
  return values;
}

// The number of rows of `values` when each row has `axis` entries; invalidTensorShape otherwise.
std::int64_t channelsOver(std::size_t length, std::int64_t axis, const char* stage, const std::string& layout) {
  // The axis is tested first, because the remainder by zero would be undefined. For example, 1536
  // values over an axis of 3 give 512 rows, while 1537 are refused.
  if (axis <= 0 || length == 0 || length % static_cast<std::size_t>(axis) != 0) {
    throw StyleTTS2Error::invalidTensorShape(stage, layout, std::to_string(length) + " values");
  }
  return static_cast<std::int64_t>(length) / axis;
}

void requireCount(std::size_t length, std::size_t expected, const char* stage) {
  if (length != expected) {
    throw StyleTTS2Error::invalidTensorShape(stage, std::to_string(expected) + " values", std::to_string(length) + " values");
  }
}

ArrayPtr floats(const std::vector<float>& values, const Shape& shape) { return Arrays::makeFloat32(values, shape); }
ArrayPtr ints(const std::vector<std::int32_t>& values, const Shape& shape) { return Arrays::makeInt32(values, shape); }

}  // namespace

StyleTTS2Synthesizer::StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store) : store_(std::move(store)) {}

// The mel is bound as [1, 1, melNMels, referenceMelFrames], so referenceMel must hold exactly that
// many values. Equal seeds draw equal noise for the sampler. The stages depend on each other's
// results and cannot be reordered freely.
std::vector<float> StyleTTS2Synthesizer::synthesize(const std::vector<std::int32_t>& tokenIds,
                                                    const std::vector<float>& referenceMel,
                                                    std::int64_t referenceMelFrames, float alpha, float beta,
                                                    std::uint64_t noiseSeed, std::stop_token stop) const {
  const auto N = static_cast<std::int64_t>(tokenIds.size());
  // Rejected before any model is used, since N serves below as an array dimension and as a
  // divisor.
  if (N == 0) throw StyleTTS2Error::invalidTensorShape("tokens", "[1, N] with N >= 1", "[1, 0]");
  // 2. Token-axis length of the BERT and sampler stages.
  const std::int64_t T = N <= C::defaultBertTokens ? C::defaultBertTokens : StyleTTS2ModelStore::resolveBucket(N);
  // Cancellation is noticed only between stages, because the predictions do not receive the stop
  // token; one that is running finishes first.
  const auto check = [&] { platform::throwIfCancelled(stop.stop_requested()); };

  // 3. Text encoder on the N tokens.
  check();
  const auto textEncoder = store_->textEncoder();
  // This stage takes the tokens without padding, so the mask is N zeros and the length input
  // equals N.
  const auto tEnArray = singleOutput(
      *textEncoder,
      predict(*textEncoder,
              MLDictionaryFeatureProvider({{"tokens", ints(tokenIds, {1, N})},
                                           {"input_lengths", ints({static_cast<std::int32_t>(N)}, {1})},
                                           {"text_mask", floats(std::vector<float>(static_cast<std::size_t>(N), 0.0F), {1, N})}}),
              "text_encoder"),
      "text_encoder");
  const std::vector<float> tEn = Arrays::extractFloats(*tEnArray);
  // The output is read as one row of N values per channel, so the channel count follows from the
  // size.
  const std::int64_t Ct = channelsOver(tEn.size(), N, "text_encoder", "[1, C, " + std::to_string(N) + "]");

  // 4. BERT on the tokens padded to T.
  check();
  // The store picks the model from the same N that determined T, so the two must follow the same
  // bucket rule: 60 tokens give T = 64 and the model of bucket 64. The stop token is passed
  // because a bucket may have to be downloaded first.
  const auto bert = store_->bertModel(N, stop);
  std::vector<std::int32_t> padded(static_cast<std::size_t>(T), 0);
  std::vector<std::int32_t> attention(static_cast<std::size_t>(T), 0);
  // T is never below N, as resolveBucket returns a size of at least N or throws, so the copy
  // cannot overrun. The remaining positions keep id 0 and attention 0.
  std::copy(tokenIds.begin(), tokenIds.end(), padded.begin());
  std::fill_n(attention.begin(), N, 1);
  const auto bertOut = orderedOutputValues(
      *bert,
      predict(*bert, MLDictionaryFeatureProvider({{"tokens", ints(padded, {1, T})}, {"attention_mask", ints(attention, {1, T})}}),
              "bert"),
      2, "bert");
  const std::vector<float> bertDur = Arrays::extractFloats(*bertOut[0]);
  const Shape dEnShape = bertOut[1]->shape();
  // The copy below uses T as the row stride, so another last dimension would mix up channels.
  if (dEnShape.size() != 3 || dEnShape[2] != T) {
    throw StyleTTS2Error::invalidTensorShape("bert.d_en", "[1, C, " + std::to_string(T) + "]",
                                             platform::ml::describeShape(dEnShape));
  }
  const std::vector<float> dEnPadded = Arrays::extractFloats(*bertOut[1]);
  const std::int64_t Cd = dEnShape[0] * dEnShape[1];
  std::vector<float> dEn(static_cast<std::size_t>(Cd * N));
  // Cuts the padding off each channel row, as the duration predictor works on N tokens. With N =
  // 60 and T = 64, row 2 is copied from positions 128 to 187 into positions 120 to 179.
  for (std::int64_t c = 0; c < Cd; ++c) {
    std::copy_n(dEnPadded.begin() + c * T, N, dEn.begin() + c * N);
  }

  // 5. Reference style.
  check();
  const auto refEncoder = store_->refEncoder();
  const std::vector<float> refS = Arrays::extractFloats(*singleOutput(
      *refEncoder,
      predict(*refEncoder,
              MLDictionaryFeatureProvider({{"mel", floats(referenceMel, {1, 1, C::melNMels, referenceMelFrames})}}),
              "ref_encoder"),
      "ref_encoder"));
  // The style vector is both a sampler input and one side of the blend, so its length is settled
  // before either uses it.
  requireCount(refS.size(), C::styleDim, "ref_encoder");

  // 6. Sampled style, from the seeded noise.
  check();
  // Chosen by N as well, so its token axis matches the T rows of BERT output, which are passed on
  // with their padding.
  const auto sampler = store_->samplerModel(N, stop);
  const std::int64_t bertDurChannels = static_cast<std::int64_t>(bertDur.size()) / T;
  // Integer division drops a remainder; multiplying back reveals a size that is no multiple of T.
  if (bertDurChannels * T != static_cast<std::int64_t>(bertDur.size()) || bertDurChannels == 0) {
    throw StyleTTS2Error::invalidTensorShape("bert", "[1, " + std::to_string(T) + ", C]",
                                             std::to_string(bertDur.size()) + " values");
  }
  // Both arrays come from one generator, so the order of the draws is part of the result: swapping
  // them would change the speech for a given seed.
  StyleTTS2NoiseSource noise(noiseSeed);
  const std::vector<float> noiseInit = noise.nextGaussianArray(C::styleDim);
  const std::vector<float> noisesAux = noise.nextGaussianArray(static_cast<std::size_t>(C::auxNoiseBlocks) * C::styleDim);
  const std::vector<float> sPred = Arrays::extractFloats(*singleOutput(
      *sampler,
      predict(*sampler,
              MLDictionaryFeatureProvider({{"noise_init", floats(noiseInit, {1, 1, C::styleDim})},
                                           {"noises_aux", floats(noisesAux, {C::auxNoiseBlocks, 1, 1, C::styleDim})},
                                           {"embedding", floats(bertDur, {1, T, bertDurChannels})},
                                           {"features", floats(refS, {1, static_cast<std::int64_t>(refS.size())})}}),
              "fused_diffusion_sampler"),
      "fused_diffusion_sampler"));
  requireCount(sPred.size(), C::styleDim, "fused_diffusion_sampler");

  // 7. Style blend.
  const auto style = Glue::blendStyle(sPred, refS, alpha, beta);

  // 8. Durations.
  check();
  // The blended style is used in two parts: s128 feeds this stage and the F0 stage, ref128 the two
  // decoder stages.
  const auto durationPredictor = store_->durationPredictor();
  const auto durationOut = orderedOutputValues(
      *durationPredictor,
      predict(*durationPredictor,
              MLDictionaryFeatureProvider({{"d_en", floats(dEn, {1, Cd, N})},
                                           {"s", floats(style.s128, {1, C::refSplit})},
                                           {"text_mask", floats(std::vector<float>(static_cast<std::size_t>(N), 0.0F), {1, N})}}),
              "duration_predictor"),
      2, "duration_predictor");
  const std::vector<float> d = Arrays::extractFloats(*durationOut[0]);
  // Only a reference into durationOut, which must therefore outlive the uses of logits below.
  const MLMultiArray& logits = *durationOut[1];

  // 9. Whole frames per token and the alignment.
  const std::vector<int> durations = Glue::roundDurations(logits);
  // The alignment needs one duration for each token, otherwise its rows would not match the N
  // columns of the features.
  if (static_cast<std::int64_t>(durations.size()) != N) {
    throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, " + std::to_string(N) + ", C]",
                                             platform::ml::describeShape(logits.shape()));
  }
  // F is known only from here on and sizes the frame-rate arrays of the remaining stages.
  const auto [alignment, F] = Glue::buildAlignmentMatrix(durations);
  logger().info("StyleTTS2 alignment: " + std::to_string(N) + " tokens \u2192 " + std::to_string(F) + " frames");

  // 11. Frame-rate features, shifted one frame later.
  const std::int64_t CdPrime = channelsOver(d.size(), N, "duration_predictor", "[1, " + std::to_string(N) + ", C]");
  // The predictor's features come token by token, but the product needs one row per channel, as
  // tEn already has. With N = 3 and 640 channels, the value of token 1, channel 2 moves from
  // position 642 to position 7.
  std::vector<float> en = Glue::matmulAligned(Glue::transposeLast2D(d, N, CdPrime), CdPrime, N, alignment, F);
  std::vector<float> asr = Glue::matmulAligned(tEn, Ct, N, alignment, F);
  // Both feature sets are shifted or neither is, so they stay in step with each other.
  if (C::applyHifiganAsrShift) {
    en = Glue::hifiganShift(en, CdPrime, F);
    asr = Glue::hifiganShift(asr, Ct, F);
  }

  // 12. F0, noise and harmonic source.
  check();
  const auto f0Model = store_->fusedF0nHarSource();
  const auto f0Out = orderedOutputValues(
      *f0Model,
      predict(*f0Model,
              MLDictionaryFeatureProvider({{"en", floats(en, {1, CdPrime, F})}, {"s", floats(style.s128, {1, C::refSplit})}}),
              "fused_f0n_har_source"),
      3, "fused_f0n_har_source");
  // The order of the names decides the roles: pitch first, then noise, then the harmonic source.
  // The source skips the decoder front and goes straight to the last stage.
  const std::vector<float> f0 = Arrays::extractFloats(*f0Out[0]);
  const std::vector<float> n = Arrays::extractFloats(*f0Out[1]);
  const std::vector<float> har = Arrays::extractFloats(*f0Out[2]);

  // 13. Decoder front.
  check();
  const auto decoderPre = store_->decoderPre();
  const std::vector<float> xPre = Arrays::extractFloats(*singleOutput(
      *decoderPre,
      predict(*decoderPre,
              MLDictionaryFeatureProvider({{"asr", floats(asr, {1, Ct, F})},
                                           {"f0_pred", floats(f0, {1, static_cast<std::int64_t>(f0.size())})},
                                           {"n_pred", floats(n, {1, static_cast<std::int64_t>(n.size())})},
                                           {"ref", floats(style.ref128, {1, C::refSplit})}}),
              "decoder_pre"),
      "decoder_pre"));
  constexpr std::int64_t decoderChannels = 512;
  // The decoder works at two steps per frame, so F = 100 requires 512 * 200 = 102400 values. The
  // check guarantees that the shape given to the last stage fits the data.
  requireCount(xPre.size(), static_cast<std::size_t>(decoderChannels * 2 * F), "decoder_pre");

  // 14. Waveform.
  check();
  const auto upsample = store_->decoderUpsample();
  std::vector<float> waveform = Arrays::extractFloats(*singleOutput(
      *upsample,
      predict(*upsample,
              MLDictionaryFeatureProvider({{"x_pre", floats(xPre, {1, decoderChannels, 2 * F})},
                                           {"ref", floats(style.ref128, {1, C::refSplit})},
                                           {"har_source", floats(har, {1, 1, static_cast<std::int64_t>(har.size())})}}),
              "decoder_upsample"),
      "decoder_upsample"));

  // 15. Tail trim.
  const auto trim = static_cast<std::size_t>(C::tailTrimSamples);
  // The comparison comes first because the sizes are unsigned and the subtraction would wrap
  // around. A waveform no longer than the trim comes back empty.
  waveform.resize(waveform.size() > trim ? waveform.size() - trim : 0);
  return waveform;
}

}  // namespace vocastrand::tts::styletts2
