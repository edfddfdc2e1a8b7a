// Parallel window decoding: the pool of managers, the hand-out of windows to free managers in plan
// order, one window's decode from a fresh decoder state, and the per-window reports.
#include <algorithm>
#include <cmath>

#include "platform/core/DomainError.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/asr/AsrManager.hpp"
#include "speech/asr/ChunkProcessor.hpp"
#include "speech/foundation/DecodeMemory.hpp"
#include "speech/foundation/WorkerLoops.hpp"

namespace vocastrand::asr {

namespace {

constexpr std::int64_t frame = ChunkProcessor::frameSamples;
constexpr double secondsPerFrame = ASRConstants::secondsPerEncoderFrame;

std::vector<int> idsOf(const TokenStream& tokens) {
  std::vector<int> ids;
  ids.reserve(tokens.size());
  for (const TokenTuple& token : tokens) ids.push_back(static_cast<int>(token.token));
  return ids;
}

}  // namespace

WorkerPool::WorkerPool(AsrManager& caller) { workers_.push_back(&caller); }

WorkerPool::~WorkerPool() = default;

void WorkerPool::add(std::unique_ptr<AsrManager> worker) {
  workers_.push_back(worker.get());
  owned_.push_back(std::move(worker));
  audioBuffers_->resize(workers_.size());
}

std::optional<WorkerPool> ChunkProcessor::makeWorkerPool(AsrManager& caller, std::int64_t count) const {
  if (count < 1) return std::nullopt;
  // The pool decodes window after window with the same working memory: keep what a window frees
  // for the next one instead of faulting it in again. The model runs' tensor blocks are kept by
  // size for whichever thread runs the next window; the C library's heaps keep the rest.
  keepDecodeMemoryForReuse();
  platform::ml::MLModel::keepFreedTensorMemoryForReuse();
  WorkerPool pool(caller);
  if (count == 1) return pool;
  for (std::int64_t k = 1; k < count; ++k) {
    std::optional<AsrModels> models = caller.asrModels();
    if (!models) return std::nullopt;
    pool.add(std::make_unique<AsrManager>(caller.config(), std::move(models)));
  }
  logger_.debug("ChunkProcessor using worker pool of size " + std::to_string(pool.size()));
  return pool;
}

std::vector<float> ChunkProcessor::windowAudio(const PlannedWindow& window) const {
  std::vector<float> audio;
  windowAudio(window, audio);
  return audio;
}

void ChunkProcessor::windowAudio(const PlannedWindow& window, std::vector<float>& audio) const {
  const std::int64_t decodeStart = window.start - std::max(window.warmupSamples, window.contextSamples);
  const std::int64_t count = std::max<std::int64_t>(window.audioEnd - decodeStart, 0);
  // Room for the padding up to the model capacity, so that the decode pads in place.
  audio.reserve(static_cast<std::size_t>(std::max<std::int64_t>(maxModelSamples, count)));
  audio.assign(static_cast<std::size_t>(count), 0.0F);
  sampleSource_->copySamples(audio.data(), decodeStart, count);
}

TokenStream ChunkProcessor::decodeWindow(const PlannedWindow& window, std::vector<float>&& audio, AsrManager& worker,
                                         std::int64_t decoderLayers, std::optional<Language> language,
                                         std::stop_token stop) {
  return decodeWindow(window, audio, worker, decoderLayers, language, stop);
}

TokenStream ChunkProcessor::decodeWindow(const PlannedWindow& window, std::vector<float>& audio, AsrManager& worker,
                                         std::int64_t decoderLayers, std::optional<Language> language,
                                         std::stop_token stop) {
  // A fresh state per window: nothing passes from one window to the next.
  TdtDecoderState state(decoderLayers);
  AsrManager::WindowInference request;
  // The frame of the first sample the model receives: the decoder counts its time index from
  // there, mel context frame included (decoding starts after it, at the context adjustment).
  const std::int64_t globalStart = window.start - std::max(window.warmupSamples, window.contextSamples);
  if (window.warmupSamples >= 1) {
    request.emitTokensAfterGlobalFrame = window.start / frame;
    request.initialTimeIndexOverride = 0;
  }
  const auto count = static_cast<std::int64_t>(audio.size());
  if (count == 0) return {};
  if (count < maxModelSamples) audio.resize(static_cast<std::size_t>(maxModelSamples), 0.0F);
  request.originalLength = count;
  request.actualAudioFrames =
      static_cast<std::int64_t>(std::ceil(static_cast<double>(count - window.contextSamples) / static_cast<double>(frame)));
  request.contextFrameAdjustment = window.contextSamples / frame;
  request.isLastChunk = window.isLastChunk;
  request.globalFrameOffset = globalStart / frame;
  request.language = language;
  const AsrManager::WindowDecode decoded = worker.executeMLInferenceWithTimings(audio, request, state, stop);

  std::optional<TokenStream> tokens = alignedTokens(decoded.hypothesis, decoded.encoderSequenceLength);
  if (!tokens) throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
  return std::move(*tokens);
}

std::optional<TokenStream> ChunkProcessor::alignedTokens(const TdtHypothesis& hypothesis,
                                                         std::int64_t encoderSequenceLength) {
  if (hypothesis.ySequence.empty() || encoderSequenceLength == 0) return TokenStream{};
  const std::size_t n = hypothesis.ySequence.size();
  if (hypothesis.timestamps.size() != n || hypothesis.tokenConfidences.size() != n) return std::nullopt;
  const bool durations = hypothesis.tokenDurations.size() == n;
  TokenStream tokens;
  tokens.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    tokens.push_back({hypothesis.ySequence[k], hypothesis.timestamps[k], hypothesis.tokenConfidences[k],
                      durations ? hypothesis.tokenDurations[k] : 0});
  }
  return tokens;
}

