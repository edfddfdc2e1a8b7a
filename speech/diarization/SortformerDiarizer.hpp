#pragma once
// The streaming Sortformer speaker diarizer. Audio of any rate is resampled to 16 kHz, turned
// incrementally into 128-band log-mel frames (identical to a whole-signal centre-padded
// computation), cut into chunks with left and right context, run through the model with the
// speaker cache and FIFO, and the confirmed and tentative speaker probabilities of every chunk go
// to the diarizer's timeline, chunk by chunk, as soon as the chunk has run.
//
// Also: whole recordings in one call (from a fresh stream state or on top of enrolled speakers)
// and speaker enrolment (a clip of one person names the slot that voice lands in).
//
// Thread safety: every call that touches the stream takes the diarizer's lock for its whole run,
// model inference included; the timeline's lock is only ever taken inside it. config(),
// targetSampleRate(), modelFrameHz() and numSpeakers() take no lock. Loading a model from a path
// runs without the lock. All calls block.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "speech/diarization/Diarizer.hpp"
#include "speech/diarization/SortformerConfig.hpp"
#include "speech/diarization/SortformerMelStream.hpp"
#include "speech/diarization/SortformerModels.hpp"
#include "speech/diarization/SortformerStateUpdater.hpp"
#include "speech/diarization/SortformerStreamingState.hpp"
#include "speech/foundation/AppLogger.hpp"

namespace vocastrand::diarization {

class SortformerDiarizer : public Diarizer {
 public:
  // The timeline takes `timelineConfig` with its slot count replaced by config.numSpeakers.
  explicit SortformerDiarizer(SortformerConfig config = SortformerConfig::defaultConfig(),
                              DiarizerTimelineConfig timelineConfig = DiarizerTimelineConfig::sortformerDefault);
  ~SortformerDiarizer() override;

  // Loads the model (outside the lock), checks its declared geometry against config (a mismatch is
  // logged, not thrown), then installs it with a fresh stream state; speakers are dropped.
  void initialize(const std::filesystem::path& mainModelPath,
                  std::optional<platform::ml::MLComputeUnits> computeUnits = std::nullopt);
  void initialize(SortformerModels models);

  const SortformerConfig& config() const noexcept { return config_; }
  SortformerStreamingState state() const;

  bool isAvailable() const override;
  std::int64_t numFramesProcessed() const override;
  std::optional<std::int64_t> targetSampleRate() const override { return config_.sampleRate; }
  std::optional<double> modelFrameHz() const override;
  std::optional<std::int64_t> numSpeakers() const override { return config_.numSpeakers; }
  std::shared_ptr<DiarizerTimeline> timeline() const override;

  // Audio after finalizeSession() is refused with SortformerError::invalidState (see Diarizer)
  // until reset(), cleanup(), processComplete or an enrolment restarts the stream; empty audio is
  // no error.
  void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt) override;
  // Runs every ready chunk; each goes to the timeline before the next one runs, so a failure part
  // way keeps the chunks already done (and the failed chunk is run again by the next call).
  // Returns the combined update of this call, absent when no chunk was ready. Throws
  // SortformerError::notInitialized without a model.
  std::optional<DiarizerTimelineUpdate> process(std::stop_token stop = {}) override;
  std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                                std::stop_token stop = {}) override;
  std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                    std::optional<double> sourceSampleRate = std::nullopt,
                                                    std::optional<bool> keepingEnrolledSpeakers = std::nullopt,
                                                    bool finalizeOnCompletion = true,
                                                    const DiarizerProgressCallback& progressCallback = {},
                                                    std::stop_token stop = {}) override;
  std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFile,
                                                    std::optional<bool> keepingEnrolledSpeakers = std::nullopt,
                                                    bool finalizeOnCompletion = true,
                                                    const DiarizerProgressCallback& progressCallback = {},
                                                    std::stop_token stop = {}) override;
  void reset() override;
  void cleanup() override;
  // Absent (with a warning saying why) for empty or too short audio, no speech, or a voice that
  // lands in a slot already named when overwriting is not allowed. A thrown error restores the
  // stream state, the timeline and the stream buffers as they were before the call.
  std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> samples,
                                                 std::optional<double> sourceSampleRate = std::nullopt,
                                                 std::optional<std::string> name = std::nullopt,
                                                 bool overwritingAssignedSpeakerName = false,
                                                 std::stop_token stop = {}) override;
  std::optional<DiarizerTimelineUpdate> finalizeSession(std::stop_token stop = {}) override;

 private:
  // The audio, mel and chunk bookkeeping of the stream.
  struct Stream {
    explicit Stream(const SortformerConfig& config) : mel(config.melWindow, config.melStride) {}
    SortformerMelStream mel;
    std::vector<float> featureBuffer;
    std::int64_t startFeat = 0;
    std::int64_t chunkIndex = 0;
    std::int64_t numFramesProcessed = 0;
    bool finalized = false;
  };
  struct PendingChunk {
    std::vector<float> features;
    std::int64_t frames = 0;
    std::int64_t coreEnd = 0;
  };

  std::vector<float> normalizeSamples(std::span<const float> samples, std::optional<double> sourceSampleRate) const;
  void validateConfigMatch(const SortformerModels& models) const;
  void installLocked(SortformerModels models);
  void resetMelStreamLocked();
  void resetBuffersLocked(bool keepingSpeakers);
  // False when the audio was refused (the stream is finished).
  // After finalizeSession() (the mel stream is exhausted): throws for audio, true for none.
  bool refuseAudioAfterFinalizeLocked(std::span<const float> samples) const;
  std::optional<PendingChunk> peekChunkLocked() const;
  void commitChunkLocked(std::int64_t coreEnd);
  // Runs the next ready chunk through the model and the state update; absent when none is ready.
  std::optional<DiarizerChunkResult> runNextChunkLocked(std::stop_token stop);
  std::optional<DiarizerTimelineUpdate> processLocked(std::stop_token stop);
  std::shared_ptr<DiarizerTimeline> processCompleteLocked(std::span<const float> samples,
                                                          std::optional<bool> keepingEnrolledSpeakers,
                                                          bool finalizeOnCompletion,
                                                          const DiarizerProgressCallback& progressCallback,
                                                          std::stop_token stop);
  std::shared_ptr<DiarizerSpeaker> enrollLocked(std::span<const float> samples, const std::optional<std::string>& name,
                                                bool overwritingAssignedSpeakerName, std::stop_token stop);

  mutable std::mutex lock_;
  const SortformerConfig config_;
  AppLogger logger_;
  std::shared_ptr<DiarizerTimeline> timeline_;
  SortformerStreamingState state_;
  Stream stream_;
  SortformerStateUpdater stateUpdater_;
  std::optional<SortformerModels> models_;
};

}  // namespace vocastrand::diarization
