/*
 * Turns stretches of audio into speaker embeddings by running an FBANK model and then an embedding
 * model. The constructor reads the input shapes and limits from the model descriptions, and the
 * later calls build their arrays from them. For spans, seconds become sample ranges, ranges become
 * pieces no longer than a window, and embedWindows() runs the pieces in batches and averages the
 * results per span. Between the two models, each feature array is shifted so that frames of pure
 * digital silence do not influence its mean. The methods that run models are const and leave the
 * resolved shapes as they are.
 */
#include "speech/diarization/OfflineEmbeddingExtractor.hpp"

#include <algorithm>
#include <cmath>

#include "platform/core/DomainError.hpp"
#include "speech/diarization/OfflineDiarizationError.hpp"
#include "speech/diarization/OfflineModelArrays.hpp"
#include "speech/foundation/MLModelConfigurationUtils.hpp"
#include "speech/foundation/NumberText.hpp"

namespace vocastrand::diarization {

using platform::ml::MLFeatureType;
using platform::ml::MLModelDescription;
using platform::ml::MLMultiArrayConstraint;
using platform::ml::MLMultiArrayDataType;

namespace {

// Frame f covers samples 160f up to 160f + 400, so neighbouring frames overlap by 240 samples.
// silentFrames() relies on this matching the frames of the FBANK model.
constexpr std::int64_t fbankHop = 160;
constexpr std::int64_t fbankWindow = 400;
// Used only when the embedding model's description gives no usable size for its weights input.
constexpr std::int64_t defaultWeightFrames = 589;

// Returns a pointer into the map, or null when the name is absent; it is valid only while the map
// lives.
const platform::ml::MLFeatureDescription* findFeature(
    const std::map<std::string, platform::ml::MLFeatureDescription>& features, const std::string& name) {
  const auto found = features.find(name);
  return found == features.end() ? nullptr : &found->second;
}

std::string joinedShape(const std::vector<std::int64_t>& shape) {
  std::string text;
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i > 0 ? "×" : "") + std::to_string(shape[i]);
  return text;
}

// Positions past the end of the fallback repeat its last entry, and an empty fallback counts as 1.
// The result is at least 1, so a shape built from it has no zero or negative dimension.
std::int64_t fallbackEntry(const std::vector<std::int64_t>& fallback, std::size_t index) {
  const std::int64_t value = index < fallback.size() ? fallback[index] : (fallback.empty() ? 1 : fallback.back());
  return std::max<std::int64_t>(1, value);
}

std::vector<std::int64_t> raisedFallback(const std::vector<std::int64_t>& fallback) {
  std::vector<std::int64_t> shape(fallback);
  for (auto& dimension : shape) dimension = std::max<std::int64_t>(1, dimension);
  return shape;
}

// A ranked fallback shape: rank − 1 ones followed by `last`.
std::vector<std::int64_t> fallbackShape(std::int64_t rank, std::int64_t last) {
  // `rank` must be at least 1, since back() needs an element; the constructor passes at least 3
  // for audio and 2 for weights.
  std::vector<std::int64_t> shape(static_cast<std::size_t>(rank), 1);
  shape.back() = last;
  return shape;
}

// The array's values in row-major order (a view of dense float32 storage, else a copy).
struct FloatView {
  // `values` points either into the array or into `copy`. The view must therefore not outlive the
  // array, and a copied view would still point into the storage of the one it was copied from.
  std::vector<float> copy;
  std::span<const float> values;

  explicit FloatView(const platform::ml::MLMultiArray& array) {
    // Both conditions are needed for a direct view: another element type cannot be read as float,
    // and padded storage is not contiguous in row-major order.
    if (array.dataType() == MLMultiArrayDataType::float32 && array.isDense()) {
      values = {array.data<float>(), static_cast<std::size_t>(array.count())};
      return;
    }
    copy.resize(static_cast<std::size_t>(array.count()));
    for (std::int64_t i = 0; i < array.count(); ++i) copy[static_cast<std::size_t>(i)] = static_cast<float>(array[i]);
    values = copy;
  }
};

}  // namespace

