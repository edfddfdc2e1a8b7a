#pragma once
// The interface of the streaming neural diarizers: audio goes in piece by piece (or whole), per-frame
// speaker probabilities go to the diarizer's timeline, which turns them into speaker segments.
// Conformers say in their own headers which calls lock and which may block. Long calls take a
// stop token: a requested stop ends them before the next chunk with platform::CancellationError.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "speech/diarization/DiarizerTimeline.hpp"

namespace vocastrand::diarization {

// What a diarizer's error says of audio given after finalizeSession() ended the stream. Every
// diarizer refuses such audio with its family's error carrying this text (empty audio is no
// error), until reset(), cleanup(), processComplete or a speaker enrolment restarts the stream:
// the finalized timeline is never continued by a stream that has ended.
inline constexpr std::string_view audioAfterFinalizeSessionText =
    "Audio added after finalizeSession(); call reset() to start a new session";

// (samples processed so far, total samples, chunks processed so far); called after every chunk.
using DiarizerProgressCallback = std::function<void(std::int64_t, std::int64_t, std::int64_t)>;

class Diarizer {
 public:
  virtual ~Diarizer() = default;

  virtual bool isAvailable() const = 0;
  virtual std::int64_t numFramesProcessed() const = 0;
  virtual std::optional<std::int64_t> targetSampleRate() const = 0;
  virtual std::optional<double> modelFrameHz() const = 0;
  virtual std::optional<std::int64_t> numSpeakers() const = 0;
  virtual std::shared_ptr<DiarizerTimeline> timeline() const = 0;

  // Queues audio, resampled to targetSampleRate first when sourceSampleRate is given and differs.
  // Refused after finalizeSession() (audioAfterFinalizeSessionText), as is process() with audio.
  virtual void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) = 0;
  // Runs the queued audio that forms whole chunks; absent when nothing was ready.
  virtual std::optional<DiarizerTimelineUpdate> process(std::stop_token stop = {}) = 0;
  virtual std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                        std::optional<double> sourceSampleRate,
                                                        std::stop_token stop = {}) = 0;
  // A whole recording from a fresh stream state (or on top of the enrolled speakers).
  virtual std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                            std::optional<double> sourceSampleRate,
                                                            std::optional<bool> keepingEnrolledSpeakers,
                                                            bool finalizeOnCompletion,
                                                            const DiarizerProgressCallback& progressCallback,
                                                            std::stop_token stop = {}) = 0;
  virtual std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFile,
                                                            std::optional<bool> keepingEnrolledSpeakers,
                                                            bool finalizeOnCompletion,
                                                            const DiarizerProgressCallback& progressCallback,
                                                            std::stop_token stop = {}) = 0;
  virtual void reset() = 0;
  virtual void cleanup() = 0;
  // Runs a clip of one person and names the slot that person lands in; absent when it fails.
  virtual std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> samples,
                                                         std::optional<double> sourceSampleRate,
                                                         std::optional<std::string> name,
                                                         bool overwritingAssignedSpeakerName,
                                                         std::stop_token stop = {}) = 0;
  // Processes what is queued, finalizes the timeline and returns the last update.
  virtual std::optional<DiarizerTimelineUpdate> finalizeSession(std::stop_token stop = {}) = 0;
};

}  // namespace vocastrand::diarization
