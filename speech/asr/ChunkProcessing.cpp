// The long-audio driver: the pool, the choice between the windowed path and dual-decode
// arbitration, and the windowed path's stages from plan to result.
#include <algorithm>

#include "speech/asr/AsrManager.hpp"
#include "speech/asr/ChunkProcessor.hpp"
#include "speech/asr/ChunkResult.hpp"

namespace vocastrand::asr {

// Turns a whole recording into one result. After the worker pool is set up, dual-decode
// arbitration either takes over the entire job or the windowed path runs: plan, decode on the
// pool, join the streams, then fill holes near the seams. The order matters, because joining needs
// the frames of the same plan and repair looks for holes in the joined stream. resultOfStream
// finally hands the tokens to the manager.
ASRResult ChunkProcessor::process(AsrManager& manager, std::chrono::steady_clock::time_point startTime,
                                  const ProgressHandler& progressHandler, std::optional<Language> language,
                                  std::stop_token stop) const {
  const ASRConfig& config = manager.config();
  std::optional<WorkerPool> pool =
      makeWorkerPool(manager, std::max<std::int64_t>(config.parallelChunkConcurrency, 1));
  // Without a pool of the requested size, the caller's manager does the work alone.
  if (!pool) pool.emplace(manager);

  const std::optional<AsrModelVersion> version = manager.version();
  const bool melContext = manager.melChunkContext();
  const std::int64_t decoderLayers = manager.decoderLayerCount();
  if (config.dualDecodeArbitration && !melContext && version && isV3Family(*version)) {
    return processWithDualDecodeArbitration(manager, *pool, decoderLayers, startTime, progressHandler, language, stop);
  }

  const WindowPlan plan = planWindows(manager);
  const bool realign = config.seamTimingRealignment;
  const std::vector<TokenStream> windows =
      decodeWindows(plan, *pool, manager, decoderLayers, language, progressHandler, stop);

  TokenStream stream;
  // One window has no seam, so joining and repair are skipped; with no windows the stream stays
  // empty and still yields a result.
  if (windows.size() == 1) {
    stream = enforceMonotonicTimestamps(windows.front());
  } else if (windows.size() > 1) {
    stream = joinWindowStreams(windows, plan.frames, manager.vocabulary(), version, realign);
    // A hole lies between two tokens, so a stream of one token has none to repair.
    if (stream.size() > 1 && config.seamGapRepair) {
      const TokenVocabulary vocabulary = manager.vocabulary();
      const auto spliceSafe =
          version == AsrModelVersion::tdtJa ? std::nullopt : spliceSafeTokenIds(vocabulary);
      const double minGapSeconds = config.seamGapRepairMinGapSeconds;
      const float threshold = adaptiveSpeechRmsThreshold();
      stream = repairSeamGaps(stream, *pool, decoderLayers, maxModelSamples, manager.encoderLadderSeconds(),
                              minGapSeconds, threshold, spliceSafe, vocabulary, language, stop);
    }
  }
  // Taken after repair, so its time is counted, but that of building the result is not.
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - startTime;
  return resultOfStream(manager, stream, totalSamples_, elapsed.count());
}

// Splits the tuples into four lists in which the same index means the same token. An empty stream
// passes four empty lists on.
ASRResult resultOfStream(AsrManager& manager, const TokenStream& stream, std::int64_t totalSamples,
                         double processingTime) {
  std::vector<int> ids;
  std::vector<std::int64_t> timestamps;
  std::vector<float> confidences;
  std::vector<std::int64_t> durations;
  ids.reserve(stream.size());
  timestamps.reserve(stream.size());
  confidences.reserve(stream.size());
  durations.reserve(stream.size());
  for (const TokenTuple& token : stream) {
    ids.push_back(static_cast<int>(token.token));
    timestamps.push_back(token.timestamp);
    confidences.push_back(token.confidence);
    durations.push_back(token.duration);
  }
  return manager.resultFromTokens(ids, timestamps, confidences, durations, totalSamples, processingTime);
}

}  // namespace vocastrand::asr
