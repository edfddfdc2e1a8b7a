/*
 * Runs audio through the mel model and then the encoder, and converts the encoder's CTC head into
 * rows of log-probabilities. computeWithStagedModels handles one window: it pads the samples,
 * passes the real length along, normalises the head output and drops the rows that belong to
 * padding. computeLogProbsChunked cuts longer audio into overlapping windows, runs each one
 * through that same path in order, and merges the rows. The count of real samples returned by
 * prepareAudioArray ties the steps together, since it sets the length input, the trimming and the
 * frame duration.
 */
#include "speech/asr/ctc/CtcLogProbInference.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "platform/core/DomainError.hpp"
#include "platform/ml/HalfConversion.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/asr/ASRError.hpp"

namespace vocastrand::asr::ctc {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();
constexpr float ln2 = 0.6931472F;

std::shared_ptr<MLMultiArray> int32Scalar(std::int64_t value) {
  auto array = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  array->data<std::int32_t>()[0] = static_cast<std::int32_t>(value);
  return array;
}

// The mel model's "audio" input: [1, 240000] when described with two dimensions, else [240000];
// float16 when described so, else float32. The first min(240000, n) samples, the rest zeros.
std::pair<std::shared_ptr<MLMultiArray>, std::int64_t> prepareAudioArray(const platform::ml::MLModel& mel,
                                                                         const std::vector<float>& samples) {
  bool twoDimensions = false;
  MLMultiArrayDataType type = MLMultiArrayDataType::float32;
  const auto& inputs = mel.modelDescription().inputDescriptionsByName;
  // A model that does not describe this input keeps the defaults, a one-dimensional float32 array.
  if (const auto audio = inputs.find("audio"); audio != inputs.end() && audio->second.multiArrayConstraint) {
    twoDimensions = audio->second.multiArrayConstraint->shape.size() == 2;
    if (audio->second.multiArrayConstraint->dataType == MLMultiArrayDataType::float16) type = MLMultiArrayDataType::float16;
  }
  const std::int64_t window = CtcLogProbInference::maxModelSamples;
  auto array = twoDimensions ? MLMultiArray::make({1, window}, type) : MLMultiArray::make({window}, type);
  // This count goes back to the caller, as the array's size no longer tells how much of it is real
  // audio.
  const std::int64_t copied = std::min<std::int64_t>(window, static_cast<std::int64_t>(samples.size()));
  if (type == MLMultiArrayDataType::float16) {
    // Halves are written as raw 16-bit patterns, so the samples need a conversion instead of a
    // byte copy.
    platform::ml::convertFloatsToHalves(samples.data(), array->data<std::uint16_t>(), static_cast<std::size_t>(copied));
  } else {
    std::memcpy(array->data<float>(), samples.data(), static_cast<std::size_t>(copied) * sizeof(float));
  }
  return {std::move(array), copied};
}

// The mel frames the encoder is told about: "mel_length" when the mel model gives it, else the
// features' last dimension; the third dimension of four-dimensional features in any case.
std::optional<std::int64_t> melLength(const MLDictionaryFeatureProvider& output, const MLMultiArray& features) {
  std::optional<std::int64_t> length;
  const auto given = output.featureValue("mel_length");
  if (given && given->multiArrayValue() && given->multiArrayValue()->count() > 0) {
    length = static_cast<std::int64_t>(given->multiArrayValue()->value(std::int64_t{0}));
  } else if (!features.shape().empty()) {
    length = features.shape().back();
  }
  // In four-dimensional features the frames are not the last dimension: for a shape of [1, 1,
  // 1501, 80] the length is 1501, not 80. This also overrides a mel_length given by the model.
  if (features.shape().size() == 4) length = features.shape()[2];
  return length;
}

MLDictionaryFeatureProvider makeEncoderInput(const std::shared_ptr<MLMultiArray>& features,
                                             std::optional<std::int64_t> length) {
  if (!length && !features->shape().empty()) length = features->shape().back();
  // A zero or negative length, which a model's own mel_length could carry, stops here before the
  // encoder runs.
  if (!length || *length < 1) throw ASRError::processingFailed("Invalid mel_length for CTC encoder input");
  MLDictionaryFeatureProvider input;
  input.set("melspectrogram_features", MLFeatureValue(features));
  input.set("mel_length", MLFeatureValue(int32Scalar(*length)));
  // This input is the same for every window: one float16 element holding 1.0.
  auto one = MLMultiArray::make({1, 1, 1, 1}, MLMultiArrayDataType::float16);
  one->setValue(std::int64_t{0}, 1.0);
  input.set("input_1", MLFeatureValue(std::move(one)));
  return input;
}

}  // namespace

