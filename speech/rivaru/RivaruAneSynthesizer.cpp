/*
 * Turns token ids, two style vectors and a speed into audio by running seven models one after
 * another. Each stage's outputs are fetched by name, converted to the number format the next stage
 * is fed, and passed on; some skip stages, such as the alignment's "asr", which waits for the
 * vocoder. The durations read after the second stage fix the number of acoustic frames, and too
 * long an utterance is refused before the alignment. No state outlives a call: the models come
 * from the caller's lookup, and the timings travel in the result.
 */
#include "speech/rivaru/RivaruAneSynthesizer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include "platform/core/DomainError.hpp"
#include "speech/rivaru/RivaruAneArrays.hpp"
#include "speech/rivaru/RivaruAneConstants.hpp"
#include "speech/rivaru/RivaruAneError.hpp"

namespace vocastrand::rivaru::RivaruAneSynthesizer {
namespace {

using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArrayPtr;
using Inputs = std::map<std::string, MLMultiArrayPtr>;

// Runs one stage's model and stores its time in milliseconds in `timing`.
platform::ml::MLDictionaryFeatureProvider predict(RivaruAneStage stage, const platform::ml::MLModel& model,
                                                  const Inputs& inputs, double& timing) {
  // The clock starts only after the inputs are packed, so the time covers the prediction alone.
  platform::ml::MLDictionaryFeatureProvider provider;
  for (const auto& [name, array] : inputs) provider.set(name, MLFeatureValue::multiArray(array));
  const auto start = std::chrono::steady_clock::now();
  try {
    auto output = model.prediction(provider);
    timing = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return output;
  } catch (const platform::CancellationError&) {
    // Must stay ahead of the catch-all, which would otherwise report a caller's stop as a failed
    // prediction.
    throw;
  } catch (...) {
    timing = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    throw RivaruAneError::predictionFailed(std::string(rawValue(stage)), std::current_exception());
  }
}

// Fetches one named output. An absent feature and one that holds no array end in the same error,
// so callers may dereference the result; shape and element type are not checked here.
MLMultiArrayPtr outputArray(const platform::ml::MLFeatureProvider& features, const std::string& key,
                            RivaruAneStage stage) {
  const auto value = features.featureValue(key);
  if (!value || !value->multiArrayValue()) {
    throw RivaruAneError::unexpectedOutputShape(std::string(rawValue(stage)), "MLMultiArray for '" + key + "'", "nil");
  }
  return value->multiArrayValue();
}

// Both helpers keep the shape and change only the element type, 16-bit or 32-bit floats.
MLMultiArrayPtr half(const MLMultiArrayPtr& array) { return RivaruAneArrays::float16Array(array->shape(), *array); }
MLMultiArrayPtr single(const MLMultiArrayPtr& array) { return RivaruAneArrays::float32Array(array->shape(), *array); }

}  // namespace

// Turns raw durations into whole frames, at least one per token, so no token vanishes from the
// alignment. For example 0.2, 2.5 and -3 give 1, 3 and 1, as std::round takes halves away from
// zero.
std::vector<std::int32_t> predictedDurations(const std::vector<float>& durations) {
  // Checked before any conversion: clamping lets NaN through, and casting NaN to an integer is
  // undefined.
  for (const float value : durations) {
    if (!std::isfinite(value)) throw RivaruAneError::nonFiniteModelOutput("postAlbert", "duration");
  }
  std::vector<std::int32_t> frames;
  frames.reserve(durations.size());
  const float cap = static_cast<float>(RivaruAneConstants::maxAcousticFrames);
  // Clamping comes before the cast, so a huge finite value becomes the cap instead of overflowing
  // the integer.
  for (const float value : durations) frames.push_back(static_cast<std::int32_t>(std::clamp(std::round(value), 1.0f, cap)));
  return frames;
}

RivaruAneSynthesisResult synthesize(const std::vector<std::int32_t>& inputIds, const std::vector<float>& styleS,
                                    const std::vector<float>& styleTimbre, float speed, const StageModels& models,
                                    std::stop_token stop) {
  // Both style vectors are checked before any model runs, since the arrays below are built with
  // the fixed shape 1 x 128.
  if (styleS.size() != 128) {
    throw RivaruAneError::invalidVoicePack("style_s must be length 128, got " + std::to_string(styleS.size()));
  }
  if (styleTimbre.size() != 128) {
    throw RivaruAneError::invalidVoicePack("style_timbre must be length 128, got " + std::to_string(styleTimbre.size()));
  }
  // Stands in for the check that the first stage skips in the lambda below.
  platform::throwIfCancelled(stop.stop_requested());
  RivaruAneStageTimings timings;

  const auto n = static_cast<std::int64_t>(inputIds.size());
  const auto ids = RivaruAneArrays::int32Array({1, n}, inputIds);
  // All ones: the ids are passed at their exact length without padding, so every position counts.
  const auto mask = RivaruAneArrays::int32Array({1, n}, std::vector<std::int32_t>(inputIds.size(), 1));
  const auto styleS16 = RivaruAneArrays::float16Array({1, 128}, styleS);
  // The timbre is needed in two precisions, 32-bit for the noise stage and 16-bit for the vocoder.
  const auto timbre32 = RivaruAneArrays::float32Array({1, 128}, styleTimbre);
  const auto timbre16 = RivaruAneArrays::float16Array({1, 128}, styleTimbre);
  const auto speed16 = RivaruAneArrays::float16Array({1}, std::vector<float>{speed});

  // Each stage: a cancellation check (from the second stage on), the model from the lookup, the
  // timed prediction.
  auto run = [&](RivaruAneStage stage, const Inputs& inputs, double& timing) {
    if (stage != RivaruAneStage::albert) platform::throwIfCancelled(stop.stop_requested());
    // Looked up only when the stage is reached, so a missing late model shows up after the earlier
    // stages have run.
    const platform::ml::MLModelPtr model = models(stage);
    if (!model) throw RivaruAneError::modelNotLoaded(std::string(bundleName(stage)));
    return predict(stage, *model, inputs, timing);
  };

  const auto albert = run(RivaruAneStage::albert, {{"input_ids", ids}, {"attention_mask", mask}}, timings.albert);
  const auto bert = half(outputArray(albert, "bert_dur", RivaruAneStage::albert));

  const auto post = run(RivaruAneStage::postAlbert,
                        {{"bert_dur", bert}, {"input_ids", ids}, {"style_s", styleS16}, {"speed", speed16},
                         {"attention_mask", mask}},
                        timings.postAlbert);
  const auto frames =
      predictedDurations(RivaruAneArrays::readFloats(*outputArray(post, "duration", RivaruAneStage::postAlbert)));
  const auto d = half(outputArray(post, "d", RivaruAneStage::postAlbert));
  const auto tEn = half(outputArray(post, "t_en", RivaruAneStage::postAlbert));
  // The cap on each token does not bound the sum, so the total is tested as well, in 64 bits.
  // Frames 1, 5 and 3 give 9; a total equal to the cap still passes.
  std::int64_t total = 0;
  for (const std::int32_t count : frames) total += count;
  if (!frames.empty() && total > RivaruAneConstants::maxAcousticFrames) {
    throw RivaruAneError::acousticFramesExceedCap(total, RivaruAneConstants::maxAcousticFrames);
  }
  const auto predDur = RivaruAneArrays::int32Array({1, static_cast<std::int64_t>(frames.size())}, frames);

  const auto aligned = run(RivaruAneStage::alignment, {{"pred_dur", predDur}, {"d", d}, {"t_en", tEn}}, timings.alignment);
  const auto en = half(outputArray(aligned, "en", RivaruAneStage::alignment));
  const auto asr = half(outputArray(aligned, "asr", RivaruAneStage::alignment));

  const auto prosody = run(RivaruAneStage::prosody, {{"en", en}, {"style_s", styleS16}}, timings.prosody);
  // Kept as the model returned it, because the noise stage takes this curve in 32-bit and the
  // vocoder in 16-bit floats.
  const auto f0 = outputArray(prosody, "F0", RivaruAneStage::prosody);
  const auto noiseCurve = outputArray(prosody, "N", RivaruAneStage::prosody);

  const auto noise = run(RivaruAneStage::noise, {{"F0_curve", single(f0)}, {"style_timbre", timbre32}}, timings.noise);
  const auto source0 = half(outputArray(noise, "x_source_0", RivaruAneStage::noise));
  const auto source1 = half(outputArray(noise, "x_source_1", RivaruAneStage::noise));

  // Gathers results of three earlier stages: alignment, prosody and noise. None of them can be
  // released or reordered before this point.
  const auto vocoded = run(RivaruAneStage::vocoder,
                           {{"asr", asr}, {"F0_curve", half(f0)}, {"N_pred", half(noiseCurve)}, {"x_source_0", source0},
                            {"x_source_1", source1}, {"style_timbre", timbre16}},
                           timings.vocoder);
  const auto xPre = single(outputArray(vocoded, "x_pre", RivaruAneStage::vocoder));

  const auto tail = run(RivaruAneStage::tail, {{"x_pre", xPre}}, timings.tail);
  std::vector<float> samples = RivaruAneArrays::readFloats(*outputArray(tail, "audio", RivaruAneStage::tail));

  // The total equals the sum of the returned durations. The text fields stay blank for the manager
  // to fill after joining, and the flag is false because this chain runs no bucketed decoder; the
  // timings of the stages it lacks stay 0.
  return RivaruAneSynthesisResult::make(std::move(samples), RivaruAneConstants::sampleRate, static_cast<long>(n),
                                        static_cast<long>(total), timings, inputIds, frames, std::nullopt, "", false);
}

}  // namespace vocastrand::rivaru::RivaruAneSynthesizer
