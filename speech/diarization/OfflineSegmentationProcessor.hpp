#pragma once
// Runs the speaker-segmentation model over a whole recording: overlapping windows of
// config.samplesPerWindow() samples every config.samplesPerStep() samples (10 s every 2 s with the
// presets; the part of a window past the end is zeros), sent to the model ("audio" [n, 1, W]) in
// batches of up to config.segmentation.batchSize. Each window's powerset scores ("segments", else
// "log_probs", else any multi-array output, [n, F, C] or [F, C]) become per-frame log-softmax
// log-probabilities and the 0/1 activity of three local speakers of the most probable class.
// Every decoded window is handed to the optional chunk handler, in order, before the next one is
// decoded, so that embedding extraction can run while segmentation goes on.
//
// Input batches come from the processor's pool, keyed "offline_segmentation_audio_<n>_<W>", so
// equal batches reuse one allocation; consecutive overlapping windows are built by moving the
// previous window's tail and reading only the newest samples. Once a batch is filled, the samples
// before the next window's start are handed back to the source (releaseSamples), so a memory-mapped
// recording does not stay resident behind the reader. Blocking; cancellation through
// `stop` (checked before the first batch, before each prediction and after each decoded batch)
// throws platform::CancellationError. Copies of a processor share its pool; one process() call at
// a time per pool.
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/diarization/OfflineDiarizerConfig.hpp"
#include "speech/diarization/OfflineRecords.hpp"
#include "speech/foundation/ANEMemoryOptimizer.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/AudioSampleSource.hpp"

namespace vocastrand::diarization {

enum class SegmentationChunkContinuation { proceed, stop };

class OfflineSegmentationProcessor {
 public:
  // Called on the processing thread; must return promptly. Answering `stop` ends the calls for
  // this run (processing itself goes on to the end).
  using ChunkHandler = std::function<SegmentationChunkContinuation(const SegmentationChunk&)>;

  OfflineSegmentationProcessor();

  // Throws OfflineDiarizationError::noSpeechDetected for an empty source, processingFailed for a
  // batch size below 1 ("Segmentation produced no analysis windows"), an output without any
  // multi-array ("Segmentation model missing expected multiarray output. Available: [...]") or of
  // neither 2 nor 3 dimensions ("Unexpected segmentation output shape [...]"); pool, source and
  // model errors pass through.
  SegmentationOutput process(const AudioSampleSource& audioSource, const platform::ml::MLModel& segmentationModel,
                             const OfflineDiarizerConfig& config, const ChunkHandler& chunkHandler = {},
                             std::stop_token stop = {}) const;

  // Class index → local speakers active in it: none, 0, 1, 2, {0,1}, {0,2}, {1,2}, {0,1,2}.
  static const std::vector<std::vector<int>>& powerset();

  // The pool the input batches and the warm-up input come from.
  ANEMemoryOptimizer& memoryOptimizer() const noexcept { return *memoryOptimizer_; }

  // "[Profiling] " + message on standard error.
  static void emitProfileLog(const std::string& message);
  static const AppLogger& profilingLogger();

 private:
  void performWarmup(const platform::ml::MLModel& model, std::int64_t windowSamples) const;

  AppLogger logger_;
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
};

}  // namespace vocastrand::diarization
