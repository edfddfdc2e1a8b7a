#pragma once
// Turns audio into 256-value speaker embeddings with two models of the offline set: the FBANK
// model ("audio" → "fbank_features", a window of samples to filter-bank features [1, 1, bins,
// frames]) and the embedding model ("fbank_features" + one "weights" value per segmentation frame
// → "embedding"). The extractor binds to the models' feature names and shapes once, from their
// descriptions (declared, enumerated or ranged shapes), runs both models in batches of up to
// modelBatchLimit() windows, re-centres every feature map on the frames that hold signal, and
// embeds arbitrary time spans as the mean over window-sized pieces. It also carries the weight
// interpolation, warm-up and profiling helpers of the per-chunk driver, and the driver's optional
// PLDA transform.
//
// A value: copies share the models and the pool. Every operation blocks on the calling thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/diarization/OfflineDiarizerConfig.hpp"
#include "speech/diarization/OfflineRecords.hpp"
#include "speech/diarization/PLDATransform.hpp"
#include "speech/foundation/ANEMemoryOptimizer.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/AudioSampleSource.hpp"
#include "speech/foundation/Channel.hpp"

namespace vocastrand::diarization {

// FBANK frame f covers input samples [160·f, 160·f + 400) (25-ms windows every 10 ms at 16 kHz),
// both ends clamped to the input; a frame is silent when every sample in it is exactly 0.0 (an
// empty range counts as silent).
namespace SilenceAwareFbank {
std::vector<bool> silentFrames(std::span<const float> audio, std::int64_t frameCount);
}

namespace WeightInterpolation {
// Linear interpolation from n source values onto m output positions with cell centres aligned
// (p = (i + 0.5)·n/m − 0.5, clamped to the source), all in 32-bit floats; both ends hold the first
// and last source value.
struct InterpolationCoefficients {
  InterpolationCoefficients(std::int64_t inputLength, std::int64_t outputLength);

  std::vector<std::int64_t> lowerIndices;
  std::vector<std::int64_t> upperIndices;
  std::vector<float> lowerWeights;
  std::vector<float> upperWeights;
  std::int64_t maxSourceIndex = 0;
  std::int64_t outputLength = 0;

  // outputLength values; none for no input. Throws OfflineDiarizationError::processingFailed when
  // the input holds maxSourceIndex values or fewer.
  std::vector<float> interpolate(std::span<const float> values) const;
};
}  // namespace WeightInterpolation

class OfflineEmbeddingExtractor {
 public:
  // A time span in seconds, [start, end).
  using Span = std::pair<double, double>;

  // Binds to the models. Throws OfflineDiarizationError::modelNotLoaded with the binding's message
  // (also logged at error) when a model lacks "audio", "fbank_features", "weights" or "embedding".
  OfflineEmbeddingExtractor(std::shared_ptr<platform::ml::MLModel> fbankModel,
                            std::shared_ptr<platform::ml::MLModel> embeddingModel,
                            std::optional<PLDATransform> pldaTransform, OfflineDiarizerConfig config);

  const std::shared_ptr<platform::ml::MLModel>& fbankModel() const noexcept { return fbankModel_; }
  const std::shared_ptr<platform::ml::MLModel>& embeddingModel() const noexcept { return embeddingModel_; }
  const std::optional<PLDATransform>& pldaTransform() const noexcept { return pldaTransform_; }
  const OfflineDiarizerConfig& config() const noexcept { return config_; }
  ANEMemoryOptimizer& memoryOptimizer() const noexcept { return *memoryOptimizer_; }
  const std::string& fbankInputName() const noexcept { return fbankInputName_; }
  const std::string& fbankOutputName() const noexcept { return fbankOutputName_; }
  const std::string& fbankFeatureName() const noexcept { return fbankFeatureName_; }
  const std::string& weightInputName() const noexcept { return weightInputName_; }
  const std::string& embeddingOutputName() const noexcept { return embeddingOutputName_; }
  const std::vector<std::int64_t>& fbankInputShape() const noexcept { return fbankInputShape_; }
  const std::vector<std::int64_t>& weightInputShape() const noexcept { return weightInputShape_; }
  std::int64_t audioSampleCount() const noexcept { return audioSampleCount_; }
  std::int64_t weightFrameCount() const noexcept { return weightFrameCount_; }
  std::int64_t modelBatchLimit() const noexcept { return modelBatchLimit_; }

  // Zero-filled float32 arrays of the bound shapes holding the leading samples or weights.
  std::shared_ptr<platform::ml::MLMultiArray> prepareFbankInput(const float* chunkPointer, std::int64_t length) const;
  std::shared_ptr<platform::ml::MLMultiArray> prepareWeightsInput(std::span<const float> weights) const;

  // One re-centred feature array per input, in order. Throws processingFailed when a result lacks
  // the output ("FBANK model missing fbank_features output at batch index <i>").
  std::vector<std::shared_ptr<platform::ml::MLMultiArray>> runFbankBatch(
      const std::vector<std::shared_ptr<platform::ml::MLMultiArray>>& audioArrays) const;
  // One embedding per feature array, all with the same weights ("Embedding model missing
  // embedding output" when a result lacks it).
  std::vector<std::vector<float>> runEmbeddingBatch(
      const std::vector<std::shared_ptr<platform::ml::MLMultiArray>>& fbankFeatures,
      const std::shared_ptr<platform::ml::MLMultiArray>& weightsArray) const;
  std::shared_ptr<platform::ml::MLMultiArray> runFbankModel(const std::shared_ptr<platform::ml::MLMultiArray>& audioArray) const;
  std::vector<float> runEmbeddingModel(const std::shared_ptr<platform::ml::MLMultiArray>& fbankFeatures,
                                       const std::shared_ptr<platform::ml::MLMultiArray>& weightsArray) const;

