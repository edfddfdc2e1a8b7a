#pragma once
// The streaming LS-EEND speaker diarizer: one LS-EEND model and its feature provider behind the
// Diarizer interface. Every output frame's speaker probabilities go to the diarizer's timeline as
// finalized predictions; the first convDelay output frames after each stream start (model
// installation, reset, processComplete, a successful enrolment) are warm-up frames and are dropped.
//
// The diarizer takes no lock of its own: one caller at a time. The timeline locks itself and may
// be read from other threads while the diarizer works. Loading from the hub blocks.
//
// Failures keep what was done: a chunk run that fails part-way still hands the chunks predicted
// before the failure to the timeline (the model state has moved past them), and an enrolment that
// fails puts the provider, the timeline and the frame count back as they were before the call.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "speech/diarization/Diarizer.hpp"
#include "speech/diarization/LSEENDFeatureProvider.hpp"
#include "speech/diarization/LSEENDModel.hpp"

namespace vocastrand::diarization {

class LSEENDDiarizer : public Diarizer {
 public:
  // No model yet: a timeline of `timelineConfig` (default: 1 speaker, 0.1 s frames).
  explicit LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
  // Installs `model`.
  explicit LSEENDDiarizer(std::shared_ptr<LSEENDModel> model,
                          std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
  // Loads the variant from the hub (default cache, CPU only), then installs it.
  LSEENDDiarizer(catalog::ModelNames::LSEEND::Variant variant, catalog::ModelNames::LSEEND::StepSize stepSize,
                 std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);

  void initialize(std::shared_ptr<LSEENDModel> model);
  void initialize(catalog::ModelNames::LSEEND::Variant variant, catalog::ModelNames::LSEEND::StepSize stepSize,
                  const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                  platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuOnly,
                  const models::ProgressHandler& progressHandler = {});

  bool isAvailable() const override { return model_ != nullptr; }
  std::int64_t numFramesProcessed() const override;
  std::optional<std::int64_t> targetSampleRate() const override;
  std::optional<double> modelFrameHz() const override;
  std::optional<std::int64_t> numSpeakers() const override;
  std::shared_ptr<DiarizerTimeline> timeline() const override { return timeline_; }
  void setTimeline(std::shared_ptr<DiarizerTimeline> timeline) { timeline_ = std::move(timeline); }
  const DiarizerTimelineConfig& timelineConfig() const noexcept { return timelineConfig_; }
  std::int64_t framesFedToModel() const noexcept { return framesFedToModel_; }
  // The provider of the installed model (nullptr without one).
  const LSEENDFeatureProvider* session() const noexcept { return session_.get(); }

  // Refused after finalizeSession() with LSEENDError::sessionFinalized until reset(), cleanup(),
  // initialize, processComplete or a successful enrolment restarts the stream.
  void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) override;
  std::optional<DiarizerTimelineUpdate> process(std::stop_token stop = {}) override;
  std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                                std::stop_token stop = {}) override;
  std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                    std::optional<double> sourceSampleRate,
                                                    std::optional<bool> keepingEnrolledSpeakers,
                                                    bool finalizeOnCompletion,
                                                    const DiarizerProgressCallback& progressCallback,
                                                    std::stop_token stop = {}) override;
  std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFile,
                                                    std::optional<bool> keepingEnrolledSpeakers,
                                                    bool finalizeOnCompletion,
                                                    const DiarizerProgressCallback& progressCallback,
                                                    std::stop_token stop = {}) override;
  void reset() override;
  void cleanup() override;
  std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                                 std::optional<std::string> name, bool overwritingAssignedSpeakerName,
                                                 std::stop_token stop = {}) override;
  std::optional<DiarizerTimelineUpdate> finalizeSession(std::stop_token stop = {}) override;

 private:
  void install(std::shared_ptr<LSEENDModel> model);
  void restartStream();
  std::optional<DiarizerTimelineUpdate> flush(bool recordFrames, const DiarizerProgressCallback& progress,
                                              std::stop_token stop);
  void prepareComplete(std::optional<bool> keepingEnrolledSpeakers);
  void finishComplete(bool finalizeOnCompletion, const DiarizerProgressCallback& progress, std::stop_token stop);

  std::shared_ptr<LSEENDModel> model_;
  std::unique_ptr<LSEENDFeatureProvider> session_;
  DiarizerTimelineConfig timelineConfig_;
  std::shared_ptr<DiarizerTimeline> timeline_;
  std::int64_t framesFedToModel_ = 0;
  bool finalized_ = false;
  // finalizeSession() ended the stream: audio is refused until the stream restarts.
  bool streamEnded_ = false;
};

}  // namespace vocastrand::diarization
