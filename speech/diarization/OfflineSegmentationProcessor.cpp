/*
 * Slides a fixed window over a recording, runs the segmentation model on batches of windows and
 * turns its class scores into log-probabilities and 0-or-1 weights for three local speakers. The
 * loop in process has WindowFiller build the input, segmentationScores pick the model output,
 * WindowDecoding normalise it and the powerset table map each winning class to speakers. Windows
 * have to be filled in time order, because one may reuse samples of the window before it. A
 * decoded window goes to the optional handler before it is stored, and the statistics gathered on
 * the way feed the closing log lines.
 */
#include "speech/diarization/OfflineSegmentationProcessor.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/core/DomainError.hpp"
#include "platform/dsp/VectorMath.hpp"
#include "speech/diarization/OfflineDiarizationError.hpp"
#include "speech/diarization/OfflineModelArrays.hpp"
#include "speech/foundation/ANEMemoryUtils.hpp"
#include "speech/foundation/MLModelConfigurationUtils.hpp"
#include "speech/foundation/NumberText.hpp"

namespace vocastrand::diarization {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

namespace {

// Lower bounds of a cumulative histogram: a winning probability of 0.92 is counted under 0.5, 0.7,
// 0.8 and 0.9, so the buckets do not add up to the number of frames.
constexpr std::array<float, 9> histogramThresholds{0.5F, 0.7F, 0.8F, 0.9F, 0.95F, 0.98F, 0.99F, 0.995F, 0.999F};

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// The output the decoder reads: "segments", else "log_probs", else the first multi-array output.
std::shared_ptr<MLMultiArray> segmentationScores(const platform::ml::MLDictionaryFeatureProvider& output) {
  // The order matters when a model offers both names: "segments" wins. A named output that holds
  // no multi-array is passed over rather than treated as an error.
  for (const char* name : {"segments", "log_probs"}) {
    const auto value = output.featureValue(name);
    if (value && value->multiArrayValue()) return value->multiArrayValue();
  }
  for (const auto& [name, value] : output.dictionary()) {
    if (value.multiArrayValue()) return value.multiArrayValue();
  }
  std::string available = "[";
  for (const auto& name : output.featureNames()) {
    if (available.size() > 1) available += ", ";
    available += "\"" + name + "\"";
  }
  throw OfflineDiarizationError::processingFailed("Segmentation model missing expected multiarray output. Available: " +
                                                  available + "]");
}

// Running figures of the debug lines logged at the end of a run.
struct SegmentationStatistics {
  // Eight slots, one per powerset entry; the updates in process check or limit the class index so
  // that it stays inside them.
  std::array<std::int64_t, 8> argmaxCounts{};
  std::array<double, 8> summedProbabilities{};
  std::array<std::int64_t, histogramThresholds.size()> histogram{};
  std::int64_t speechFrames = 0;
  double winningSum = 0;
  // The minimum starts at the top of the probability range and the maximum at the bottom, so the
  // first speech frame replaces both.
  double winningMinimum = 1.0;
  double winningMaximum = 0.0;
  double nonSpeechOnSpeechSum = 0;
  // Frames whose total speech probability reaches the onset threshold, which is a different test
  // from the arg-max behind speechFrames.
  std::int64_t maskSpeechFrames = 0;
  std::int64_t windowsPredicted = 0;
  Clock::duration preparation{};
  Clock::duration prediction{};
};

// The window plan's running state: where the previous window's samples lie, so that an
// overlapping next window moves its tail instead of reading it again.
struct WindowFiller {
  const AudioSampleSource& source;
  std::int64_t totalSamples;
  std::int64_t windowSamples;
  std::int64_t stepSamples;
  std::shared_ptr<MLMultiArray> previousBuffer;  // keeps the previous window's storage alive
  const float* previousWindow = nullptr;
  std::int64_t previousStart = -1;