namespace SilenceAwareFbank {

// Marks the frames whose samples are all exactly zero; quiet noise is not silence here. Running
// counts of non-zero samples let each frame be decided with one comparison instead of a scan of
// its 400 samples.
std::vector<bool> silentFrames(std::span<const float> audio, std::int64_t frameCount) {
  if (frameCount <= 0) return {};
  const auto N = static_cast<std::int64_t>(audio.size());
  std::vector<std::int64_t> nonZero(audio.size() + 1, 0);
  // nonZero[i] is the number of non-zero samples before index i, so equal counts at two positions
  // mean that only zeros lie between them.
  for (std::size_t i = 0; i < audio.size(); ++i) nonZero[i + 1] = nonZero[i] + (audio[i] != 0.0F ? 1 : 0);
  std::vector<bool> silent(static_cast<std::size_t>(frameCount));
  for (std::int64_t f = 0; f < frameCount; ++f) {
    // Clamping keeps both indices inside the count table. With 1000 samples, frame 6 covers 960 to
    // 1000, while frame 7 would start at 1120, collapses to the empty range 1000 to 1000 and
    // counts as silent.
    const std::int64_t start = std::min(N, fbankHop * f);
    const std::int64_t end = std::min(N, start + fbankWindow);
    silent[static_cast<std::size_t>(f)] = nonZero[static_cast<std::size_t>(end)] == nonZero[static_cast<std::size_t>(start)];
  }
  return silent;
}

}  // namespace SilenceAwareFbank

namespace WeightInterpolation {

// Precomputes linear interpolation from inputLength to outputLength values, so that one set of
// coefficients can serve many vectors. An input length below 1 is treated as 1, and an output
// length of 0 or less gives empty tables.
InterpolationCoefficients::InterpolationCoefficients(std::int64_t inputLength, std::int64_t outputLength)
    : outputLength(outputLength) {
  const std::int64_t n = std::max<std::int64_t>(1, inputLength);
  const std::int64_t m = std::max<std::int64_t>(0, outputLength);
  const float scale = static_cast<float>(m) / static_cast<float>(n);
  const auto lastSource = static_cast<float>(n - 1);
  lowerIndices.resize(static_cast<std::size_t>(m));
  upperIndices.resize(static_cast<std::size_t>(m));
  lowerWeights.resize(static_cast<std::size_t>(m));
  upperWeights.resize(static_cast<std::size_t>(m));
  for (std::int64_t i = 0; i < m; ++i) {
    // Aligns the centres of the samples instead of their edges, and clamps at both ends. For 2
    // inputs and 4 outputs the scale is 2 and the positions are 0, 0.25, 0.75 and 1, where the
    // first and last were -0.25 and 1.25 before clamping.
    const float p = std::clamp((static_cast<float>(i) + 0.5F) / scale - 0.5F, 0.0F, lastSource);
    const auto lower = static_cast<std::int64_t>(std::floor(p));
    // At the last source position there is no right neighbour, so both indices coincide and the
    // upper weight is 0.
    const std::int64_t upper = std::min(n - 1, lower + 1);
    const float upperWeight = p - static_cast<float>(lower);
    const auto k = static_cast<std::size_t>(i);
    lowerIndices[k] = lower;
    upperIndices[k] = upper;
    upperWeights[k] = upperWeight;
    lowerWeights[k] = 1.0F - upperWeight;
    // Remembers the highest index the tables refer to; interpolate() checks its input against it
    // before reading.
    maxSourceIndex = std::max(maxSourceIndex, upper);
  }
}

// Each result is the weighted sum of two neighbours: with weights 0.75 and 0.25, the values 2 and
// 6 give 3. Empty input gives an empty result, not an error.
std::vector<float> InterpolationCoefficients::interpolate(std::span<const float> values) const {
  if (values.empty()) return {};
  // Longer input than needed is accepted and its tail ignored; only input too short for the stored
  // indices is refused.
  if (static_cast<std::int64_t>(values.size()) <= maxSourceIndex) {
    throw OfflineDiarizationError::processingFailed("weight interpolation needs more than " +
                                                    std::to_string(maxSourceIndex) + " values, got " +
                                                    std::to_string(values.size()));
  }
  std::vector<float> result(lowerIndices.size());
  for (std::size_t i = 0; i < result.size(); ++i) {
    result[i] = values[static_cast<std::size_t>(lowerIndices[i])] * lowerWeights[i] +
                values[static_cast<std::size_t>(upperIndices[i])] * upperWeights[i];
  }
  return result;
}

}  // namespace WeightInterpolation

