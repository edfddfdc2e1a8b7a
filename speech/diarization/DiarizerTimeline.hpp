#pragma once
// The diarization timeline: per-frame speaker probabilities arrive chunk by chunk (finalized frames
// that will not change, then tentative frames that the next chunk replaces) and become speaker
// segments through a per-slot hysteresis (onset and offset thresholds, start and end padding, a
// minimum run length, bridging of short gaps). Finalized segments are derived once and kept;
// tentative ones are derived afresh for every chunk. Segments are kept in one DiarizerSpeaker per
// slot and returned in a DiarizerTimelineUpdate.
//
// Also: naming and replacing the speakers of slots, reset (keeping chosen speakers), a complete
// re-derivation from whole prediction arrays, deep snapshots and rollback.
//
// Thread safety: every public operation takes the timeline's lock (not recursive) for its whole
// run; a speaker's own lock is taken after it, never before. Callers on any thread may share one
// timeline. The predicate of reset(keepingSpeakersWhere:) runs with the lock held and must not call
// the timeline.
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "speech/diarization/DiarizerTimelineRecords.hpp"

namespace vocastrand::diarization {

class DiarizerTimeline {
 public:
  // The derivation state of one slot after the last finalized frame.
  struct SegmentScratch {
    static constexpr std::int64_t unset = std::numeric_limits<std::int64_t>::min();
    bool speaking = false;
    bool hasSegment = false;  // a closed segment waits, in case the next run merges into it
    std::int64_t startFrame = unset;
    std::int64_t endFrame = unset;
    float activitySum = 0;
    std::int64_t activeFrameCount = 0;
    std::int64_t unmergedStartFrame = unset;
    float unmergedActivitySum = 0;
    std::int64_t unmergedActiveFrameCount = 0;
    bool operator==(const SegmentScratch&) const = default;
  };

  struct Snapshot {
    std::map<std::int64_t, DiarizerSpeaker::Snapshot> speakers;
    std::vector<float> finalizedPredictions;
    std::vector<float> tentativePredictions;
    std::int64_t numFinalizedFrames = 0;
    std::vector<SegmentScratch> scratches;
  };

  struct ConfiguredSnapshot {
    DiarizerTimelineConfig config;
    Snapshot snapshot;
  };

  enum class KeptOnReset { nothing, namedSpeakers, allSpeakers, speakersWithoutSegments, speakersWithSegments };

  using SpeakerMap = std::map<std::int64_t, std::shared_ptr<DiarizerSpeaker>>;

  explicit DiarizerTimeline(DiarizerTimelineConfig config);
  DiarizerTimeline(const DiarizerTimeline&) = delete;
  DiarizerTimeline& operator=(const DiarizerTimeline&) = delete;

  // A timeline derived from whole arrays, as rebuild() derives it without keeping speakers.
  // Throws DiarizerTimelineError for arrays that are not whole frames.
  static std::shared_ptr<DiarizerTimeline> withPredictions(std::vector<float> finalizedPredictions,
                                                           std::vector<float> tentativePredictions,
                                                           DiarizerTimelineConfig config, bool isComplete);
  static std::shared_ptr<DiarizerTimeline> withAllPredictions(std::vector<float> allPredictions,
                                                              DiarizerTimelineConfig config, bool isComplete);
  // A timeline holding the snapshot's predictions, cursor and derivation state, with new speaker
  // objects (new ids; names, slots and segments from the snapshot) when the configuration stores
  // segments. Throws DiarizerTimelineError::misalignedFinalizedPredictions when the snapshot does
  // not fit the configuration's slot count (its derivation states, its finalized predictions or a
  // speaker's slot), misalignedTentativePredictions when its tentative predictions do not.
  static std::shared_ptr<DiarizerTimeline> fromSnapshot(const Snapshot& snapshot, DiarizerTimelineConfig config);
  static std::shared_ptr<DiarizerTimeline> fromSnapshot(const ConfiguredSnapshot& configured);

