#pragma once
// The vocabulary of the streaming diarizers and their timeline: the timeline's configuration with
// its presets, the activity scale, the per-chunk input record, speaker segments, the per-chunk
// output record, the misalignment error and the speaker object that holds one slot's segments.
//
// Predictions are frame-major: slot s of frame f (counted from the array's first frame) is at
// f × numSpeakers + s. Frame numbers are absolute (0 = the first output frame since the timeline
// was created or last reset); segment ends are exclusive.
//
// The value types are plain values. DiarizerSpeaker is shared between a timeline and its callers
// and guards its fields with its own (non-recursive) lock; a speaker never takes a timeline's lock.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "speech/foundation/TypedError.hpp"

namespace vocastrand::diarization {

enum class DiarizerActivityType { sigmoids, logits };

// The value summed for a segment's activity: the probability itself (sigmoids), or its logit with
// the probability clamped to [1e-6, 1 - 1e-6] (logits). NaN passes through.
float evaluateActivity(DiarizerActivityType type, float probability) noexcept;
std::function<float(float)> evaluationFunction(DiarizerActivityType type);

struct DiarizerTimelineConfig {
  std::int64_t numSpeakers = 1;
  float frameDurationSeconds = 0.08F;
  float onsetThreshold = 0.5F;
  float offsetThreshold = 0.5F;
  std::int64_t onsetPadFrames = 0;
  std::int64_t offsetPadFrames = 0;
  std::int64_t minFramesOn = 0;
  std::int64_t minFramesOff = 0;
  std::optional<std::int64_t> maxStoredFrames;  // absent: keep every finalized frame
  DiarizerActivityType activityType = DiarizerActivityType::sigmoids;
  bool storeSegments = true;

  // Frame form: an absent slot count is 1, an absent frame duration 0.08 s.
  static DiarizerTimelineConfig frames(std::optional<std::int64_t> numSpeakers, std::optional<float> frameDurationSeconds,
                                       float onsetThreshold, float offsetThreshold, std::int64_t onsetPadFrames,
                                       std::int64_t offsetPadFrames, std::int64_t minFramesOn, std::int64_t minFramesOff,
                                       DiarizerActivityType activityType = DiarizerActivityType::sigmoids,
                                       std::optional<std::int64_t> maxStoredFrames = std::nullopt,
                                       bool storeSegments = true);
  // Seconds form: the four durations become frame counts (rounded half away from zero).
  static DiarizerTimelineConfig seconds(std::optional<std::int64_t> numSpeakers,
                                        std::optional<float> frameDurationSeconds, float onsetThreshold,
                                        float offsetThreshold, float onsetPadSeconds, float offsetPadSeconds,
                                        float minDurationOn, float minDurationOff,
                                        DiarizerActivityType activityType = DiarizerActivityType::sigmoids,
                                        std::optional<std::int64_t> maxStoredFrames = std::nullopt,
                                        bool storeSegments = true);
  // Thresholds 0.5/0.5, no pads or minimums, unlimited storage, sigmoids, segments stored.
  static DiarizerTimelineConfig defaultConfig(std::int64_t numSpeakers, float frameDurationSeconds);
  // 4 slots of 0.08 s with the default thresholds.
  static const DiarizerTimelineConfig sortformerDefault;

  float onsetPadSeconds() const noexcept;
  float offsetPadSeconds() const noexcept;
  float minDurationOn() const noexcept;
  float minDurationOff() const noexcept;
  void setOnsetPadSeconds(float value);
  void setOffsetPadSeconds(float value);
  void setMinDurationOn(float value);
  void setMinDurationOff(float value);

  // The frame count of a duration: seconds / frameDurationSeconds rounded half away from zero.
  // Throws std::invalid_argument when the quotient is not a finite 64-bit value (a zero frame
  // duration, an infinite or NaN duration).
  std::int64_t framesOf(float seconds) const;

  bool operator==(const DiarizerTimelineConfig&) const = default;
};

struct DiarizerChunkResult {
  std::int64_t startFrame = 0;
  std::vector<float> finalizedPredictions;
  std::int64_t finalizedFrameCount = 0;
  std::vector<float> tentativePredictions;
  std::int64_t tentativeFrameCount = 0;

  std::int64_t tentativeStartFrame() const noexcept { return startFrame + finalizedFrameCount; }
  // The value of `speaker` in finalized (tentative) frame `frame` of this chunk; 0 outside the
  // chunk, for negative arguments and for a speaker outside 0 ..< numSpeakers.
  float probability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const noexcept;
  float tentativeProbability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const noexcept;
};

struct DiarizerSegment {
  DiarizerSegment(std::int64_t speakerIndex, std::int64_t startFrame, std::int64_t endFrame, bool finalized,
                  float frameDurationSeconds, float activity = 0);
  // Times divided by the frame duration, rounded half away from zero (std::invalid_argument when
  // that gives no finite 64-bit frame number).
  static DiarizerSegment fromTimes(std::int64_t speakerIndex, float startTime, float endTime, bool finalized,
                                   float frameDurationSeconds, float activity = 0);

  std::string id;  // a new random UUID for every constructed segment
  std::int64_t speakerIndex = 0;
  std::int64_t startFrame = 0;
  std::int64_t endFrame = 0;
  bool isFinalized = false;
  float frameDurationSeconds = 0.08F;
  float activity = 0;