// Takes the last dimension as the element count and falls back to the one before it when the last
// is not positive. {1, 1, 160000} gives 160000 and {589, 0} gives 589. Earlier dimensions are not
// consulted.
std::int64_t OfflineEmbeddingExtractor::resolveElementCount(const MLMultiArrayConstraint* constraint,
                                                            std::int64_t fallback) {
  if (constraint == nullptr || constraint->shape.empty()) return fallback;
  const auto& shape = constraint->shape;
  if (shape.back() >= 1) return shape.back();
  if (shape.size() >= 2 && shape[shape.size() - 2] >= 1) return shape[shape.size() - 2];
  return fallback;
}

// Returns the number of dimensions, or 0 when the constraint is absent or tells nothing; the
// constructor then applies its own minimum. The sources are tried in the same order as in
// sanitizedShape(), so both look at the same description of the shape.
std::int64_t OfflineEmbeddingExtractor::dimensionHint(const MLMultiArrayConstraint* constraint) {
  if (constraint == nullptr) return 0;
  const auto& enumerated = constraint->shapeConstraint.enumeratedShapes;
  if (!enumerated.empty() && !enumerated.front().empty()) return static_cast<std::int64_t>(enumerated.front().size());
  if (!constraint->shape.empty()) return static_cast<std::int64_t>(constraint->shape.size());
  return static_cast<std::int64_t>(constraint->shapeConstraint.sizeRangeForDimension.size());
}

// Keeps the rank of `shape` and replaces only entries below 1. {1, -1, 0} with the fallback {1, 1,
// 160000} becomes {1, 1, 160000}; with an empty `shape` the fallback decides the rank as well.
std::vector<std::int64_t> OfflineEmbeddingExtractor::sanitizedShape(const std::vector<std::int64_t>& shape,
                                                                    const std::vector<std::int64_t>& fallback) {
  if (shape.empty()) return raisedFallback(fallback);
  std::vector<std::int64_t> result(shape.size());
  for (std::size_t i = 0; i < shape.size(); ++i) result[i] = shape[i] >= 1 ? shape[i] : fallbackEntry(fallback, i);
  return result;
}

// The first enumerated shape wins over the plain shape, which wins over the size ranges; the
// fallback is used whole only if all three are empty.
std::vector<std::int64_t> OfflineEmbeddingExtractor::sanitizedShape(const MLMultiArrayConstraint* constraint,
                                                                    const std::vector<std::int64_t>& fallback) {
  if (constraint == nullptr) return raisedFallback(fallback);
  const auto& enumerated = constraint->shapeConstraint.enumeratedShapes;
  if (!enumerated.empty() && !enumerated.front().empty()) return sanitizedShape(enumerated.front(), fallback);
  if (!constraint->shape.empty()) return sanitizedShape(constraint->shape, fallback);
  const auto& ranges = constraint->shapeConstraint.sizeRangeForDimension;
  if (!ranges.empty()) {
    std::vector<std::int64_t> result(ranges.size());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      // Uses the smallest size that the range allows, unless that is below 1.
      result[i] = ranges[i].lowerBound >= 1 ? ranges[i].lowerBound : fallbackEntry(fallback, i);
    }
    return result;
  }
  return raisedFallback(fallback);
}

