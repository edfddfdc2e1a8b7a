// The per-chunk driver of OfflineEmbeddingExtractor: segmentation chunks in, timed embeddings with
// their PLDA features out.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include "platform/core/DomainError.hpp"
#include "speech/diarization/OfflineDiarizationError.hpp"
#include "speech/diarization/OfflineEmbeddingExtractor.hpp"
#include "speech/diarization/OfflineModelArrays.hpp"
#include "speech/diarization/VectorCosine.hpp"
#include "speech/foundation/NumberText.hpp"

namespace vocastrand::diarization {

namespace {

using Clock = std::chrono::steady_clock;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// A frame counts as active for a speaker only above this weight; overlap detection and the search
// for a mask's first and last active frame share the bound, so the two agree on what active means.
constexpr float activeBound = 0.001F;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One window waiting in the window batch, with where its samples lie: its FBANK input is read
// only when the batch runs.
struct ChunkBatchInfo {
  std::int64_t chunkIndex = 0;
  double chunkOffsetSeconds = 0;
  double frameDuration = 0;
  FrameRows speakerWeights;
  std::int64_t sampleStart = 0;
  std::int64_t sampleLength = 0;  // samples the recording holds from sampleStart, at most a window
};

// A speaker mask that passed the checks and whose embedding waits for the PLDA batch. Entry i of
// pendingRecords_ belongs to entry i of pendingEmbeddings_.
struct PendingEmbedding {
  std::int64_t chunkIndex = 0;
  std::int64_t speakerIndex = 0;
  std::int64_t startFrame = 0;
  // Inclusive, unlike endTime, which lies one frame further on.
  std::int64_t endFrame = 0;
  // The mask at the segmentation's frame resolution, not the resampled weights given to the
  // embedding model.
  std::vector<float> frameWeights;
  double startTime = 0;
  double endTime = 0;
};

// The last model run for one speaker index: the mask that was embedded and what came out. A reuse
// leaves the entry as it is, so later masks are compared with the mask that really produced the
// embedding and small differences can't add up.
struct CachedSpeakerEmbedding {
  std::vector<float> mask;
  std::vector<float> embedding;
};

float sum(std::span<const float> values) {
  float total = 0;
  for (const float value : values) total += value;
  return total;
}

// The mean with three decimals; a count of zero gives 0.000 instead of a division by zero.
std::string average(double total, std::int64_t count) {
  return fixedDecimals(count > 0 ? total / static_cast<double>(count) : 0.0, 3);
}

// One call's working state: batches, counters and timings.
class StreamExtraction {
 public:
  // The extractor, logger and source are held by reference and must outlive this object. A batch
  // limit below 1 still works for windows: addChunk compares after queuing, so each window then
  // runs by itself.
  StreamExtraction(const OfflineEmbeddingExtractor& extractor, const AppLogger& logger,
                   const AudioSampleSource& source, std::stop_token stop)
      : extractor_(extractor),
        logger_(logger),
        source_(source),
        stop_(std::move(stop)),
        config_(extractor.config()),
        windowLength_(static_cast<std::int64_t>(config_.segmentation.windowDurationSeconds *
                                                static_cast<double>(config_.segmentation.sampleRate))),
        windowBatchSize_(std::min<std::int64_t>(extractor.modelBatchLimit(), 32)),
        embeddingBatchSize_(
            std::max<std::int64_t>(1, std::min(extractor.modelBatchLimit(), config_.embedding.batchSize))),
        sampleCount_(source.sampleCount()),
        window_(static_cast<std::size_t>(std::max<std::int64_t>(windowLength_, 0)), 0.0F) {
    // Room for eight embedding batches; the clamp keeps a negative batch size from turning into a
    // huge unsigned reserve.
    results_.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, 8 * config_.embedding.batchSize)));
  }

  // Drains the stream and flushes what the batches still hold. It can serve one call per object,
  // because the results are moved out at the end and the released position is not reset.
  std::vector<TimedEmbedding> run(Channel<SegmentationChunk>& stream) {
    // The warmup is optional: a std::exception from it is logged and extraction goes on without
    // it.
    try {
      extractor_.performEmbeddingWarmup();
    } catch (const std::exception& error) {
      logger_.debug(std::string("Embedding warmup skipped due to error: ") + error.what());
    }
    // The stop is tested again once a chunk has arrived, so a cancelled run throws before it
    // starts work on another window.
    while (auto chunk = stream.next(stop_)) {
      platform::throwIfCancelled(stop_.stop_requested());
      addChunk(std::move(*chunk));
    }
    // The order matters: the leftover windows still read samples and may queue embeddings, so they
    // run before the remaining samples are released and before the last PLDA batch.
    if (!pendingInfos_.empty()) runWindowBatch();
    releaseSamplesBefore(sampleCount_);
    if (!pendingEmbeddings_.empty()) runPlda();
    logSummary();
    return std::move(results_);
  }

 private:
  // Places a chunk on the sample axis and queues it; the audio is not read until the batch runs.
  // Chunks without rows, or with no samples inside the recording, are dropped and don't count as
  // windows.
  void addChunk(SegmentationChunk chunk) {
    const std::int64_t frames = chunk.speakerWeights.size();
    if (frames == 0) return;
    const double windowSeconds = config_.segmentation.windowDurationSeconds;
    // Without a positive duration of its own, the chunk's frames are taken to share the window
    // evenly: 10 s over 500 frames gives 0.02 s each.
    const double frameDuration =
        chunk.frameDuration > 0 ? chunk.frameDuration : windowSeconds / static_cast<double>(frames);
    // An offset that is NaN or infinite is replaced by the position the chunk would have if
    // windows lay end to end.
    const double offset = std::isfinite(chunk.chunkOffsetSeconds)
                              ? chunk.chunkOffsetSeconds
                              : static_cast<double>(chunk.chunkIndex) * windowSeconds;
    const auto start =
        static_cast<std::int64_t>(std::round(offset * static_cast<double>(config_.segmentation.sampleRate)));
    // Both ends are held inside the recording. At 16000 Hz with 10 s windows and 960000 samples,
    // an offset of 55 s gives start 880000, end 960000 and 80000 real samples; the other half of
    // the window stays zero. A start at or past the end gives an empty range.
    const std::int64_t clampedStart = std::max<std::int64_t>(0, std::min(sampleCount_, start));
    const std::int64_t end = std::min(sampleCount_, clampedStart + windowLength_);
    if (end <= clampedStart) return;
    ++windows_;
    pendingInfos_.push_back(
        {chunk.chunkIndex, offset, frameDuration, std::move(chunk.speakerWeights), clampedStart, end - clampedStart});
    if (static_cast<std::int64_t>(pendingInfos_.size()) >= windowBatchSize_) runWindowBatch();
  }

  // The window's FBANK input: its samples with a zero tail past the end of the recording.
  std::shared_ptr<MLMultiArray> readWindow(const ChunkBatchInfo& info) {
    // The buffer serves every window in turn, so it is cleared first; otherwise a short last
    // window would carry the tail of the one before.
    std::fill(window_.begin(), window_.end(), 0.0F);
    source_.copySamples(window_.data(), info.sampleStart, windowLength_);
    // Windows run in chunk order: no later window starts before this one.
    releaseSamplesBefore(info.sampleStart);
    return extractor_.prepareFbankInput(window_.data(), info.sampleLength);
  }

  // Hands the samples this pass has passed back to the source (see AudioSampleSource).
  void releaseSamplesBefore(std::int64_t offset) {
    // The released position moves only forward, so the ranges handed back neither overlap nor
    // repeat. Calling it again with an old offset does nothing.
    if (offset <= releasedUpTo_) return;
    source_.releaseSamples(releasedUpTo_, offset - releasedUpTo_);
    releasedUpTo_ = offset;
  }

  // The model runtime predicts one input at a time, so the batch's windows are read, run through
  // the FBANK model and embedded one after the other: only one window's input and features are
  // held at once, instead of a whole batch of them (about 1 MB a window).
  void runWindowBatch() {
    for (const auto& info : pendingInfos_) {
      const auto input = readWindow(info);
      const auto started = Clock::now();
      const auto features = extractor_.runFbankModel(input);
      fbankMs_ += millisecondsSince(started);
      processChunk(info, features);
    }
    ++fbankBatches_;
    // Embeddings are reused across the windows of one batch but not from one batch to the next, so
    // the window batch size also affects which masks can find a cached partner.
    speakerCache_.clear();
    pendingInfos_.clear();
  }

  // Prepares what a window's speakers share (the least frame count, the overlap flags, one
  // contiguous row of weights per speaker) and then handles the speakers in index order.
  void processChunk(const ChunkBatchInfo& info, const std::shared_ptr<MLMultiArray>& features) {
    const std::int64_t n = info.speakerWeights.size();
    const std::int64_t speakers = info.speakerWeights.columns();
    if (n == 0 || speakers == 0) return;
    const double minDuration = config_.embedding.minSegmentDurationSeconds;
    // The shortest accepted duration in frames, rounded up and at least one: 0.25 s at 0.1 s a
    // frame gives 3.
    const float minFrames =
        info.frameDuration > 0
            ? static_cast<float>(std::max<double>(1.0, std::ceil(minDuration / info.frameDuration)))
            : 1.0F;
    // A frame is overlapped when two or more speakers are active in it: the row {0.6, 0.4, 0.0}
    // is, {0.9, 0.0005, 0.0} is not. The flags stay false when overlap is not excluded.
    std::vector<bool> overlapped(static_cast<std::size_t>(n), false);
    if (config_.embedding.excludeOverlap) {
      for (std::int64_t f = 0; f < n; ++f) {
        const auto row = info.speakerWeights[f];
        overlapped[static_cast<std::size_t>(f)] =
            std::count_if(row.begin(), row.end(), [](float value) { return value > activeBound; }) >= 2;
      }
    }
    // The [n, S] rows and their [S, n] transpose come from the pool and may carry padded row
    // strides, so both are addressed row by row through their first-axis stride.
    auto& pool = extractor_.memoryOptimizer();
    // The keys carry the shape, so windows of another size ask for another buffer, and the two
    // prefixes keep the buffers apart even when n equals the speaker count.
    const auto rowMajor = pool.getPooledBuffer(
        "offline_embedding_row_major_" + std::to_string(n) + "_" + std::to_string(speakers), {n, speakers},
        MLMultiArrayDataType::float32);
    const auto transposed = pool.getPooledBuffer(
        "offline_embedding_transposed_" + std::to_string(speakers) + "_" + std::to_string(n), {speakers, n},
        MLMultiArrayDataType::float32);
    for (std::int64_t f = 0; f < n; ++f) std::ranges::copy(info.speakerWeights[f], firstAxisRow(*rowMajor, f));
    for (std::int64_t s = 0; s < speakers; ++s) {
      float* column = firstAxisRow(*transposed, s);
      for (std::int64_t f = 0; f < n; ++f) column[f] = firstAxisRow(*rowMajor, f)[s];
    }
    // Each span covers exactly n floats and leaves out the row's padding. processSpeaker copies
    // the weights it keeps, so nothing refers to the pooled rows after the window is done.
    for (std::int64_t s = 0; s < speakers; ++s) {
      processSpeaker(info, features, s, {firstAxisRow(*transposed, s), static_cast<std::size_t>(n)}, overlapped,
                     minFrames);
    }
    // Counts speakers whose masks were rejected too: mask preparation is timed for them as well,
    // and this is the divisor of its average.
    evaluations_ += speakers;
  }

  // Takes one speaker of one window from raw weights to a queued embedding. The checks run from
  // cheap to costly, and each early return counts an empty mask, so the embedding model runs just
  // for masks that have passed them all.
  void processSpeaker(const ChunkBatchInfo& info, const std::shared_ptr<MLMultiArray>& features, std::int64_t s,
                      std::span<const float> raw, const std::vector<bool>& overlapped, float minFrames) {
    const auto started = Clock::now();
    const auto n = static_cast<std::int64_t>(raw.size());
    const float rawSum = sum(raw);
    // Written as a negation so that a NaN sum is rejected along with zero.
    if (!(rawSum > 0)) {
      maskPrepMs_ += millisecondsSince(started);
      ++emptyMasks_;
      return;
    }
    // A copy, because overlap removal changes it and the pending record finally takes it over; the
    // raw weights are still needed for the fallback.
    std::vector<float> mask(raw.begin(), raw.end());
    if (config_.embedding.excludeOverlap) {
      for (std::size_t f = 0; f < mask.size(); ++f)
        if (overlapped[f]) mask[f] = 0;
    }
    float activeSum = sum(mask);
    // What is left after overlap removal must average at least 0.2 a frame: with 500 frames, a sum
    // below 100 is dropped. This comes before the fallback, so a speaker heard almost wholly in
    // overlap is dropped rather than restored.
    if (activeSum < 0.2F * static_cast<float>(n)) {
      maskPrepMs_ += millisecondsSince(started);
      ++emptyMasks_;
      return;
    }
    // Too little clean speech for the minimum duration, so the overlapped frames are put back.
    // This takes effect only where the minimum exceeds a fifth of the window: with 100 frames and
    // a minimum of 30, a sum of 25 falls back, while 15 was already dropped above.
    if (activeSum < minFrames) {
      ++fallbackMasks_;
      mask.assign(raw.begin(), raw.end());
      activeSum = rawSum;
    }
    maskPrepMs_ += millisecondsSince(started);
    if (!(activeSum > 0)) {
      ++emptyMasks_;
      return;
    }

    const auto resampleStarted = Clock::now();
    const std::int64_t weightFrames = extractor_.weightFrameCount();
    std::vector<float> weights;
    // The embedding model takes a fixed number of weight frames, so a mask of another length is
    // interpolated to it. A frame count below 1 leaves the weights empty, and the check below then
    // rejects the mask.
    if (weightFrames >= 1) {
      weights = n == weightFrames
                    ? mask
                    : WeightInterpolation::InterpolationCoefficients(n, weightFrames).interpolate(mask);
    }
    resampleMs_ += millisecondsSince(resampleStarted);
    // Checked again after resampling, so that the model is not run on weights that sum to zero or
    // NaN.
    if (weights.empty() || !(sum(weights) > 0)) {
      ++emptyMasks_;
      return;
    }

    std::vector<float> embedding;
    bool reused = false;
    const auto& strategy = config_.embedding.skipStrategy;
    const bool caching = strategy.kind == EmbeddingSkipStrategy::Kind::maskSimilarity;
    if (caching) {
      const auto cached = speakerCache_.find(s);
      // Masks are compared at the segmentation's resolution, and a similarity equal to the
      // threshold is enough. The entry sought is that of the same speaker index, from this window
      // batch.
      if (cached != speakerCache_.end() && cosineOrZero<float>(mask, cached->second.mask) >= strategy.threshold) {
        embedding = cached->second.embedding;
        reused = true;
        ++skipped_;
      }
    }
    if (!reused) {
      const auto embeddingStarted = Clock::now();
      embedding = extractor_.runEmbeddingModel(features, extractor_.prepareWeightsInput(weights));
      embeddingMs_ += millisecondsSince(embeddingStarted);
      // Stored as copies, since the mask and the embedding are moved into the pending lists below.
      if (caching) speakerCache_[s] = {mask, embedding};
    }

    const auto firstActive = std::ranges::find_if(mask, [](float value) { return value > activeBound; });
    const std::int64_t startFrame = firstActive == mask.end() ? 0 : firstActive - mask.begin();
    std::int64_t endFrame = startFrame;
    for (std::int64_t f = n - 1; f >= 0; --f) {
      if (mask[static_cast<std::size_t>(f)] > activeBound) {
        endFrame = f;
        break;
      }
    }
    // Reused embeddings count as valid too, which is why the summary can give skipped as a share
    // of valid.
    ++valid_;
    activeFrameTotal_ += activeSum;
    pendingEmbeddings_.push_back(std::move(embedding));
    // The end time adds one frame because endFrame is inclusive: with an offset of 10 s and frames
    // of 0.02 s, active frames 5 to 14 give 10.10 s to 10.30 s. The mask is moved here, so
    // anything read from it has to be computed before.
    pendingRecords_.push_back({info.chunkIndex, s, startFrame, endFrame, std::move(mask),
                               info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(startFrame),
                               info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(endFrame + 1)});
    if (static_cast<std::int64_t>(pendingEmbeddings_.size()) >= embeddingBatchSize_) runPlda();
  }

  // Transforms the pending embeddings as one batch and turns each, with its record and PLDA
  // features, into a result. Results keep the order in which the masks were accepted.
  void runPlda() {
    const auto& transform = extractor_.pldaTransform();
    // Reached only with embeddings pending, so a recording without usable speech doesn't fail for
    // want of the transform.
    if (!transform) throw OfflineDiarizationError::modelNotLoaded("PLDA transform");
    const auto started = Clock::now();
    auto rho = transform->transform(pendingEmbeddings_, stop_);
    pldaMs_ += millisecondsSince(started);
    pldaRows_ += static_cast<std::int64_t>(rho.size());
    ++pldaBatches_;
    // The loop below pairs rows by index, so a different count has to throw before any result is
    // built.
    if (rho.size() != pendingRecords_.size()) {
      throw OfflineDiarizationError::processingFailed("PldaRho batch size mismatch (expected " +
                                                      std::to_string(pendingRecords_.size()) + ", got " +
                                                      std::to_string(rho.size()) + ")");
    }
    for (std::size_t i = 0; i < pendingRecords_.size(); ++i) {
      auto& record = pendingRecords_[i];
      results_.push_back({record.chunkIndex, record.speakerIndex, record.startFrame, record.endFrame,
                          std::move(record.frameWeights), record.startTime, record.endTime,
                          std::move(pendingEmbeddings_[i]), std::move(rho[i])});
    }
    // The entries were moved from, so both lists are emptied together; that keeps their indexes in
    // step for the next batch.
    pendingEmbeddings_.clear();
    pendingRecords_.clear();
  }

  void logSummary() const {
    if (valid_ < 1) {
      logger_.debug("Embedding extractor produced no valid speaker masks");
    } else {
      logger_.debug("Embedding masks generated: " + std::to_string(results_.size()) + " (meanActiveFrames=" +
                    fixedDecimals(activeFrameTotal_ / static_cast<double>(valid_), 2) +
                    ", fallbackMasks=" + std::to_string(fallbackMasks_) + ", emptyMasks=" +
                    std::to_string(emptyMasks_) + ")");
    }
    // A stream that queued no window has nothing to time, so the timing line is left out.
    if (windows_ < 1 && evaluations_ < 1 && pldaRows_ < 1) return;
    std::string line = "Embedding timings: fbankTotal=" + fixedDecimals(fbankMs_, 2) + "ms (perWindow=" +
                       average(fbankMs_, windows_) + "ms), maskPrepTotal=" + fixedDecimals(maskPrepMs_, 2) +
                       "ms (perEval=" + average(maskPrepMs_, evaluations_) + "ms), resampleTotal=" +
                       fixedDecimals(resampleMs_, 2) + "ms (perValid=" + average(resampleMs_, valid_) +
                       "ms), embeddingTotal=" + fixedDecimals(embeddingMs_, 2) + "ms (perValid=" +
                       average(embeddingMs_, valid_) + "ms), pldaTotal=" + fixedDecimals(pldaMs_, 2) +
                       "ms (perValid=" + average(pldaMs_, valid_) + "ms), batches(fbank=" +
                       std::to_string(fbankBatches_) + ", plda=" + std::to_string(pldaBatches_) + ")";
    if (skipped_ >= 1) line += ", skipped=" + std::to_string(skipped_) + "/" + std::to_string(valid_);
    logger_.debug(line);
    OfflineEmbeddingExtractor::emitProfileLog(line);
  }

  const OfflineEmbeddingExtractor& extractor_;
  const AppLogger& logger_;
  const AudioSampleSource& source_;
  std::stop_token stop_;
  // Members are initialised in this order: the batch sizes and the window length read config_, and
  // window_ is sized from windowLength_, so those have to stay ahead of their users.
  const OfflineDiarizerConfig& config_;
  const std::int64_t windowLength_;
  const std::int64_t windowBatchSize_;
  const std::int64_t embeddingBatchSize_;
  const std::int64_t sampleCount_;
  std::vector<float> window_;
  std::int64_t releasedUpTo_ = 0;  // samples before it were handed back to the source

  std::vector<TimedEmbedding> results_;
  // Parallel to pendingRecords_ and kept apart from it because the PLDA transform takes the bare
  // vectors.
  std::vector<std::vector<float>> pendingEmbeddings_;
  std::vector<PendingEmbedding> pendingRecords_;
  std::vector<ChunkBatchInfo> pendingInfos_;
  std::map<std::int64_t, CachedSpeakerEmbedding> speakerCache_;

  std::int64_t windows_ = 0, fbankBatches_ = 0, pldaBatches_ = 0, pldaRows_ = 0, evaluations_ = 0, valid_ = 0,
               skipped_ = 0, fallbackMasks_ = 0, emptyMasks_ = 0;
  double activeFrameTotal_ = 0;
  double fbankMs_ = 0, maskPrepMs_ = 0, resampleMs_ = 0, embeddingMs_ = 0, pldaMs_ = 0;
};

}  // namespace