  const DiarizerTimelineConfig& config() const noexcept { return config_; }
  std::int64_t speakerCapacity() const noexcept { return config_.numSpeakers; }

  std::vector<float> finalizedPredictions() const;
  std::vector<float> tentativePredictions() const;
  std::int64_t numFinalizedFrames() const;
  std::int64_t numTentativeFrames() const;
  std::int64_t numFrames() const;
  SpeakerMap speakers() const;  // a copy of the map; the speaker objects are shared
  bool hasSegments() const;
  float finalizedDuration() const;
  float tentativeDuration() const;
  float duration() const;

  DiarizerTimelineUpdate addPredictions(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions);
  DiarizerTimelineUpdate addChunk(const DiarizerChunkResult& chunk);
  // Makes every tentative frame and segment final, and ends the segments in progress: a chunk
  // added afterwards derives its segments from silence, so nothing finalized is emitted twice.
  void finalize();

  void reset(bool keepingSpeakers);
  // Keeps (with their segments emptied) the speakers the predicate accepts.
  void resetKeepingSpeakersWhere(const std::function<bool(const DiarizerSpeaker&)>& predicate);
  DiarizerTimelineUpdate rebuild(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions,
                                 bool keepingSpeakers, bool isComplete);
  void rollback(const Snapshot& snapshot, bool keepingSpeakers);
  Snapshot takeSnapshot() const;

  // Names the speaker of a slot (a new speaker when the slot is empty). An absent slot picks the
  // lowest free one. Absent when there is no such slot.
  std::shared_ptr<DiarizerSpeaker> upsertSpeaker(std::optional<std::string> name,
                                                 std::optional<std::int64_t> atIndex = std::nullopt);
  // Puts `speaker` into a slot, replacing its holder. With transferCurrentSegment a run in progress
  // continues under the new speaker, taking the old holder's last segment of that run with it;
  // without, the slot's derivation starts afresh.
  std::shared_ptr<DiarizerSpeaker> upsertSpeaker(const std::shared_ptr<DiarizerSpeaker>& speaker,
                                                 std::optional<std::int64_t> atIndex, bool transferCurrentSegment);
  std::shared_ptr<DiarizerSpeaker> removeSpeaker(std::int64_t atIndex, bool clearCurrentSegment);

  // The finalized (tentative) probability of a slot at an absolute frame; NaN when the frame is
  // not stored (trimmed, or not finalized yet) or the slot does not exist.
  float probability(std::int64_t speaker, std::int64_t frame) const;
  float tentativeProbability(std::int64_t speaker, std::int64_t frame) const;

 private:
  DiarizerTimelineUpdate addChunkUnlocked(const DiarizerChunkResult& chunk);
  void finalizeUnlocked();
  void resetUnlocked(bool keepingSpeakers);
  void clearStreamUnlocked();
  DiarizerTimelineUpdate rebuildUnlocked(std::vector<float> finalizedPredictions,
                                         std::vector<float> tentativePredictions, bool keepingSpeakers,
                                         bool isComplete);
  void updateSegments(const std::vector<float>& predictions, bool isFinalized, bool addTrailingTentative,
                      std::vector<DiarizerSegment>& finalizedOut, std::vector<DiarizerSegment>& tentativeOut);
  void emit(std::int64_t slot, std::int64_t start, std::int64_t end, float sum, std::int64_t count, bool isFinalized,
            std::vector<DiarizerSegment>& finalizedOut, std::vector<DiarizerSegment>& tentativeOut);
  void trimPredictions();
  void verifyPredictionCounts(const std::vector<float>& finalized, const std::vector<float>& tentative) const;
  std::optional<std::int64_t> chooseSlotUnlocked(std::optional<std::int64_t> atIndex) const;

  mutable std::mutex lock_;
  const DiarizerTimelineConfig config_;
  SpeakerMap speakers_;
  std::vector<float> finalizedPredictions_;
  std::vector<float> tentativePredictions_;
  std::int64_t finalizedCursorFrame_ = 0;
  std::vector<SegmentScratch> scratches_;
};

}  // namespace vocastrand::diarization