  // Writes windowSamples samples starting at `start` into `window`, zero-padded past the end of
  // the recording, and remembers the window for the next call. `buffer` must own the storage
  // behind `window`, since the next call may read from it.
  void fill(float* window, std::int64_t start, const std::shared_ptr<MLMultiArray>& buffer) {
    const std::int64_t W = windowSamples;
    const std::int64_t S = stepSamples;
    std::int64_t filled = 0;
    // The tail can be reused when windows overlap and this one starts exactly one step after the
    // last; the first window has no predecessor and is read in full.
    if (S < W && previousWindow != nullptr && previousStart + S == start) {
      const std::int64_t kept = W - S;
      // memmove rather than memcpy, because source and destination overlap when both windows lie
      // in the same storage, as can happen with batches of one window.
      std::memmove(window, previousWindow + S, static_cast<std::size_t>(kept) * sizeof(float));
      const std::int64_t readFrom = start + kept;
      // With W = 160000, S = 16000, N = 170000 and start = 16000, 144000 samples are moved and
      // reading resumes at 160000, where 10000 are left. That fills 154000 and the last 6000
      // become zeros. Once readFrom passes the end the count is 0, and the moved tail already
      // carries its own zero padding.
      const std::int64_t count = std::min(S, std::max<std::int64_t>(0, totalSamples - readFrom));
      filled = kept + (count > 0 ? source.copySamples(window + kept, readFrom, count) : 0);
    } else {
      const std::int64_t count = std::clamp<std::int64_t>(totalSamples - start, 0, W);
      filled = count > 0 ? source.copySamples(window, start, count) : 0;
    }
    // Buffers are reused between batches, so without this the end of a short window would still
    // hold older audio.
    if (filled < W) std::memset(window + filled, 0, static_cast<std::size_t>(W - filled) * sizeof(float));
    // Holding the buffer keeps previousWindow valid even after the caller moves on to another
    // batch input.
    previousBuffer = buffer;
    previousWindow = window;
    previousStart = start;
  }
};

// One window's per-frame log-softmax over [frames, C] scores, with its working arrays kept across
// windows: the winning class of each frame (the first of its largest scores), the probabilities
// exp(score - max) / sum and their sums per class over the window. The log-probabilities
// score - (max + ln sum) go to `logValues`. The exponentials and the logarithms of the whole window
// are each taken in one vector pass.
struct WindowDecoding {
  std::vector<std::int64_t> winners;
  std::vector<float> maxima;
  std::vector<float> probabilities;  // [frames, C]
  std::vector<float> sums;
  std::vector<float> logSums;
  std::vector<float> classSums;  // [C]