namespace CtcLogProbs {

std::vector<float> logSoftmax(const std::vector<float>& row, float temperature) {
  if (row.empty()) return {};
  std::vector<float> scores = row;
  if (temperature != 1.0F) {
    for (float& score : scores) score /= temperature;
  }
  // Taking the maximum out first makes the largest exponential e^0 = 1, so big scores cannot
  // overflow the sum. For the row 2, 0 at temperature 1 the sum is 1.1353 and its log 0.1269,
  // which gives -0.1269 and -2.1269. The early return for an empty row matters here, because
  // max_element would have nothing to point at.
  const float m = *std::max_element(scores.begin(), scores.end());
  float sum = 0.0F;
  for (const float score : scores) sum += std::exp(score - m);
  const float logSum = std::log(sum);
  for (float& score : scores) score = score - m - logSum;
  return scores;
}

namespace {
// Works on a row that is already normalised, so with a bias other than 0 the row's probabilities
// no longer add up to 1. A positive bias makes the blank less likely and leaves the other tokens
// untouched. A blank id outside the row changes nothing.
void subtractBlankBias(std::vector<float>& row, std::int64_t blankId, float blankBias) {
  if (blankBias != 0.0F && blankId >= 0 && blankId < static_cast<std::int64_t>(row.size())) row[blankId] -= blankBias;
}
}  // namespace

LogProbRows applyLogSoftmax(const LogProbRows& rawLogits, std::int64_t blankId, float temperature, float blankBias) {
  LogProbRows rows;
  rows.reserve(rawLogits.size());
  for (const auto& raw : rawLogits) {
    rows.push_back(logSoftmax(raw, temperature));
    subtractBlankBias(rows.back(), blankId, blankBias);
  }
  return rows;
}

LogProbRows makeLogProbs(const MLMultiArray& output, std::int64_t blankId, float temperature, float blankBias) {
  const auto& shape = output.shape();
  const auto& strides = output.strides();
  std::int64_t frames = 0, tokens = 0, frameStride = 0, tokenStride = 0;
  if (shape.size() == 3) {
    frames = shape[1], tokens = shape[2], frameStride = strides[1], tokenStride = strides[2];
  } else if (shape.size() == 4) {
    // With four dimensions the tokens come before the frames: [1, 1025, 1, 188] yields 188 rows of
    // 1025 scores. The loops below use only the two strides, so they need not know which layout it
    // was.
    tokens = shape[1], frames = shape[3], tokenStride = strides[1], frameStride = strides[3];
  } else {
    throw ASRError::processingFailed("Unexpected CTC output rank: " + platform::ml::describeShape(shape));
  }
  LogProbRows rows;
  // An output without frames or tokens is not an error; it gives no rows, and the caller then
  // reports a frame duration of 0.
  if (frames < 1 || tokens < 1) return rows;
  rows.reserve(static_cast<std::size_t>(frames));
  std::vector<float> raw(static_cast<std::size_t>(tokens));
  // A block copy is valid only when a frame's tokens lie next to each other as float32. The frame
  // stride may be anything, so padded rows still qualify. Other layouts and element types are read
  // one value at a time.
  const bool denseFloats = output.dataType() == MLMultiArrayDataType::float32 && tokenStride == 1;
  for (std::int64_t t = 0; t < frames; ++t) {
    if (denseFloats) {
      std::memcpy(raw.data(), output.data<float>() + t * frameStride, raw.size() * sizeof(float));
    } else {
      for (std::int64_t v = 0; v < tokens; ++v) {
        raw[v] = static_cast<float>(output.valueAtOffset(t * frameStride + v * tokenStride));
      }
    }
    rows.push_back(logSoftmax(raw, temperature));
    subtractBlankBias(rows.back(), blankId, blankBias);
  }
  return rows;
}

LogProbRows trimLogProbs(LogProbRows rows, std::int64_t audioSampleCount) {
  const auto frames = static_cast<std::int64_t>(rows.size());
  if (frames == 0 || audioSampleCount >= CtcLogProbInference::maxModelSamples) return rows;
  // The rows are taken to cover the full padded window evenly. With 200 rows each stands for 1200
  // samples, so 100000 real samples reach 83.3 rows and 84 are kept.
  const double samplesPerFrame = static_cast<double>(CtcLogProbInference::maxModelSamples) / static_cast<double>(frames);
  const auto valid = static_cast<std::int64_t>(std::ceil(static_cast<double>(audioSampleCount) / samplesPerFrame));
  // The lower bound keeps one row even when rounding gives 0, as it does for no samples at all.
  rows.resize(static_cast<std::size_t>(std::clamp<std::int64_t>(valid, 1, frames)));
  return rows;
}

std::vector<std::pair<std::int64_t, std::int64_t>> planWindows(std::int64_t sampleCount) {
  std::vector<std::pair<std::int64_t, std::int64_t>> windows;
  if (sampleCount <= 0) return windows;
  constexpr std::int64_t length = CtcLogProbInference::maxModelSamples;
  // Each window starts 208000 samples after the one before. For 500000 samples the windows are [0,
  // 240000), [208000, 448000) and [416000, 500000).
  constexpr std::int64_t stride = length - CtcLogProbInference::chunkOverlapSamples;
  for (std::int64_t start = 0;;) {
    const std::int64_t end = std::min(start + length, sampleCount);
    windows.emplace_back(start, end);
    // Stopping once the end is reached avoids a further window lying wholly inside the overlap. A
    // window after the first therefore holds more than 32000 samples.
    if (end >= sampleCount) break;
    start += stride;
    if (start >= sampleCount) break;
  }
  return windows;
}

std::vector<float> blendRows(const std::vector<float>& a, const std::vector<float>& b) {
  const std::size_t count = std::min(a.size(), b.size());
  std::vector<float> blended(count);
  for (std::size_t i = 0; i < count; ++i) {
    const float m = std::max(a[i], b[i]);
    // Factoring out the larger value keeps the exponentials at 1 or below, and subtracting ln 2
    // turns the sum into a mean: ln 0.2 and ln 0.4 blend to ln 0.3. Two entries of -inf are
    // handled apart, because -inf minus -inf would be NaN.
    blended[i] = m == negativeInfinity ? negativeInfinity : m + std::log(std::exp(a[i] - m) + std::exp(b[i] - m)) - ln2;
  }
  return blended;
}

LogProbRows mergeWindows(const std::vector<LogProbRows>& windows, std::int64_t overlapFrames) {
  LogProbRows merged;
  for (std::size_t w = 0; w < windows.size(); ++w) {
    const LogProbRows& rows = windows[w];
    if (rows.empty()) continue;
    if (w == 0) {
      merged.insert(merged.end(), rows.begin(), rows.end());
      continue;
    }
    // The blend can be no longer than what is already merged or what this window offers. With 200
    // merged rows, an overlap of 26 and 70 new rows, k is 26: rows 174 to 199 are blended and 44
    // appended, 244 in all. If nothing has been merged yet, k is 0 and the window is appended
    // whole.
    const auto k = static_cast<std::size_t>(std::max<std::int64_t>(
        0, std::min({static_cast<std::int64_t>(merged.size()), overlapFrames, static_cast<std::int64_t>(rows.size())})));
    const std::size_t base = merged.size() - k;
    for (std::size_t j = 0; j < k; ++j) merged[base + j] = blendRows(merged[base + j], rows[j]);
    merged.insert(merged.end(), rows.begin() + static_cast<std::ptrdiff_t>(k), rows.end());
  }
  return merged;
}

}  // namespace CtcLogProbs

