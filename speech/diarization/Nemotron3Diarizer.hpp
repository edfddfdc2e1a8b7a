#pragma once
// The Nemotron 3 speaker diarizer: 16 kHz mono audio in, one row of speaker probabilities per
// 10 ms out. Offline, processComplete runs a whole recording (skipping chunks a speech mask shows
// silent); streaming, appendAudio buffers samples and processBufferedAudio / finishStream run every
// chunk that has become complete. Each chunk window goes through the model with the speaker cache
// and FIFO, and the state updater advances them. segments() turns a probability matrix into timed
// speaker turns. It does not feed a timeline.
//
// A failing chunk leaves the diarizer as it was at the start of the call (state, front end,
// streamed row count), so a retry numbers its rows as if the failure had not happened.
// Not synchronised: one caller at a time. Predictions block the caller.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "speech/diarization/Nemotron3Config.hpp"
#include "speech/diarization/Nemotron3Models.hpp"
#include "speech/diarization/Nemotron3StateUpdater.hpp"
#include "speech/diarization/Nemotron3StreamingFrontend.hpp"

namespace vocastrand::diarization {

class Nemotron3Diarizer {
 public:
  struct PipelineProfile {
    double melSeconds = 0;
    double chunkSliceSeconds = 0;
    double inferenceSeconds = 0;
    double inputPrepSeconds = 0;
    double predictSeconds = 0;
    double readbackSeconds = 0;
    double stateUpdateSeconds = 0;
    double outputAppendSeconds = 0;
    double totalSeconds = 0;
    std::int64_t chunkCount = 0;
    std::int64_t skippedChunks = 0;
  };
  struct Probabilities {
    std::vector<float> probabilities;  // frame-major, numSpeakers per 10-ms frame
    std::int64_t frameCount = 0;
  };

  Nemotron3Diarizer(Nemotron3Config config, Nemotron3Models models);

  const Nemotron3Config& config() const noexcept { return config_; }
  std::int64_t streamedFrameCount() const noexcept { return streamedFrameCount_; }
  const PipelineProfile& lastProfile() const noexcept { return lastProfile_; }
  const Nemotron3StreamingState& state() const noexcept { return state_; }
  const Nemotron3StreamingFrontend& frontend() const noexcept { return frontend_; }

  void reset();
  // `speechMask`: one flag per 10-ms frame; chunks whose core frames show no speech are skipped
  // (their rows are zero) and the cache and FIFO do not move.
  Probabilities processComplete(std::span<const float> samples,
                                const std::optional<std::vector<bool>>& speechMask = std::nullopt);
  // Throws Nemotron3Error::invalidState after finishStream() until reset().
  void appendAudio(std::span<const float> samples);
  std::vector<Nemotron3ChunkResult> processBufferedAudio();
  // The remaining chunks with whatever right context exists; empty on a second call.
  std::vector<Nemotron3ChunkResult> finishStream();
  Nemotron3ChunkResult step(const std::vector<float>& chunkFeatures, std::int64_t chunkMelLength,
                            std::int64_t leftOffsetMel, std::int64_t rightOffsetMel);

  // Runs of frames whose probability is above `threshold`, at least `minDurationSeconds` long,
  // sorted by start (stable: equal starts keep speaker order).
  static std::vector<Nemotron3Segment> segments(const std::vector<float>& probabilities, std::int64_t frameCount,
                                                std::int64_t numSpeakers, float threshold, float frameSeconds,
                                                float minDurationSeconds);

 private:
  struct ModelResult {
    Nemotron3ChunkResult chunk;
    Nemotron3Models::Output output;
    double modelSeconds = 0;
    double updateSeconds = 0;
  };
  ModelResult runWindow(const std::vector<float>& features, std::int64_t length, std::int64_t leftOffsetMel,
                        std::int64_t rightOffsetMel);
  std::vector<Nemotron3ChunkResult> runChunks(bool final);
  Probabilities runComplete(std::span<const float> samples, const std::optional<std::vector<bool>>& speechMask);

  Nemotron3Config config_;
  Nemotron3Models models_;
  Nemotron3StateUpdater updater_;
  Nemotron3StreamingState state_;
  Nemotron3StreamingFrontend frontend_;
  bool streamFinished_ = false;
  std::int64_t streamedFrameCount_ = 0;
  PipelineProfile lastProfile_;
};

}  // namespace vocastrand::diarization