std::vector<TokenStream> ChunkProcessor::decodeWindows(const WindowPlan& plan, const WorkerPool& pool,
                                                       AsrManager& caller, std::int64_t decoderLayers,
                                                       std::optional<Language> language,
                                                       const ProgressHandler& progressHandler,
                                                       std::stop_token stop) const {
  const auto windowCount = static_cast<std::int64_t>(plan.windows.size());
  std::vector<std::optional<TokenStream>> results(plan.windows.size());
  // The caller is worker 0 and holds its lock while it decodes a window: the reports' text comes
  // from a copy of its vocabulary, so that collecting a finished window never waits for that.
  const TokenVocabulary vocabulary = caller.vocabulary();
  const auto collect = [&](std::size_t item, TokenStream&& tokens) {
    // A stop is noticed before each window is collected: the call ends with the cancellation
    // error, so windows that finish after it are neither reported nor kept.
    if (stop.stop_requested()) return;
    const auto index = static_cast<std::size_t>(plan.windows[item].index);
    if (const AsrManager::WindowHandler handler = caller.windowHandler()) {
      AsrManager::WindowProgress report;
      report.index = static_cast<int>(index);
      report.windowCount = static_cast<int>(windowCount);
      report.startSeconds = static_cast<double>(plan.frames.at(index).decodeStart) * secondsPerFrame;
      report.endSeconds = static_cast<double>(plan.frames.at(index).end) * secondsPerFrame;
      report.text = AsrManager::textOf(vocabulary, idsOf(tokens));
      handler(report);
    }
    // A copy in this thread's memory: the window's own stream goes back to the worker's heap now,
    // so that the results kept until the last window do not pin pieces of the freed blocks there
    // that the worker's next windows need whole.
    results[index].emplace(tokens.begin(), tokens.end());
  };
  const auto handedOut = [&](std::size_t index) {
    const PlannedWindow& window = plan.windows[index];
    if (progressHandler && !window.isLastChunk && totalSamples_ > 0) {
      const double fraction = static_cast<double>(window.chunkEnd) / static_cast<double>(totalSamples_);
      progressHandler(std::min(std::max(fraction, 0.0), 1.0));
    }
  };
  // Each manager runs a loop on one pool thread that takes the next window as soon as it is done
  // with its last one and reads that window's audio itself, into the buffer the pool keeps for
  // it: no window waits for this thread to hand it out, a manager's windows keep one thread's warm
  // runtime state, and the audio never takes more than a buffer per manager.
  WorkerLoops<TokenStream>::run(
      pool.size(), plan.windows.size(),
      [&](std::size_t index, std::size_t worker, std::stop_token token) {
        PlannedWindow window = plan.windows[index];
        // The plan's final window reaches the end of the audio even when the speech end cut it
        // short of the recording's end: it runs the decoder's final flush all the same.
        window.isLastChunk = window.isLastChunk || index + 1 == plan.windows.size();
        std::vector<float>& audio = pool.audioBuffer(worker);
        windowAudio(window, audio);
        return decodeWindow(window, audio, pool[worker], decoderLayers, language, token);
      },
      handedOut, collect, stop);
  std::vector<TokenStream> streams;
  streams.reserve(results.size());
  for (auto& result : results) streams.push_back(std::move(result).value_or(TokenStream{}));
  return streams;
}

}  // namespace vocastrand::asr