CtcLogProbInference::CtcLogProbInference(CtcModels models, std::int64_t blankId, float temperature, float blankBias)
    : models_(std::move(models)), blankId_(blankId), temperature_(temperature), blankBias_(blankBias) {}

CtcLogProbResult CtcLogProbInference::computeWithStagedModels(const std::vector<float>& audioSamples) const {
  auto [audio, copied] = prepareAudioArray(*models_.melSpectrogram, audioSamples);
  MLDictionaryFeatureProvider melInput;
  melInput.set("audio", MLFeatureValue(std::move(audio)));
  melInput.set("audio_length", MLFeatureValue(int32Scalar(copied)));
  const auto melOutput = models_.melSpectrogram->prediction(melInput);
  const auto features = melOutput.featureValue("melspectrogram_features");
  if (!features || !features->multiArrayValue()) {
    throw ASRError::processingFailed("Missing melspectrogram_features from CTC MelSpectrogram model");
  }
  const auto& featureArray = features->multiArrayValue();
  const auto encoderOutput =
      models_.encoder->prediction(makeEncoderInput(featureArray, melLength(melOutput, *featureArray)));
  // The raw head is preferred and the other name is tried only when it is absent or not an array.
  // Either one goes through the same log-softmax.
  auto head = encoderOutput.featureValue("ctc_head_raw_output");
  if (!head || !head->multiArrayValue()) head = encoderOutput.featureValue("ctc_head_output");
  if (!head || !head->multiArrayValue()) {
    throw ASRError::processingFailed(
        "Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)");
  }
  CtcLogProbResult result;
  // Trimming must follow the conversion of the whole window, since the samples per row are worked
  // out from the untrimmed row count.
  result.logProbs =
      CtcLogProbs::trimLogProbs(CtcLogProbs::makeLogProbs(*head->multiArrayValue(), blankId_, temperature_, blankBias_),
                                copied);
  result.totalFrames = static_cast<std::int64_t>(result.logProbs.size());
  // Real samples are divided by the rows kept, so a short window can differ slightly from a full
  // one: 100000 samples over 84 rows give about 0.0744 s, against 0.075 s for 240000 over 200.
  result.frameDuration = result.totalFrames > 0 ? static_cast<double>(copied) / static_cast<double>(result.totalFrames) /
                                                      static_cast<double>(sampleRate)
                                                : 0.0;
  result.audioSamplesUsed = copied;
  return result;
}