  // Subtracts from every bin of rank-4 float32 features [1, 1, bins, frames] the bin's mean over
  // the frames that are not silent in `audio`; nothing changes when no frame, or every frame, is
  // silent, or for other ranks and element types.
  static void recenterOnSignal(platform::ml::MLMultiArray& features, const platform::ml::MLMultiArray& audio);

  // The embedding of [start, end): only its first window is used. Throws
  // OfflineDiarizationError::invalidSpan for a span that is not finite, ends before it starts or
  // starts at or after the end of the audio; processingFailed for a span that rounds to no sample
  // ("embedSpan: empty span [<s>s, <e>s)"); invalidConfiguration for a window below one sample.
  std::vector<float> embedSpan(const AudioSampleSource& audioSource, double startSeconds, double endSeconds,
                               std::stop_token stop = {}) const;
  // One embedding per span, each the mean over ⌈length / window⌉ nearly equal pieces (a piece
  // shorter than a window is looped to fill it); the first failing span ends the call.
  std::vector<std::vector<float>> embedSpans(const AudioSampleSource& audioSource, const std::vector<Span>& spans,
                                             std::stop_token stop = {}) const;

  // One TimedEmbedding per sufficiently active local speaker of every chunk read from
  // `segmentationStream` until it ends, in chunk order and, within a chunk, in speaker order. Each
  // chunk's window is queued in batches of modelBatchLimit(); when a batch runs, each window in turn
  // is read from `audioSource` (a zero tail past its end), run through the FBANK model and
  // embedded, so one window's input and features are held at a time; every local speaker's mask (overlapped frames removed
  // when embedding.excludeOverlap) must cover a fifth of the window's frames, the embedding model
  // runs once per embedded speaker and the PLDA transform in batches. Logs the mask counters and
  // a timings line (also written to standard error as "[Profiling] ..."). The samples before each
  // window read, and at the end all of them, are handed back to the source (releaseSamples), so a
  // memory-mapped recording does not stay resident behind the reader. Throws the stream's
  // error, platform::CancellationError when `stop` is requested (checked once per chunk and while
  // waiting), OfflineDiarizationError::modelNotLoaded("PLDA transform") when a speaker is embedded
  // without a transform, processingFailed on batch count mismatches; model and source errors pass
  // through. No partial result is returned.
  std::vector<TimedEmbedding> extractEmbeddings(const AudioSampleSource& audioSource,
                                                Channel<SegmentationChunk>& segmentationStream,
                                                std::stop_token stop = {}) const;
  // The same over a finished segmentation: every chunk with speaker weights, in index order.
  std::vector<TimedEmbedding> extractEmbeddings(std::vector<float> audio, const SegmentationOutput& segmentation,
                                                std::stop_token stop = {}) const;

  // Runs each model once on zeros (the driver runs it before its first chunk).
  void performEmbeddingWarmup() const;

  static void emitProfileLog(const std::string& message);
  static const AppLogger& profilingLogger();

  // Binding helpers over a multi-array constraint (none: nullptr).
  static std::int64_t resolveElementCount(const platform::ml::MLMultiArrayConstraint* constraint, std::int64_t fallback);
  static std::int64_t dimensionHint(const platform::ml::MLMultiArrayConstraint* constraint);
  static std::vector<std::int64_t> sanitizedShape(const std::vector<std::int64_t>& shape,
                                                  const std::vector<std::int64_t>& fallback);
  static std::vector<std::int64_t> sanitizedShape(const platform::ml::MLMultiArrayConstraint* constraint,
                                                  const std::vector<std::int64_t>& fallback);

 private:
  struct Piece {
    std::size_t span;
    std::int64_t lower;
    std::int64_t upper;
  };
  static std::pair<std::int64_t, std::int64_t> sampleRange(double startSeconds, double endSeconds,
                                                           std::int64_t sampleRate, std::int64_t sampleCount);
  static std::vector<std::pair<std::int64_t, std::int64_t>> spanPieces(std::pair<std::int64_t, std::int64_t> range,
                                                                       std::int64_t windowLength);
  std::vector<std::vector<float>> embedWindows(const AudioSampleSource& audioSource, const std::vector<Piece>& pieces,
                                               std::size_t spanCount, std::stop_token stop) const;

  std::shared_ptr<platform::ml::MLModel> fbankModel_;
  std::shared_ptr<platform::ml::MLModel> embeddingModel_;
  std::optional<PLDATransform> pldaTransform_;
  OfflineDiarizerConfig config_;
  AppLogger logger_;
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
  std::string fbankInputName_ = "audio";
  std::string fbankOutputName_ = "fbank_features";
  std::string fbankFeatureName_ = "fbank_features";
  std::string weightInputName_ = "weights";
  std::vector<std::int64_t> fbankInputShape_;
  std::vector<std::int64_t> weightInputShape_;
  std::int64_t audioSampleCount_ = 1;
  std::int64_t weightFrameCount_ = 1;
  std::int64_t modelBatchLimit_ = 1;
  std::string embeddingOutputName_ = "embedding";
};

}  // namespace vocastrand::diarization
