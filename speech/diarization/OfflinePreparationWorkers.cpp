/*
 * Runs segmentation and embedding extraction on two threads and returns both results with their
 * wall times. Chunks flow from the producer's handler through the channel to the consumer, and
 * finishing the channel is what lets the consumer end. Errors from either side go through one
 * shared recorder that keeps the first and stops the other worker. Results and errors are read
 * only after both threads have joined.
 */
#include "speech/diarization/OfflinePreparationWorkers.hpp"

#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "speech/diarization/OfflineDiarizationError.hpp"

namespace vocastrand::diarization {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The first error of either worker; recording it stops both and ends the channel with it.
class FirstFailure {
 public:
  FirstFailure(std::stop_source& stop, Channel<SegmentationChunk>& channel) : stop_(stop), channel_(channel) {}

  // The channel is finished before the stop is requested, so a waiting consumer is offered the
  // real error ahead of a cancellation. Both calls are made outside the lock, because request_stop
  // runs stop callbacks on this thread. Later errors, often just echoes of the first, are dropped.
  void record(std::exception_ptr error) {
    {
      std::lock_guard lock(mutex_);
      if (error_) return;
      error_ = error;
    }
    channel_.finish(error);
    stop_.request_stop();
  }

  std::exception_ptr error() {
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  std::mutex mutex_;
  std::exception_ptr error_;
  std::stop_source& stop_;
  Channel<SegmentationChunk>& channel_;
};

}  // namespace

OfflinePreparationResults runPreparationWorkers(const OfflinePreparationWorkers& workers,
                                                const OfflineProgressCallback& progress, std::int64_t expectedChunks,
                                                std::stop_token stop) {
  Channel<SegmentationChunk> channel;
  std::stop_source workerStop;
  // If the caller's token is already stopped, the callback runs right here, and both workers start
  // with a stopped token.
  const std::stop_callback forwardCallerStop(stop, [&workerStop] { workerStop.request_stop(); });
  FirstFailure failure(workerStop, channel);

  // Each of these is written by one worker and read after the join, so they need no lock.
  std::optional<SegmentationOutput> segmentation;
  std::optional<std::vector<TimedEmbedding>> embeddings;
  double segmentationSeconds = 0;
  double embeddingSeconds = 0;

  {
    std::jthread producer([&] {
      const auto started = Clock::now();
      try {
        const OfflineSegmentationProcessor::ChunkHandler handler = [&](const SegmentationChunk& chunk) {
          // A refused yield means that the channel has ended, for instance after an extraction
          // error, so segmentation is told to stop as well.
          if (progress) progress(chunk.chunkIndex + 1, expectedChunks);
          // The queued chunk shares its rows with the segmentation output (FrameRows copies share).
          return channel.yield(chunk) == ChannelYield::enqueued ? SegmentationChunkContinuation::proceed
                                                                : SegmentationChunkContinuation::stop;
        };
        auto output = workers.segment(handler, workerStop.get_token());
        // Without this the consumer would go on waiting for chunks after the last one.
        channel.finish();
        segmentationSeconds = secondsSince(started);
        segmentation = std::move(output);
      } catch (...) {
        failure.record(std::current_exception());
      }
    });
    std::jthread consumer([&] {
      const auto started = Clock::now();
      try {
        auto output = workers.extract(channel, workerStop.get_token());
        // Includes the time spent waiting for chunks, so the two durations overlap and don't add
        // up to the total.
        embeddingSeconds = secondsSince(started);
        embeddings = std::move(output);
      } catch (...) {
        failure.record(std::current_exception());
      }
    });
  }  // both threads joined here: nothing leaves before both workers have ended

  // The recorded error goes first: a failed worker also leaves its result empty, and the general
  // message below would hide the cause.
  if (const auto error = failure.error()) std::rethrow_exception(error);
  if (!segmentation || !embeddings) {
    throw OfflineDiarizationError::processingFailed("Offline preparation workers ended without complete results");
  }
  return {std::move(*segmentation), std::move(*embeddings), segmentationSeconds, embeddingSeconds};
}

}  // namespace vocastrand::diarization