CtcLogProbResult CtcLogProbInference::computeLogProbsChunked(const std::vector<float>& audioSamples,
                                                             std::stop_token stop) const {
  const auto windows = CtcLogProbs::planWindows(static_cast<std::int64_t>(audioSamples.size()));
  std::vector<CtcLogProbResult> results;
  results.reserve(windows.size());
  std::vector<float> window;
  for (const auto& [start, end] : windows) {
    // A stop takes effect between windows only; a prediction already running is finished first.
    platform::throwIfCancelled(stop.stop_requested());
    window.assign(audioSamples.begin() + start, audioSamples.begin() + end);
    results.push_back(computeWithStagedModels(window));
  }
  // No samples means no windows, and a first window without rows has a duration of 0. Both return
  // an empty result here, before the division by the duration below.
  if (results.empty() || !(results.front().frameDuration > 0)) return {};
  // The first window's duration stands for the whole result. When the audio is longer than one
  // window, that first window is full and none of its rows were trimmed.
  const double frameDuration = results.front().frameDuration;
  // The overlap lasts 32000 / 16000 = 2 s, and at 0.075 s per frame that is 26.7 frames, cut down
  // to 26.
  const auto overlapFrames = static_cast<std::int64_t>(static_cast<double>(chunkOverlapSamples) /
                                                       static_cast<double>(sampleRate) / frameDuration);
  std::vector<LogProbRows> rows;
  rows.reserve(results.size());
  for (auto& result : results) rows.push_back(std::move(result.logProbs));
  CtcLogProbResult merged;
  merged.logProbs = CtcLogProbs::mergeWindows(rows, overlapFrames);
  merged.frameDuration = frameDuration;
  merged.totalFrames = static_cast<std::int64_t>(merged.logProbs.size());
  // Counts the input once, without adding the overlapping samples a second time.
  merged.audioSamplesUsed = static_cast<std::int64_t>(audioSamples.size());
  return merged;
}

}  // namespace vocastrand::asr::ctc