// Checks that both models offer the inputs and outputs that later calls address by name, and
// settles the array shapes once. Any mismatch is logged and thrown as modelNotLoaded, so an
// unsuitable model fails here and not during a request.
OfflineEmbeddingExtractor::OfflineEmbeddingExtractor(std::shared_ptr<platform::ml::MLModel> fbankModel,
                                                     std::shared_ptr<platform::ml::MLModel> embeddingModel,
                                                     std::optional<PLDATransform> pldaTransform,
                                                     OfflineDiarizerConfig config)
    : fbankModel_(std::move(fbankModel)),
      embeddingModel_(std::move(embeddingModel)),
      pldaTransform_(std::move(pldaTransform)),
      config_(std::move(config)),
      logger_("OfflineEmbedding"),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {
  // Does not return: the code after each check dereferences what was checked and depends on this
  // throw.
  const auto refuse = [this](const std::string& message) {
    logger_.error(message);
    throw OfflineDiarizationError::modelNotLoaded(message);
  };
  if (!fbankModel_ || !embeddingModel_) refuse("Offline embedding extraction needs the FBANK and embedding models");
  const MLModelDescription& fbank = fbankModel_->modelDescription();
  const MLModelDescription& embedding = embeddingModel_->modelDescription();

  const auto* audio = findFeature(fbank.inputDescriptionsByName, fbankInputName_);
  if (audio == nullptr || !audio->multiArrayConstraint) {
    refuse("FBANK model is missing `audio` multiarray input; required for offline pipeline");
  }
  const MLMultiArrayConstraint* audioConstraint = &*audio->multiArrayConstraint;
  const std::int64_t window = config_.samplesPerWindow();
  // The smaller of the model's size and the configured window, so a copy exceeds neither. A model
  // that takes 160000 samples with an 80000-sample window gives 80000; a model without a usable
  // size gets the window itself.
  audioSampleCount_ = std::max<std::int64_t>(1, std::min(resolveElementCount(audioConstraint, window), window));
  // The rank only shapes the fallback: without a usable constraint the input becomes {1, 1,
  // audioSampleCount_}.
  const std::int64_t audioRank = std::max<std::int64_t>(3, dimensionHint(audioConstraint));
  fbankInputShape_ = sanitizedShape(audioConstraint, fallbackShape(audioRank, audioSampleCount_));

  // Only the type is checked here, because the shape of the features is taken from the actual
  // output and not from the description.
  const auto* features = findFeature(fbank.outputDescriptionsByName, fbankOutputName_);
  if (features == nullptr || features->type != MLFeatureType::multiArray) {
    refuse("FBANK model missing `fbank_features` multiarray output");
  }
  const auto* featureInput = findFeature(embedding.inputDescriptionsByName, fbankFeatureName_);
  if (featureInput == nullptr || featureInput->type != MLFeatureType::multiArray) {
    refuse("Embedding model missing `fbank_features` multiarray input");
  }
  const auto* weights = findFeature(embedding.inputDescriptionsByName, weightInputName_);
  if (weights == nullptr || !weights->multiArrayConstraint) refuse("Embedding model missing `weights` multiarray input");
  const MLMultiArrayConstraint* weightConstraint = &*weights->multiArrayConstraint;
  // Limits how many weights are copied per input, and is also the length of the weight vectors
  // that this class builds itself.
  weightFrameCount_ = std::max<std::int64_t>(1, resolveElementCount(weightConstraint, defaultWeightFrames));
  const std::int64_t weightRank = std::max<std::int64_t>(2, dimensionHint(weightConstraint));
  weightInputShape_ = sanitizedShape(weightConstraint, fallbackShape(weightRank, weightFrameCount_));

  // A batch size of 0 becomes 1 and 64 becomes 32. The lower bound matters: embedWindows()
  // advances by this value and would loop forever on 0.
  modelBatchLimit_ = std::clamp<std::int64_t>(config_.embedding.batchSize, 1, 32);
  if (findFeature(embedding.outputDescriptionsByName, embeddingOutputName_) == nullptr) {
    refuse("Embedding model missing `embedding` multiarray output");
  }
  logger_.debug("Offline embedding configured with FBANK input " + fbankInputName_ + "[" + joinedShape(fbankInputShape_) +
                "] → " + fbankOutputName_ + "; embedding consumes " + fbankFeatureName_ + " + " + weightInputName_ +
                "[" + joinedShape(weightInputShape_) + "] (frames=" + std::to_string(weightFrameCount_) +
                "), maxBatch=" + std::to_string(modelBatchLimit_) + ", output=" + embeddingOutputName_);
}

const AppLogger& OfflineEmbeddingExtractor::profilingLogger() {
  static const AppLogger instance("OfflineEmbedding");
  return instance;
}

void OfflineEmbeddingExtractor::emitProfileLog(const std::string& message) {
  // The qualification is required, since the plain name would find this member and call it again.
  diarization::emitProfileLog(message, profilingLogger());
}

// `chunkPointer` must be readable for the number of samples copied, which is the smallest of
// `length`, the array size and the resolved sample count. A negative length copies nothing.
std::shared_ptr<platform::ml::MLMultiArray> OfflineEmbeddingExtractor::prepareFbankInput(const float* chunkPointer,
                                                                                        std::int64_t length) const {
  auto array = memoryOptimizer_->createAlignedArray(fbankInputShape_, MLMultiArrayDataType::float32);
  const std::int64_t count = std::max<std::int64_t>(0, std::min({array->count(), audioSampleCount_, length}));
  copyLeading(*array, {chunkPointer, static_cast<std::size_t>(count)});
  return array;
}

