#pragma once
// Runs the two workers of an offline preparation at the same time, joined by an unbounded chunk
// channel: the segmentation worker produces chunks through the handler it is given (which reports
// progress, then queues the chunk), and the embedding worker consumes them from the channel. Each
// worker runs on its own thread (extraction waits on segmentation, so both must run at once) under
// one stop source: the first failure requests stop for both and finishes the channel with that
// error, and it is thrown only after both workers have ended. A stop requested through the
// caller's token cancels both workers.
#include <cstdint>
#include <functional>
#include <stop_token>
#include <vector>

#include "speech/diarization/OfflineRecords.hpp"
#include "speech/diarization/OfflineSegmentationProcessor.hpp"
#include "speech/foundation/Channel.hpp"

namespace vocastrand::diarization {

// (chunks done, chunks expected); may be called from any thread.
using OfflineProgressCallback = std::function<void(std::int64_t, std::int64_t)>;

struct OfflinePreparationResults {
  SegmentationOutput segmentation;
  std::vector<TimedEmbedding> timedEmbeddings;
  double segmentationSeconds = 0;        // wall time of the segmentation worker
  double embeddingExtractionSeconds = 0;  // wall time of the embedding worker
};

struct OfflinePreparationWorkers {
  // Segments the recording, handing each finished chunk to the handler; honours the stop token.
  std::function<SegmentationOutput(const OfflineSegmentationProcessor::ChunkHandler&, std::stop_token)> segment;
  // Consumes the channel until it ends; honours the stop token.
  std::function<std::vector<TimedEmbedding>(Channel<SegmentationChunk>&, std::stop_token)> extract;
};

// Throws the first worker error (the channel's consumer sees the segmentation error as its own,
// so a segmentation failure is what the caller gets), or OfflineDiarizationError::processingFailed
// ("Offline preparation workers ended without complete results") when a worker ended without
// delivering.
OfflinePreparationResults runPreparationWorkers(const OfflinePreparationWorkers& workers,
                                                const OfflineProgressCallback& progress, std::int64_t expectedChunks,
                                                std::stop_token stop = {});

}  // namespace vocastrand::diarization