// The working state lives in an object made for this one call, so nothing carries over between
// calls through it.
std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const AudioSampleSource& audioSource,
                                                                         Channel<SegmentationChunk>& segmentationStream,
                                                                         std::stop_token stop) const {
  return StreamExtraction(*this, logger_, audioSource, std::move(stop)).run(segmentationStream);
}

// The variant for a finished segmentation: it queues all chunks, closes the channel and then runs
// the streaming version on the same thread. That works because the channel is unbounded; with a
// limit, yield could wait for a consumer that has not started.
std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(std::vector<float> audio,
                                                                         const SegmentationOutput& segmentation,
                                                                         std::stop_token stop) const {
  const ArrayAudioSampleSource source(std::move(audio));
  Channel<SegmentationChunk> stream;
  for (std::int64_t i = 0; i < segmentation.numChunks; ++i) {
    const auto index = static_cast<std::size_t>(i);
    // A chunk without weights is skipped, but the others keep their own index, so the numbering in
    // the results still matches the segmentation.
    if (index >= segmentation.speakerWeights.size() || segmentation.speakerWeights[index].empty()) continue;
    const double offset = index < segmentation.chunkOffsets.size()
                              ? segmentation.chunkOffsets[index]
                              : static_cast<double>(i) * config_.segmentation.windowDurationSeconds;
    stream.yield({i, offset, segmentation.frameDuration,
                  index < segmentation.logProbs.size() ? segmentation.logProbs[index] : FrameRows(),
                  segmentation.speakerWeights[index]});
  }
  stream.finish();
  return extractEmbeddings(source, stream, std::move(stop));
}

}  // namespace vocastrand::diarization