// Surplus weights are cut off, not rescaled: callers whose weights have another frame count must
// resample them first.
std::shared_ptr<platform::ml::MLMultiArray> OfflineEmbeddingExtractor::prepareWeightsInput(
    std::span<const float> weights) const {
  auto array = memoryOptimizer_->createAlignedArray(weightInputShape_, MLMultiArrayDataType::float32);
  const std::int64_t count =
      std::min({array->count(), weightFrameCount_, static_cast<std::int64_t>(weights.size())});
  copyLeading(*array, weights.first(static_cast<std::size_t>(std::max<std::int64_t>(0, count))));
  return array;
}

// Returns one feature array per input, in input order. Each is the model's own output array,
// already recentred in place, so callers must not recentre it again.
std::vector<std::shared_ptr<platform::ml::MLMultiArray>> OfflineEmbeddingExtractor::runFbankBatch(
    const std::vector<std::shared_ptr<platform::ml::MLMultiArray>>& audioArrays) const {
  if (audioArrays.empty()) return {};
  std::vector<std::shared_ptr<MLFeatureProvider>> inputs;
  inputs.reserve(audioArrays.size());
  for (const auto& audio : audioArrays) {
    inputs.push_back(std::make_shared<ZeroCopyDiarizerFeatureProvider>(
        std::map<std::string, MLFeatureValue>{{fbankInputName_, MLFeatureValue(audio)}}));
  }
  const auto results = predictBatch(*fbankModel_, inputs);
  // Results are matched to their audio by index below, so a different count has to stop the batch
  // before anything is paired.
  if (results.size() != inputs.size()) {
    throw OfflineDiarizationError::processingFailed("FBANK batch produced " + std::to_string(results.size()) +
                                                    " outputs for " + std::to_string(inputs.size()) + " inputs");
  }
  std::vector<std::shared_ptr<platform::ml::MLMultiArray>> features;
  features.reserve(results.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    const auto value = results[i].featureValue(fbankOutputName_);
    if (!value || !value->multiArrayValue()) {
      throw OfflineDiarizationError::processingFailed("FBANK model missing " + fbankOutputName_ +
                                                      " output at batch index " + std::to_string(i));
    }
    // Has to happen here, where features and audio are still side by side: silence is judged from
    // the samples, which the embedding step no longer sees.
    recenterOnSignal(*value->multiArrayValue(), *audioArrays[i]);
    features.push_back(value->multiArrayValue());
  }
  return features;
}

// Every input of the batch shares the one weights array, so only inputs with identical weights can
// go into the same call. The embeddings come back in the order of `fbankFeatures`.
std::vector<std::vector<float>> OfflineEmbeddingExtractor::runEmbeddingBatch(
    const std::vector<std::shared_ptr<platform::ml::MLMultiArray>>& fbankFeatures,
    const std::shared_ptr<platform::ml::MLMultiArray>& weightsArray) const {
  if (fbankFeatures.empty()) return {};
  std::vector<std::shared_ptr<MLFeatureProvider>> inputs;
  inputs.reserve(fbankFeatures.size());
  for (const auto& features : fbankFeatures) {
    inputs.push_back(std::make_shared<ZeroCopyDiarizerFeatureProvider>(std::map<std::string, MLFeatureValue>{
        {fbankFeatureName_, MLFeatureValue(features)}, {weightInputName_, MLFeatureValue(weightsArray)}}));
  }
  const auto results = predictBatch(*embeddingModel_, inputs);
  if (results.size() != inputs.size()) {
    throw OfflineDiarizationError::processingFailed("Embedding batch produced " + std::to_string(results.size()) +
                                                    " outputs for " + std::to_string(inputs.size()) + " inputs");
  }
  std::vector<std::vector<float>> embeddings;
  embeddings.reserve(results.size());
  for (const auto& result : results) {
    const auto value = result.featureValue(embeddingOutputName_);
    if (!value || !value->multiArrayValue()) {
      throw OfflineDiarizationError::processingFailed("Embedding model missing " + embeddingOutputName_ + " output");
    }
    embeddings.push_back(floatValues(value->multiArrayValue()));
  }
  return embeddings;
}