  float startTime() const noexcept { return frameDurationSeconds * static_cast<float>(startFrame); }
  float endTime() const noexcept { return frameDurationSeconds * static_cast<float>(endFrame); }
  std::int64_t length() const noexcept { return endFrame - startFrame; }
  float duration() const noexcept { return frameDurationSeconds * static_cast<float>(length()); }
  std::string speakerLabel() const;

  // Touching segments count as overlapping.
  bool overlaps(const DiarizerSegment& other) const noexcept;
  // Length-weighted mean activity, then the union of both spans.
  void absorb(const DiarizerSegment& other) noexcept;
  void extendEnd(std::int64_t frame) noexcept;
  void extendStart(std::int64_t frame) noexcept;

  // Equal start, end and slot; ids, activity and finalization are not compared.
  bool operator==(const DiarizerSegment& other) const noexcept;
  // By start; on equal starts by end, and on equal ends by slot.
  bool operator<(const DiarizerSegment& other) const noexcept;
};

struct DiarizerTimelineUpdate {
  std::vector<DiarizerSegment> finalizedSegments;
  std::vector<DiarizerSegment> tentativeSegments;
  DiarizerChunkResult chunkResult;
};

enum class DiarizerTimelineErrorKind { misalignedFinalizedPredictions, misalignedTentativePredictions };

class DiarizerTimelineError : public ErrorFamily<DiarizerTimelineErrorKind> {
 public:
  static DiarizerTimelineError misalignedFinalizedPredictions(std::int64_t length, std::int64_t speakerCount);
  static DiarizerTimelineError misalignedTentativePredictions(std::int64_t length, std::int64_t speakerCount);
  std::int64_t length() const noexcept { return length_; }
  std::int64_t speakerCount() const noexcept { return speakerCount_; }
  std::string textForm() const override;

 private:
  DiarizerTimelineError(Kind kind, std::int64_t length, std::int64_t speakerCount);
  std::int64_t length_;
  std::int64_t speakerCount_;
};

class DiarizerSpeaker {
 public:
  struct Snapshot {
    std::optional<std::string> name;
    std::int64_t index = 0;
    std::vector<DiarizerSegment> finalizedSegments;
    std::vector<DiarizerSegment> tentativeSegments;
  };

  DiarizerSpeaker(std::string id, std::int64_t index, std::optional<std::string> name = std::nullopt);
  DiarizerSpeaker(std::int64_t index, std::optional<std::string> name = std::nullopt);  // a new random id
  explicit DiarizerSpeaker(const Snapshot& snapshot);                                   // a new random id
  DiarizerSpeaker(const DiarizerSpeaker&) = delete;
  DiarizerSpeaker& operator=(const DiarizerSpeaker&) = delete;

  const std::string& id() const noexcept { return id_; }
  // Every accessor takes the speaker's lock, the name and slot included, so that a speaker may be
  // read on one thread while a timeline renames or moves it on another.
  std::optional<std::string> name() const;
  void setName(std::optional<std::string> name);
  std::int64_t index() const;
  void setIndex(std::int64_t index);
  std::vector<DiarizerSegment> finalizedSegments() const;
  void setFinalizedSegments(std::vector<DiarizerSegment> segments);
  std::vector<DiarizerSegment> tentativeSegments() const;
  void setTentativeSegments(std::vector<DiarizerSegment> segments);

  // The name, else "Speaker " + slot.
  std::string description() const;
  bool hasSegments() const;
  std::int64_t segmentCount() const;
  std::int64_t finalizedSegmentCount() const;
  std::int64_t tentativeSegmentCount() const;
  // The last tentative segment, else the last finalized one.
  std::optional<DiarizerSegment> lastSegment() const;
  float speechDuration() const;
  float finalizedSpeechDuration() const;
  float tentativeSpeechDuration() const;
  std::int64_t numSpeechFrames() const;
  std::int64_t numFinalizedSpeechFrames() const;
  std::int64_t numTentativeSpeechFrames() const;

  void rename(std::optional<std::string> name) { setName(std::move(name)); }
  void reassign(std::int64_t slot) { setIndex(slot); }
  // Moves the tentative segments, unchanged, to the end of the finalized list.
  void finalize();
  void reset();
  void rollback(const Snapshot& snapshot, bool keepingName);
  Snapshot takeSnapshot() const;
  void clearTentative(bool keepingCapacity = true);
  void appendTentative(DiarizerSegment segment);
  void appendFinalized(DiarizerSegment segment);
  // To the finalized list when the segment is finalized, else to the tentative list.
  void append(DiarizerSegment segment);

  std::optional<DiarizerSegment> popLastTentative();
  std::optional<DiarizerSegment> popLastFinalized();
  std::optional<DiarizerSegment> popLast(bool fromFinalized);
  // From the tentative list, else from the finalized list.
  std::optional<DiarizerSegment> popLast();
  // Removes lastSegment() when the predicate accepts it; runs the predicate with the lock held
  // (it must not call back into this speaker); its exception propagates with nothing removed.
  std::optional<DiarizerSegment> popLastIf(const std::function<bool(const DiarizerSegment&)>& predicate);

 private:
  std::optional<DiarizerSegment> popLastUnlocked();
  mutable std::mutex lock_;
  std::string id_;
  std::optional<std::string> name_;
  std::int64_t index_ = 0;
  std::vector<DiarizerSegment> finalizedSegments_;
  std::vector<DiarizerSegment> tentativeSegments_;
};

}  // namespace vocastrand::diarization