  // `FixedColumns` > 0 fixes C at compile time (the models' usual class count), so that the
  // per-frame loops unroll into straight code; 0 reads it from `columns`.
  template <std::int64_t FixedColumns>
  void decode(const float* __restrict scores, std::int64_t frames, std::int64_t columns,
              float* __restrict logValues) {
    const std::int64_t C = FixedColumns > 0 ? FixedColumns : columns;
    const auto count = static_cast<std::size_t>(frames);
    winners.resize(count);
    maxima.resize(count);
    probabilities.resize(count * static_cast<std::size_t>(C));
    sums.resize(count);
    logSums.resize(count);
    // Assigned rather than resized, because the run-time-width path adds straight into this array
    // and must start each window from zero; the other arrays are overwritten in full.
    classSums.assign(static_cast<std::size_t>(C), 0.0F);
    float* __restrict p = probabilities.data();
    float* __restrict frameMaxima = maxima.data();
    float* __restrict frameSums = sums.data();
    std::int64_t* __restrict frameWinners = winners.data();
    for (std::int64_t f = 0; f < frames; ++f) {
      const float* frameScores = scores + f * C;
      std::int64_t winner = 0;
      float best = frameScores[0];
#pragma GCC unroll 8
      for (std::int64_t c = 1; c < C; ++c) {
        // The strict comparison keeps the lowest class index among equal scores.
        if (frameScores[c] > best) {
          best = frameScores[c];
          winner = c;
        }
      }
      frameWinners[f] = winner;
      frameMaxima[f] = best;
#pragma GCC unroll 8
      // Subtracting the maximum leaves finite scores at or below 0, so their exponentials cannot
      // overflow. The winner contributes exp(0) = 1, which keeps the frame's sum away from zero
      // for the logarithm and the division below.
      for (std::int64_t c = 0; c < C; ++c) p[f * C + c] = frameScores[c] - best;
    }
    platform::dsp::vectorExp(p, p, probabilities.size());
    for (std::int64_t f = 0; f < frames; ++f) {
      float sum = 0;
#pragma GCC unroll 8
      for (std::int64_t c = 0; c < C; ++c) sum += p[f * C + c];
      frameSums[f] = sum;
    }
    platform::dsp::vectorLog(frameSums, logSums.data(), count);
    const float* __restrict frameLogSums = logSums.data();
    std::array<float, (FixedColumns > 0 ? FixedColumns : 1)> fixedClassSums{};
    // With a fixed class count the totals build up in a local array that is copied to classSums
    // after the loop; otherwise they go there directly.
    float* __restrict classSum = FixedColumns > 0 ? fixedClassSums.data() : classSums.data();
    for (std::int64_t f = 0; f < frames; ++f) {
      const float normaliser = frameMaxima[f] + frameLogSums[f];
      const float inverse = 1.0F / frameSums[f];
#pragma GCC unroll 8
      for (std::int64_t c = 0; c < C; ++c) {
        logValues[f * C + c] = scores[f * C + c] - normaliser;
        const float probability = p[f * C + c] * inverse;
        // Replaces the unnormalised exponential in place; process later reads these values as the
        // frame's class probabilities.
        p[f * C + c] = probability;
        classSum[c] += probability;
      }
    }
    if constexpr (FixedColumns > 0) std::copy(fixedClassSums.begin(), fixedClassSums.end(), classSums.begin());
  }
};

// The class count of the segmentation models in use: three local speakers, at most two at once.
constexpr std::int64_t usualClassCount = 7;

std::string bracketed(const std::array<std::int64_t, 3>& counts) {
  return "[" + std::to_string(counts[0]) + ", " + std::to_string(counts[1]) + ", " + std::to_string(counts[2]) + "]";
}

}  // namespace

OfflineSegmentationProcessor::OfflineSegmentationProcessor()
    : logger_("OfflineSegmentation"), memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {}

const std::vector<std::vector<int>>& OfflineSegmentationProcessor::powerset() {
  // The index is the model's class and the entry lists the local speakers active in it: class 0 is
  // silence, class 5 means speakers 0 and 2 together. The order has to match the model's class
  // order. A seven-class model does not reach the last entry, where all three speak.
  static const std::vector<std::vector<int>> table{{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};
  return table;
}

const AppLogger& OfflineSegmentationProcessor::profilingLogger() {
  // Built once on first use and shared by all instances, which lets the static emitProfileLog work
  // without an object.
  static const AppLogger instance("OfflineSegmentation");
  return instance;
}

void OfflineSegmentationProcessor::emitProfileLog(const std::string& message) {
  // The namespace qualifier is needed: inside the class the plain name finds this one-argument
  // member and hides the free function.
  diarization::emitProfileLog(message, profilingLogger());
}

// Runs one prediction on a single silent window and discards the result. A standard exception is
// logged and swallowed, so a failed warmup does not stop process, whose own predictions do report
// their errors.
void OfflineSegmentationProcessor::performWarmup(const platform::ml::MLModel& model, std::int64_t windowSamples) const {
  try {
    auto input = memoryOptimizer_->getPooledBuffer("offline_segmentation_warmup_" + std::to_string(windowSamples),
                                                   {1, 1, windowSamples}, MLMultiArrayDataType::float32);
    // A pooled buffer may hold values from earlier use, so it is cleared before the model sees it.
    resetData(*input, 0.0);
    const ZeroCopyDiarizerFeatureProvider provider({{"audio", MLFeatureValue(input)}});
    (void)model.prediction(provider);
  } catch (const std::exception& error) {
    logger_.debug(std::string("Segmentation warmup skipped due to error: ") + error.what());
  }
}

// Returns one entry per decoded window, in time order. Throws when the source is empty, when no
// window can be planned, when the model's output has an unusable shape or when a stop is
// requested. The step must be positive, because it alone moves the window plan forward.
SegmentationOutput OfflineSegmentationProcessor::process(const AudioSampleSource& audioSource,
                                                         const platform::ml::MLModel& segmentationModel,
                                                         const OfflineDiarizerConfig& config,
                                                         const ChunkHandler& chunkHandler, std::stop_token stop) const {
  const std::int64_t N = audioSource.sampleCount();
  if (N <= 0) throw OfflineDiarizationError::noSpeechDetected();
  const std::int64_t W = config.samplesPerWindow();
  const std::int64_t S = config.samplesPerStep();
  const std::int64_t B = config.segmentation.batchSize;
  const float onset = config.segmentation.speechOnsetThreshold;
  const double sampleRate = static_cast<double>(config.segmentation.sampleRate);
  const double windowSeconds = config.segmentation.windowDurationSeconds;
  logger_.debug("Offline segmentation: chunkSize=" + std::to_string(W) + ", stepSize=" + std::to_string(S) +
                ", totalSamples=" + std::to_string(N));
  performWarmup(segmentationModel, W);

  const auto& table = powerset();
  const auto P = static_cast<std::int64_t>(table.size());
  SegmentationOutput output;
  output.numSpeakers = 3;
  SegmentationStatistics stats;
  WindowFiller filler{audioSource, N, W, S, nullptr, nullptr, -1};
  std::int64_t nextOffset = 0;
  std::int64_t releasedUpTo = 0;
  std::int64_t chunkIndex = 0;
  std::int64_t frames = 0;
  // Turns false when no handler was given or once the handler asks to stop.
  bool handlerActive = static_cast<bool>(chunkHandler);
  bool firstBatch = true;
  std::vector<std::int64_t> starts;
  std::shared_ptr<MLMultiArray> batchBuffer;  // the largest batch's input so far
  WindowDecoding decoding;

  while (true) {
    // Later rounds need no check here, since the end of the loop body has just made one.
    if (firstBatch) platform::throwIfCancelled(stop.stop_requested());
    starts.clear();
    // A window is planned for each step that begins inside the recording, even if most of it is
    // padding: 200000 samples with a step of 64000 give starts at 0, 64000, 128000 and 192000.
    while (static_cast<std::int64_t>(starts.size()) < B && nextOffset < N) {
      starts.push_back(nextOffset);
      nextOffset += S;
    }
    if (starts.empty()) {
      // Reached on the first round when the batch size is below 1; on later rounds an empty plan
      // simply means the recording is finished.
      if (firstBatch) throw OfflineDiarizationError::processingFailed("Segmentation produced no analysis windows");
      break;
    }
    firstBatch = false;
    const auto windows = static_cast<std::int64_t>(starts.size());

    const auto preparing = Clock::now();
    // A shorter last batch runs in the first rows of the full batch's buffer instead of a second one.
    std::shared_ptr<MLMultiArray> input;
    if (batchBuffer && batchBuffer->shape()[0] > windows) {
      // The view keeps the full buffer's strides, so its rows lie where the larger batch's rows
      // lay. The last row of the previous batch, from which the first window here may take its
      // tail, is still in that buffer.
      input = ANEMemoryUtils::createZeroCopyView(batchBuffer, 0, {windows, 1, W}, batchBuffer->strides());
    } else {
      // The key carries both the batch size and the window length, so buffers of different shapes
      // are kept apart in the pool.
      input = memoryOptimizer_->getPooledBuffer(
          "offline_segmentation_audio_" + std::to_string(windows) + "_" + std::to_string(W), {windows, 1, W},
          MLMultiArrayDataType::float32);
      batchBuffer = input;
    }
    for (std::int64_t i = 0; i < windows; ++i) {
      // Rows are filled in ascending start order, which is what lets the filler carry samples from
      // one to the next, including across batches.
      filler.fill(firstAxisRow(*input, i), starts[static_cast<std::size_t>(i)], input);
    }
    // No later window reads samples before the next window's start.
    audioSource.releaseSamples(releasedUpTo, nextOffset - releasedUpTo);
    // Moving the mark on makes each release cover just the samples stepped over since the last
    // one.
    releasedUpTo = nextOffset;
    stats.preparation += Clock::now() - preparing;
    stats.windowsPredicted += windows;

    const ZeroCopyDiarizerFeatureProvider provider({{"audio", MLFeatureValue(input)}});
    // Checked after the audio is prepared and before the model runs, so a stop request does not
    // have to wait for another prediction.
    platform::throwIfCancelled(stop.stop_requested());
    const auto predicting = Clock::now();
    const auto prediction = segmentationModel.prediction(provider);
    stats.prediction += Clock::now() - predicting;

    // The pointer arithmetic below treats the scores as contiguous floats in window, frame, class
    // order.
    const auto scores = denseFloat32(segmentationScores(prediction));
    const auto& shape = scores->shape();
    std::int64_t outputBatch = 1;
    std::int64_t C = 0;
    // A two-dimensional output has no batch axis and is read as the frames and classes of one
    // window.
    if (shape.size() == 2) {
      frames = shape[0];
      C = shape[1];
    } else if (shape.size() == 3) {
      outputBatch = shape[0];
      frames = shape[1];
      C = shape[2];
    } else {
      throw OfflineDiarizationError::processingFailed("Unexpected segmentation output shape " +
                                                      platform::ml::describeShape(shape));
    }
    // Logged without stopping the run: a winning class beyond the table is decoded as the table's
    // last entry.
    if (C > P) {
      logger_.error("Segmentation model returned " + std::to_string(C) + " classes but only " + std::to_string(P) +
                    " powerset entries available");
    }
    const float* data = scores->data<float>();
    // The frame length follows from the model's output: a window of 10 s with 500 frames gives
    // 0.02 s per frame.
    const double frameDuration = windowSeconds / static_cast<double>(frames);

    // Limiting the loop to the planned windows ignores surplus rows when the model returns a
    // larger batch than was asked for.
    for (std::int64_t i = 0; i < std::min(outputBatch, windows); ++i) {
      // Derived from the planned start sample, so padding does not shift it: sample 16000 at 16000
      // Hz is 1.0 s.
      const double offsetSeconds = static_cast<double>(starts[static_cast<std::size_t>(i)]) / sampleRate;
      output.chunkOffsets.push_back(offsetSeconds);
      FrameRows windowLogProbs(frames, C);
      FrameRows windowWeights(frames, 3);
      const float* windowScores = data + i * frames * C;
      // The common width takes the unrolled version; both branches produce the same kinds of
      // result. An output without classes skips decoding, and its frames count as silence below.
      if (C == usualClassCount) {
        decoding.decode<usualClassCount>(windowScores, frames, C, windowLogProbs.data());
      } else if (C > 0) {
        decoding.decode<0>(windowScores, frames, C, windowLogProbs.data());
      }
      for (std::int64_t c = 0; c < std::min(C, P); ++c) {
        stats.summedProbabilities[static_cast<std::size_t>(c)] += decoding.classSums[static_cast<std::size_t>(c)];
      }
      for (std::int64_t f = 0; f < frames; ++f) {
        const float* probabilities = C > 0 ? decoding.probabilities.data() + f * C : nullptr;
        const std::int64_t winner = C > 0 ? decoding.winners[static_cast<std::size_t>(f)] : 0;
        if (winner < P) ++stats.argmaxCounts[static_cast<std::size_t>(winner)];
        const std::int64_t decoded = std::min(winner, P - 1);
        const auto& speakers = table[static_cast<std::size_t>(decoded)];
        const auto weights = windowWeights[f];
        // Rows start as zeros, so only the speakers of the winning class are set; the weights come
        // from the arg-max and do not depend on the onset threshold.
        for (int speaker : speakers) weights[static_cast<std::size_t>(speaker)] = 1.0F;
        const float nonSpeech = C > 0 ? probabilities[0] : 1.0F;
        // Silent frames are left out, so these figures describe how sure the model is when it does
        // choose speech.
        if (!speakers.empty()) {
          const double p = probabilities[decoded];
          ++stats.speechFrames;
          stats.winningSum += p;
          stats.winningMinimum = std::min(stats.winningMinimum, p);
          stats.winningMaximum = std::max(stats.winningMaximum, p);
          stats.nonSpeechOnSpeechSum += nonSpeech;
          for (std::size_t k = 0; k < histogramThresholds.size(); ++k) {
            if (p >= histogramThresholds[k]) ++stats.histogram[k];
          }
        }
        // Probabilities of 0.4 for silence and 0.2 for each of three speakers decode as silence,
        // yet give a speech probability of 0.6, which counts here with an onset of 0.5. The result
        // goes to the log and does not change the weights.
        const float speechProbability = std::clamp(1.0F - nonSpeech, 0.0F, 1.0F);
        if (speechProbability >= onset) ++stats.maskSpeechFrames;
      }

      if (handlerActive) {
        const SegmentationChunk chunk{chunkIndex, offsetSeconds, frameDuration, windowLogProbs, windowWeights};
        // A stop answer ends the callbacks, not the segmentation: the remaining windows are still
        // predicted and stored.
        if (chunkHandler(chunk) == SegmentationChunkContinuation::stop) handlerActive = false;
      }
      if (chunkIndex == 0) {
        std::array<std::int64_t, 3> counts{};
        for (std::int64_t f = 0; f < frames; ++f) {
          for (std::size_t s = 0; s < 3; ++s) counts[s] += windowWeights[f][s] >= onset ? 1 : 0;
        }
        logger_.debug("Chunk 0 speaker frame counts: " + bracketed(counts));
      }
      // Moved last, because the handler and the chunk 0 log line above still read both arrays.
      output.logProbs.push_back(std::move(windowLogProbs));
      output.speakerWeights.push_back(std::move(windowWeights));
      ++chunkIndex;
    }
    platform::throwIfCancelled(stop.stop_requested());
  }

  output.numChunks = static_cast<std::int64_t>(output.logProbs.size());
  // The frame count is taken from the last batch, so the output describes all chunks correctly
  // when the model returns the same number of frames each time.
  output.numFrames = frames;
  output.frameDuration = windowSeconds / static_cast<double>(frames);

  std::int64_t totalArgmax = 0;
  for (auto count : stats.argmaxCounts) totalArgmax += count;
  if (totalArgmax > 0) {
    // Class 0 is silence, so 1000 frames with 600 in class 0 give 400 speech frames and a ratio of
    // 0.4.
    const auto speech = totalArgmax - stats.argmaxCounts[0];
    logger_.debug("Segmentation histogram: speechFrames=" + std::to_string(speech) +
                  " totalFrames=" + std::to_string(totalArgmax) + " speechRatio=" +
                  fixedDecimals(static_cast<double>(speech) / static_cast<double>(totalArgmax), 3) +
                  " avgNonSpeechProb=" +
                  fixedDecimals(stats.summedProbabilities[0] / static_cast<double>(totalArgmax), 3));
  }
  const std::int64_t allFrames = output.numChunks * frames;
  // Guards the ratio's division when no frame was decoded.
  if (allFrames >= 1) {
    logger_.debug("Segmentation mask speech frames = " + std::to_string(stats.maskSpeechFrames) + " / " +
                  std::to_string(allFrames) + " (ratio=" +
                  fixedDecimals(static_cast<double>(stats.maskSpeechFrames) / static_cast<double>(allFrames), 3) +
                  ", speechSeconds\u2248" +
                  fixedDecimals(output.frameDuration * static_cast<double>(stats.maskSpeechFrames), 1) + "s)");
  }
  // Without a speech frame the averages would divide by zero and the minimum and maximum would
  // still hold their starting values.
  if (stats.speechFrames > 0) {
    const auto n = static_cast<double>(stats.speechFrames);
    logger_.debug("Winning speaker probability stats: count=" + std::to_string(stats.speechFrames) +
                  ", avg=" + fixedDecimals(stats.winningSum / n, 3) + ", min=" + fixedDecimals(stats.winningMinimum, 3) +
                  ", max=" + fixedDecimals(stats.winningMaximum, 3));
    std::string buckets;
    for (std::size_t k = 0; k < histogramThresholds.size(); ++k) {
      if (k > 0) buckets += ", ";
      buckets += "\u2265" + fixedDecimals(histogramThresholds[k], 3) + ":" + std::to_string(stats.histogram[k]);
    }
    logger_.debug("Winning probability distribution " + buckets);
    logger_.debug("Empty-class probability on speech frames: avg=" + fixedDecimals(stats.nonSpeechOnSpeechSum / n, 3));
  }
  if (stats.windowsPredicted > 0) {
    // Divides by the windows sent to the model, padded ones included, to get the time per window.
    const double w = static_cast<double>(stats.windowsPredicted);
    const double prepareMs = seconds(stats.preparation) * 1000.0;
    const double predictMs = seconds(stats.prediction) * 1000.0;
    const std::string line = "Segmentation timings: windows=" + std::to_string(stats.windowsPredicted) +
                             " prepareTotal=" + fixedDecimals(prepareMs, 2) + "ms (perWindow=" +
                             fixedDecimals(prepareMs / w, 4) + "ms) predictionTotal=" + fixedDecimals(predictMs, 2) +
                             "ms (perWindow=" + fixedDecimals(predictMs / w, 4) + "ms)";
    logger_.debug(line);
    // The same line goes to the profiling log as well as the instance's debug log.
    emitProfileLog(line);
  }
  return output;
}

}  // namespace vocastrand::diarization