// Goes through the batch path with a single input, so the features are recentred exactly as they
// are in larger batches.
std::shared_ptr<platform::ml::MLMultiArray> OfflineEmbeddingExtractor::runFbankModel(
    const std::shared_ptr<platform::ml::MLMultiArray>& audioArray) const {
  auto features = runFbankBatch({audioArray});
  if (features.empty()) throw OfflineDiarizationError::processingFailed("FBANK model produced no output");
  return features.front();
}

std::vector<float> OfflineEmbeddingExtractor::runEmbeddingModel(
    const std::shared_ptr<platform::ml::MLMultiArray>& fbankFeatures,
    const std::shared_ptr<platform::ml::MLMultiArray>& weightsArray) const {
  auto embeddings = runEmbeddingBatch({fbankFeatures}, weightsArray);
  if (embeddings.empty()) throw OfflineDiarizationError::processingFailed("Embedding model produced no output");
  // Moves the vector out of the local batch; front() yields a reference, which a plain return
  // would copy.
  return std::move(embeddings.front());
}

// Shifts each bin so that its mean over the non-silent frames is 0. If a bin holds 4 and 6 in
// voiced frames and -5 in a silent one, the mean is 5 and the row becomes -1, 1 and -10. A
// constant already subtracted from a whole bin cancels out, so features centred over all frames
// end up centred on the signal.
void OfflineEmbeddingExtractor::recenterOnSignal(platform::ml::MLMultiArray& features,
                                                 const platform::ml::MLMultiArray& audio) {
  // Anything but float32 data with a four-dimensional feature shape is left untouched, without an
  // error.
  if (features.dataType() != MLMultiArrayDataType::float32 || audio.dataType() != MLMultiArrayDataType::float32 ||
      features.shape().size() != 4) {
    return;
  }
  // Bins are read from dimension 2 and frames from dimension 3; only index 0 of the first two
  // dimensions is processed.
  const std::int64_t bins = features.shape()[2];
  const std::int64_t frames = features.shape()[3];
  const FloatView samples(audio);
  const auto silent = SilenceAwareFbank::silentFrames(samples.values, frames);
  std::vector<std::int64_t> voiced;
  for (std::int64_t t = 0; t < frames; ++t) {
    if (!silent[static_cast<std::size_t>(t)]) voiced.push_back(t);
  }
  // With no voiced frame there is no mean, and the division below would be by 0. With no silent
  // frame the model's output is kept as it is.
  if (voiced.empty() || static_cast<std::int64_t>(voiced.size()) == frames) return;
  float* data = features.data<float>();
  // Strides are used because the output may be padded, in which case the next bin does not start
  // right after the last frame.
  const std::int64_t binStride = features.strides()[2];
  const std::int64_t frameStride = features.strides()[3];
  const auto count = static_cast<float>(voiced.size());
  for (std::int64_t b = 0; b < bins; ++b) {
    float* row = data + b * binStride;
    float sum = 0;
    for (std::int64_t t : voiced) sum += row[t * frameStride];
    const float mean = sum / count;
    // The silent frames are shifted too, which keeps their distance to the voiced ones.
    for (std::int64_t t = 0; t < frames; ++t) row[t * frameStride] -= mean;
  }
}

// Converts a span in seconds to a half-open, non-empty sample range inside the audio, or throws.
// At 16000 samples per second, 0.5 to 1.25 becomes 8000 to 20000, provided the audio is that long.
std::pair<std::int64_t, std::int64_t> OfflineEmbeddingExtractor::sampleRange(double startSeconds, double endSeconds,
                                                                             std::int64_t sampleRate,
                                                                             std::int64_t sampleCount) {
  const std::string span = "span [" + numberText(startSeconds) + "s, " + numberText(endSeconds) + "s)";
  // Comes first because comparisons with NaN are false, so the order and duration checks would let
  // it through.
  if (!std::isfinite(startSeconds) || !std::isfinite(endSeconds)) {
    throw OfflineDiarizationError::invalidSpan(span + " is not finite");
  }
  if (startSeconds > endSeconds) throw OfflineDiarizationError::invalidSpan(span + " ends before it starts");
  const double rate = static_cast<double>(sampleRate);
  const double duration = static_cast<double>(sampleCount) / rate;
  // Only the start is held against the duration; an end beyond the audio is accepted and cut to
  // the last sample below.
  if (startSeconds >= duration) {
    throw OfflineDiarizationError::invalidSpan(span + " starts after the audio ends (" + numberText(duration) + "s)");
  }
  const auto sample = [&](double seconds) {
    // Clamps while the value is still a double, since converting one outside the integer's range
    // is undefined. A negative start becomes 0.
    const double rounded = std::clamp(std::round(seconds * rate), 0.0, static_cast<double>(sampleCount));
    return static_cast<std::int64_t>(rounded);
  };
  const std::int64_t lower = sample(startSeconds);
  const std::int64_t upper = sample(endSeconds);
  // Catches spans that pass the checks above but hold no sample, such as equal start and end, or
  // 1.0 to 1.00001 at 16000 per second, where both round to 16000.
  if (lower >= upper) throw OfflineDiarizationError::processingFailed("embedSpan: empty " + span);
  return {lower, upper};
}

// Splits a range into the fewest pieces that fit the window, and makes them nearly equal instead
// of leaving a short remainder. A range of 25 samples with a window of 10 gives 3 pieces: 0 to 8,
// 8 to 16 and 16 to 25. An empty range or a window below 1 gives none.
std::vector<std::pair<std::int64_t, std::int64_t>> OfflineEmbeddingExtractor::spanPieces(
    std::pair<std::int64_t, std::int64_t> range, std::int64_t windowLength) {
  const auto [a, b] = range;
  if (b <= a || windowLength < 1) return {};
  const std::int64_t length = b - a;
  const std::int64_t n = (length + windowLength - 1) / windowLength;
  std::vector<std::pair<std::int64_t, std::int64_t>> pieces;
  pieces.reserve(static_cast<std::size_t>(n));
  // Each bound is computed from the whole length, multiplying before dividing, so rounding does
  // not add up. One piece ends where the next begins, and the last ends exactly at b.
  for (std::int64_t k = 0; k < n; ++k) pieces.emplace_back(a + length * k / n, a + length * (k + 1) / n);
  return pieces;
}

// Embeds at most the first window of the span and ignores the rest; embedSpans() is the one that
// covers a longer span in pieces and averages them.
std::vector<float> OfflineEmbeddingExtractor::embedSpan(const AudioSampleSource& audioSource, double startSeconds,
                                                        double endSeconds, std::stop_token stop) const {
  const auto [a, b] = sampleRange(startSeconds, endSeconds, config_.segmentation.sampleRate, audioSource.sampleCount());
  const std::int64_t window = config_.samplesPerWindow();
  auto embeddings = embedWindows(audioSource, {Piece{0, a, std::min(a + window, b)}}, 1, stop);
  if (embeddings.empty() || embeddings.front().empty()) {
    throw OfflineDiarizationError::processingFailed("embedSpan: no embedding produced");
  }
  return std::move(embeddings.front());
}

// All spans are converted before any model runs, so one invalid span fails the whole call without
// inference. Pieces of different spans can share a batch; the index k leads each result back to
// its span.
std::vector<std::vector<float>> OfflineEmbeddingExtractor::embedSpans(const AudioSampleSource& audioSource,
                                                                      const std::vector<Span>& spans,
                                                                      std::stop_token stop) const {
  const std::int64_t window = config_.samplesPerWindow();
  std::vector<Piece> pieces;
  for (std::size_t k = 0; k < spans.size(); ++k) {
    const auto range = sampleRange(spans[k].first, spans[k].second, config_.segmentation.sampleRate,
                                   audioSource.sampleCount());
    for (const auto& [lower, upper] : spanPieces(range, window)) pieces.push_back({k, lower, upper});
  }
  return embedWindows(audioSource, pieces, spans.size(), stop);
}

// Embeds the pieces in batches and returns the mean embedding per span. `span` in each piece must
// be below spanCount, and no piece may be longer than the window, because its samples are read
// into a buffer of W values. The means are not normalized.
std::vector<std::vector<float>> OfflineEmbeddingExtractor::embedWindows(const AudioSampleSource& audioSource,
                                                                        const std::vector<Piece>& pieces,
                                                                        std::size_t spanCount,
                                                                        std::stop_token stop) const {
  const std::int64_t W = config_.samplesPerWindow();
  // Has to precede the buffer below, whose size is converted from W: a negative value would turn
  // into a huge one.
  if (W < 1) {
    throw OfflineDiarizationError::invalidConfiguration(
        "segmentation.windowDurationSeconds must be positive to embed spans");
  }
  // Weights of 1 let each frame count equally, so a span is treated as belonging to one speaker
  // throughout. The array is the same for all pieces and is built once.
  const auto weights = prepareWeightsInput(std::vector<float>(static_cast<std::size_t>(weightFrameCount_), 1.0F));
  std::vector<std::vector<float>> sums(spanCount);
  std::vector<std::int64_t> counts(spanCount, 0);
  // Reused for all pieces; both branches below rewrite it to its full length, so nothing of an
  // earlier piece remains.
  std::vector<float> gathered(static_cast<std::size_t>(W));
  for (std::size_t start = 0; start < pieces.size(); start += static_cast<std::size_t>(modelBatchLimit_)) {
    // Checked once per batch: a stop requested during inference takes effect before the next
    // batch, and after the last one the result is still returned.
    platform::throwIfCancelled(stop.stop_requested());
    const auto end = std::min(pieces.size(), start + static_cast<std::size_t>(modelBatchLimit_));
    std::vector<std::shared_ptr<platform::ml::MLMultiArray>> inputs;
    for (std::size_t p = start; p < end; ++p) {
      const Piece& piece = pieces[p];
      const std::int64_t length = piece.upper - piece.lower;
      const std::int64_t copied = length > 0 ? audioSource.copySamples(gathered.data(), piece.lower, length) : 0;
      if (copied <= 0) {
        std::fill(gathered.begin(), gathered.end(), 0.0F);
      } else {
        // Repeats a short piece until the window is full: 3 samples a b c in a window of 8 become
        // a b c a b c a b. Zeros would instead add silent frames. Reading at i % copied stays
        // within the samples really read, even if the source delivered fewer than asked.
        for (std::int64_t i = copied; i < W; ++i) gathered[static_cast<std::size_t>(i)] = gathered[static_cast<std::size_t>(i % copied)];
      }
      std::shared_ptr<platform::ml::MLMultiArray> input;
      try {
        input = ANEMemoryUtils::createAlignedArray(fbankInputShape_, MLMultiArrayDataType::float32, true);
      } catch (const ANEMemoryError&) {
        // Memory errors keep their own kind; other standard exceptions are turned into
        // allocationFailed, so callers see one error type for a failed allocation.
        throw;
      } catch (const std::exception&) {
        throw ANEMemoryError(ANEMemoryErrorKind::allocationFailed);
      }
      const auto count = std::min({input->count(), audioSampleCount_, W});
      copyLeading(*input, {gathered.data(), static_cast<std::size_t>(count)});
      inputs.push_back(std::move(input));
    }
    const auto embeddings = runEmbeddingBatch(runFbankBatch(inputs), weights);
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
      // Results follow the order of the inputs, so result i belongs to piece start + i.
      auto& sum = sums[pieces[start + i].span];
      const auto& embedding = embeddings[i];
      if (sum.empty()) {
        sum = embedding;
      } else {
        // If embeddings of one span differ in length, the sum shrinks to the shortest, which keeps
        // the addition in bounds.
        sum.resize(std::min(sum.size(), embedding.size()));
        for (std::size_t k = 0; k < sum.size(); ++k) sum[k] += embedding[k];
      }
      ++counts[pieces[start + i].span];
    }
  }
  for (std::size_t k = 0; k < spanCount; ++k) {
    // Two pieces with the sum {2, 4} give {1, 2}. A span without pieces keeps an empty vector, and
    // the lower bound of 1 keeps its divisor from being 0.
    const auto divisor = static_cast<float>(std::max<std::int64_t>(counts[k], 1));
    for (float& value : sums[k]) value /= divisor;
  }
  return sums;
}

// Runs both models once with arrays of the shapes used for real requests and drops the embedding,
// so that first-run costs fall here. A failing model still throws.
void OfflineEmbeddingExtractor::performEmbeddingWarmup() const {
  const auto audio = memoryOptimizer_->createAlignedArray(fbankInputShape_, MLMultiArrayDataType::float32);
  const auto features = runFbankModel(audio);
  // The values do not matter, as the result is discarded; only the shape has to be the real one.
  const auto weights = prepareWeightsInput(std::vector<float>(static_cast<std::size_t>(weightFrameCount_), 0.0F));
  (void)runEmbeddingModel(features, weights);
}

}  // namespace vocastrand::diarization
