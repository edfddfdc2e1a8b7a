/*
 * Keeps a stream of per-frame speaker probabilities and derives speaker segments from it.
 * Predictions are flat arrays, frame after frame, with one value per slot in each frame. Each
 * chunk goes through updateSegments() twice: the finalized pass advances the saved state of every
 * slot, the tentative pass works on a copy of that state and leaves it as it was. The finalized
 * cursor has to move between the two passes, because segment positions are counted from it.
 * Helpers ending in Unlocked expect the caller to hold the lock, which cannot be taken twice.
 */
#include "speech/diarization/DiarizerTimeline.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace vocastrand::diarization {

namespace {

// NaN compares unequal even to itself, so callers have to test for it with std::isnan.
constexpr float notStored = std::numeric_limits<float>::quiet_NaN();

std::vector<DiarizerTimeline::SegmentScratch> freshScratches(std::int64_t slots) {
  return std::vector<DiarizerTimeline::SegmentScratch>(static_cast<std::size_t>(slots));
}

// Runs inside the constructor's initializer list, before numSpeakers sizes the slot states or
// serves as a divisor. A maxStoredFrames of zero is valid and means that no finalized predictions
// are kept; an absent one means no limit.
const DiarizerTimelineConfig& checked(const DiarizerTimelineConfig& config) {
  if (config.numSpeakers < 1) {
    throw std::invalid_argument("A diarization timeline needs at least one speaker slot (numSpeakers = " +
                                std::to_string(config.numSpeakers) + ").");
  }
  if (config.maxStoredFrames && *config.maxStoredFrames < 0) {
    throw std::invalid_argument("A diarization timeline cannot keep a negative number of frames (maxStoredFrames = " +
                                std::to_string(*config.maxStoredFrames) + ").");
  }
  return config;
}

}  // namespace

// config_ is declared before scratches_ in the class and is therefore initialized first; swapping
// the two members would size the states from an unset count.
DiarizerTimeline::DiarizerTimeline(DiarizerTimelineConfig config)
    : config_(checked(config)), scratches_(freshScratches(config_.numSpeakers)) {}

std::shared_ptr<DiarizerTimeline> DiarizerTimeline::withPredictions(std::vector<float> finalizedPredictions,
                                                                    std::vector<float> tentativePredictions,
                                                                    DiarizerTimelineConfig config, bool isComplete) {
  auto timeline = std::make_shared<DiarizerTimeline>(std::move(config));
  // Nobody else can see the timeline yet, but the helper expects the lock. The guard is declared
  // after the pointer, so if the rebuild throws, the mutex is released before the timeline is
  // destroyed.
  std::lock_guard guard(timeline->lock_);
  timeline->rebuildUnlocked(std::move(finalizedPredictions), std::move(tentativePredictions), false, isComplete);
  return timeline;
}

std::shared_ptr<DiarizerTimeline> DiarizerTimeline::withAllPredictions(std::vector<float> allPredictions,
                                                                       DiarizerTimelineConfig config, bool isComplete) {
  return withPredictions(std::move(allPredictions), {}, std::move(config), isComplete);
}

std::shared_ptr<DiarizerTimeline> DiarizerTimeline::fromSnapshot(const Snapshot& snapshot,
                                                                 DiarizerTimelineConfig config) {
  auto timeline = std::make_shared<DiarizerTimeline>(std::move(config));
  const std::int64_t slots = timeline->config_.numSpeakers;
  const auto finalizedCount = static_cast<std::int64_t>(snapshot.finalizedPredictions.size());
  bool speakersFit = true;
  // One speaker outside the slot range rejects the whole snapshot, since its slot would have no
  // derivation state.
  for (const auto& [slot, speaker] : snapshot.speakers) speakersFit = speakersFit && slot >= 0 && slot < slots;
  // A snapshot of a timeline with another slot count would index past the derivation states.
  if (static_cast<std::int64_t>(snapshot.scratches.size()) != slots || finalizedCount % slots != 0 || !speakersFit) {
    throw DiarizerTimelineError::misalignedFinalizedPredictions(finalizedCount, slots);
  }
  timeline->verifyPredictionCounts(snapshot.finalizedPredictions, snapshot.tentativePredictions);
  timeline->finalizedPredictions_ = snapshot.finalizedPredictions;
  timeline->tentativePredictions_ = snapshot.tentativePredictions;
  // Taken from the snapshot rather than computed from the array, which may have been trimmed: 1000
  // finalized frames may have only the last 100 stored.
  timeline->finalizedCursorFrame_ = snapshot.numFinalizedFrames;
  timeline->scratches_ = snapshot.scratches;
  if (timeline->config_.storeSegments) {
    for (const auto& [slot, speaker] : snapshot.speakers) {
      timeline->speakers_[slot] = std::make_shared<DiarizerSpeaker>(speaker);
    }
  }
  return timeline;
}

std::shared_ptr<DiarizerTimeline> DiarizerTimeline::fromSnapshot(const ConfiguredSnapshot& configured) {
  return fromSnapshot(configured.snapshot, configured.config);
}

// ---- Queries ----------------------------------------------------------------------------------

std::vector<float> DiarizerTimeline::finalizedPredictions() const {
  std::lock_guard guard(lock_);
  return finalizedPredictions_;
}
std::vector<float> DiarizerTimeline::tentativePredictions() const {
  std::lock_guard guard(lock_);
  return tentativePredictions_;
}
std::int64_t DiarizerTimeline::numFinalizedFrames() const {
  std::lock_guard guard(lock_);
  return finalizedCursorFrame_;
}
std::int64_t DiarizerTimeline::numTentativeFrames() const {
  std::lock_guard guard(lock_);
  return static_cast<std::int64_t>(tentativePredictions_.size()) / config_.numSpeakers;
}
std::int64_t DiarizerTimeline::numFrames() const {
  std::lock_guard guard(lock_);
  // The cursor counts trimmed frames too, so this is the length of the whole stream and not of
  // what is stored.
  return finalizedCursorFrame_ + static_cast<std::int64_t>(tentativePredictions_.size()) / config_.numSpeakers;
}
DiarizerTimeline::SpeakerMap DiarizerTimeline::speakers() const {
  std::lock_guard guard(lock_);
  return speakers_;
}
bool DiarizerTimeline::hasSegments() const {
  std::lock_guard guard(lock_);
  for (const auto& [slot, speaker] : speakers_) {
    if (speaker->hasSegments()) return true;
  }
  return false;
}
float DiarizerTimeline::finalizedDuration() const {
  return config_.frameDurationSeconds * static_cast<float>(numFinalizedFrames());
}
float DiarizerTimeline::tentativeDuration() const {
  return config_.frameDurationSeconds * static_cast<float>(numTentativeFrames());
}
// Reads both counts under a single lock. Adding finalizedDuration() and tentativeDuration()
// instead could mix the states before and after a chunk.
float DiarizerTimeline::duration() const { return config_.frameDurationSeconds * static_cast<float>(numFrames()); }

float DiarizerTimeline::probability(std::int64_t speaker, std::int64_t frame) const {
  std::lock_guard guard(lock_);
  const auto length = static_cast<std::int64_t>(finalizedPredictions_.size());
  // Counts back from the cursor, because trimming removes frames from the front. With the cursor
  // at 100, two slots and 40 stored values, frame 80 gives row 0 and frame 99 gives row 38; frame
  // 79 gives -2 and frame 100 gives 40, both outside the array.
  const std::int64_t row = (frame - finalizedCursorFrame_) * config_.numSpeakers + length;
  if (row < 0 || row >= length || speaker < 0 || speaker >= config_.numSpeakers) return notStored;
  return finalizedPredictions_[static_cast<std::size_t>(row + speaker)];
}

float DiarizerTimeline::tentativeProbability(std::int64_t speaker, std::int64_t frame) const {
  std::lock_guard guard(lock_);
  const auto length = static_cast<std::int64_t>(tentativePredictions_.size());
  // Tentative frames begin at the cursor: with the cursor at 100 and two slots, frame 101 is at
  // offset 2, and an already finalized frame gives a negative offset.
  const std::int64_t offset = (frame - finalizedCursorFrame_) * config_.numSpeakers;
  if (offset < 0 || offset >= length || speaker < 0 || speaker >= config_.numSpeakers) return notStored;
  return tentativePredictions_[static_cast<std::size_t>(offset + speaker)];
}

// ---- Chunks -----------------------------------------------------------------------------------

DiarizerTimelineUpdate DiarizerTimeline::addPredictions(std::vector<float> finalizedPredictions,
                                                        std::vector<float> tentativePredictions) {
  std::lock_guard guard(lock_);
  DiarizerChunkResult chunk;
  chunk.startFrame = finalizedCursorFrame_;
  // These divisions round down for arrays that are not whole frames, but addChunkUnlocked()
  // rejects such arrays before it uses the counts.
  chunk.finalizedFrameCount = static_cast<std::int64_t>(finalizedPredictions.size()) / config_.numSpeakers;
  chunk.tentativeFrameCount = static_cast<std::int64_t>(tentativePredictions.size()) / config_.numSpeakers;
  chunk.finalizedPredictions = std::move(finalizedPredictions);
  chunk.tentativePredictions = std::move(tentativePredictions);
  return addChunkUnlocked(chunk);
}

// The cursor advances by the chunk's finalizedFrameCount, so that count must match the length of
// its finalized array. The chunk's startFrame is not consulted; positions come from the timeline's
// own cursor.
DiarizerTimelineUpdate DiarizerTimeline::addChunk(const DiarizerChunkResult& chunk) {
  std::lock_guard guard(lock_);
  return addChunkUnlocked(chunk);
}

void DiarizerTimeline::finalize() {
  std::lock_guard guard(lock_);
  finalizeUnlocked();
}

void DiarizerTimeline::verifyPredictionCounts(const std::vector<float>& finalized,
                                              const std::vector<float>& tentative) const {
  const std::int64_t slots = config_.numSpeakers;
  if (static_cast<std::int64_t>(finalized.size()) % slots != 0) {
    throw DiarizerTimelineError::misalignedFinalizedPredictions(static_cast<std::int64_t>(finalized.size()), slots);
  }
  if (static_cast<std::int64_t>(tentative.size()) % slots != 0) {
    throw DiarizerTimelineError::misalignedTentativePredictions(static_cast<std::int64_t>(tentative.size()), slots);
  }
}

DiarizerTimelineUpdate DiarizerTimeline::addChunkUnlocked(const DiarizerChunkResult& chunk) {
  // Checked before anything changes, so a misaligned chunk throws and leaves the timeline as it
  // was.
  verifyPredictionCounts(chunk.finalizedPredictions, chunk.tentativePredictions);
  if (!(config_.maxStoredFrames && *config_.maxStoredFrames == 0)) {
    finalizedPredictions_.insert(finalizedPredictions_.end(), chunk.finalizedPredictions.begin(),
                                 chunk.finalizedPredictions.end());
    trimPredictions();
  }
  tentativePredictions_ = chunk.tentativePredictions;
  // Must come before the passes below, which append the new tentative segments to the same
  // speakers.
  for (auto& [slot, speaker] : speakers_) speaker->clearTentative(true);
  DiarizerTimelineUpdate update;
  updateSegments(chunk.finalizedPredictions, true, false, update.finalizedSegments, update.tentativeSegments);
  // Moved only after the finalized pass and before the tentative one. With the cursor at 100, six
  // finalized and two tentative frames, the first pass covers frames 100 to 105 and the second 106
  // and 107.
  finalizedCursorFrame_ += chunk.finalizedFrameCount;
  updateSegments(chunk.tentativePredictions, false, true, update.finalizedSegments, update.tentativeSegments);
  update.chunkResult = chunk;
  return update;
}

void DiarizerTimeline::finalizeUnlocked() {
  finalizedPredictions_.insert(finalizedPredictions_.end(), tentativePredictions_.begin(), tentativePredictions_.end());
  // Needs the tentative array's size, so it has to precede the clear below.
  finalizedCursorFrame_ += static_cast<std::int64_t>(tentativePredictions_.size()) / config_.numSpeakers;
  tentativePredictions_.clear();
  for (auto& [slot, speaker] : speakers_) speaker->finalize();
  // The segments the slots were building (a waiting one, a running one) have just become final:
  // chunks added after the end of the stream start from silence instead of emitting them again.
  scratches_ = freshScratches(config_.numSpeakers);
  // The tentative frames were appended without regard to the limit, even a limit of zero, so the
  // excess is cut here.
  trimPredictions();
}

// Drops the oldest frames beyond the limit. With a limit of 3 frames, two slots and 10 values, the
// excess is 4 and the first two frames go. Both terms are multiples of the slot count, so whole
// frames are removed. The cursor stays unchanged.
void DiarizerTimeline::trimPredictions() {
  if (!config_.maxStoredFrames) return;
  const std::int64_t excess =
      static_cast<std::int64_t>(finalizedPredictions_.size()) - *config_.maxStoredFrames * config_.numSpeakers;
  if (excess > 0) finalizedPredictions_.erase(finalizedPredictions_.begin(), finalizedPredictions_.begin() + excess);
}

// Builds a segment whose activity is the mean over its active frames, or 0 when there are none. It
// always goes to one of the two output lists, but to a speaker only when segments are stored. A
// slot's speaker is created here with its first stored segment.
void DiarizerTimeline::emit(std::int64_t slot, std::int64_t start, std::int64_t end, float sum, std::int64_t count,
                            bool isFinalized, std::vector<DiarizerSegment>& finalizedOut,
                            std::vector<DiarizerSegment>& tentativeOut) {
  DiarizerSegment segment(slot, start, end, isFinalized, config_.frameDurationSeconds,
                          count >= 1 ? sum / static_cast<float>(count) : 0.0F);
  if (config_.storeSegments) {
    auto& holder = speakers_[slot];
    if (!holder) holder = std::make_shared<DiarizerSpeaker>(slot);
    holder->append(segment);
  }
  (isFinalized ? finalizedOut : tentativeOut).push_back(std::move(segment));
}

void DiarizerTimeline::updateSegments(const std::vector<float>& predictions, bool isFinalized,
                                      bool addTrailingTentative, std::vector<DiarizerSegment>& finalizedOut,
                                      std::vector<DiarizerSegment>& tentativeOut) {
  // An empty tentative array still needs the pass: a segment that waits or a run in progress from
  // finalized frames has to be reported as tentative.
  if (predictions.empty() && !addTrailingTentative) return;
  const std::int64_t slots = config_.numSpeakers;
  const std::int64_t frames = static_cast<std::int64_t>(predictions.size()) / slots;
  const std::int64_t cursor = finalizedCursorFrame_;
  const std::int64_t chunkEnd = cursor + frames;
  const std::int64_t pads = config_.onsetPadFrames + config_.offsetPadFrames;
  // Padded lengths are compared with this, so the pads cancel out and the raw run must last
  // minFramesOn frames. With pads of 1 and 1 and minFramesOn 3, a run over frames 10 to 12 spans 9
  // to 14, which is exactly the 5 required.
  const std::int64_t minLen = pads + config_.minFramesOn;
  // A waiting segment that ends before this limit can no longer be merged. With chunkEnd 100,
  // minFramesOff 5 and pads of 1 and 1 the limit is 93; a segment ending at 92 is out of reach, as
  // the next run starts at 99 at the earliest and 92 + 5 is below that.
  const std::int64_t limit = chunkEnd - config_.minFramesOff - pads;
  // The end a run would get if it stopped right after the last frame of this array.
  const std::int64_t trailingEnd = chunkEnd + config_.offsetPadFrames;
  const DiarizerActivityType activity = config_.activityType;

  // Slots are handled one after another, so the output lists are grouped by slot and not sorted by
  // time across slots.
  for (std::int64_t s = 0; s < slots; ++s) {
    SegmentScratch w = scratches_[static_cast<std::size_t>(s)];
    for (std::int64_t i = 0; i < frames; ++i) {
      const std::int64_t t = cursor + i;
      const float p = predictions[static_cast<std::size_t>(i * slots + s)];
      if (w.speaking) {
        // Staying in a run takes less than starting one. With an onset of 0.6 and an offset of
        // 0.4, the values 0.5, 0.7, 0.5, 0.3 give a run of two frames: the first 0.5 cannot start
        // it, the second keeps it going.
        if (p >= config_.offsetThreshold) {
          w.unmergedActiveFrameCount += 1;
          w.unmergedActivitySum += evaluateActivity(activity, p);
          continue;
        }
        // The run ends (a NaN ends it too).
        const std::int64_t end = t + config_.offsetPadFrames;
        w.speaking = false;
        if (end >= w.unmergedStartFrame + minLen) {
          // The run's own sums join the segment only now that it has proved long enough; a dropped
          // run leaves the segment's average untouched.
          w.activeFrameCount += w.unmergedActiveFrameCount;
          w.activitySum += w.unmergedActivitySum;
          w.endFrame = end;
          w.hasSegment = true;
        } else {
          // Too short: dropped; a segment it had merged into waits again.
          w.hasSegment = w.hasSegment || (w.endFrame != SegmentScratch::unset && w.endFrame >= w.startFrame + minLen);
        }
      } else if (p > config_.onsetThreshold) {
        w.unmergedStartFrame = t - config_.onsetPadFrames;
        w.unmergedActivitySum = evaluateActivity(activity, p);
        w.unmergedActiveFrameCount = 1;
        w.speaking = true;
        if (w.hasSegment) {
          // The gap is measured between padded edges. With minFramesOff 5 and a segment ending at
          // 20, a run starting at 25 is merged and one starting at 26 closes the segment. A merge
          // keeps startFrame and the sums, and the silent frames between do not enter the average.
          if (w.endFrame + config_.minFramesOff < w.unmergedStartFrame) {
            emit(s, w.startFrame, w.endFrame, w.activitySum, w.activeFrameCount, isFinalized, finalizedOut,
                 tentativeOut);
            w.activitySum = 0;
            w.activeFrameCount = 0;
            w.startFrame = w.unmergedStartFrame;
          }
        } else {
          w.startFrame = w.unmergedStartFrame;
        }
        // The waiting segment has either been emitted or become part of this run. Its endFrame
        // stays behind in case the run turns out too short.
        w.hasSegment = false;
      }
    }

    if (isFinalized) {
      if (w.hasSegment && w.endFrame < limit) {
        emit(s, w.startFrame, w.endFrame, w.activitySum, w.activeFrameCount, true, finalizedOut, tentativeOut);
        w.hasSegment = false;
        // The next run will find no waiting segment and will not clear the sums itself, so they
        // must be zeroed here.
        w.activitySum = 0;
        w.activeFrameCount = 0;
      }
      // Only the finalized pass saves its state, so the next chunk resumes after the last
      // finalized frame, whatever the tentative frames looked like.
      scratches_[static_cast<std::size_t>(s)] = w;
    } else if (w.hasSegment) {
      emit(s, w.startFrame, w.endFrame, w.activitySum, w.activeFrameCount, false, finalizedOut, tentativeOut);
    } else if (w.speaking && addTrailingTentative && trailingEnd >= w.startFrame + minLen) {
      // If the current run alone is too short although the span from startFrame is long enough, it
      // must have merged into an earlier segment, and only that one is reported. With minLen 5, a
      // segment from 10 to 20, a run from 22 and trailingEnd 24, the result is 10 to 20.
      if (trailingEnd >= w.unmergedStartFrame + minLen) {
        emit(s, w.startFrame, trailingEnd, w.activitySum + w.unmergedActivitySum,
             w.activeFrameCount + w.unmergedActiveFrameCount, false, finalizedOut, tentativeOut);
      } else {
        emit(s, w.startFrame, w.endFrame, w.activitySum, w.activeFrameCount, false, finalizedOut, tentativeOut);
      }
    }
  }
}

// ---- Slots, reset, rebuild, snapshots ---------------------------------------------------------

std::optional<std::int64_t> DiarizerTimeline::chooseSlotUnlocked(std::optional<std::int64_t> atIndex) const {
  const std::int64_t slots = config_.numSpeakers;
  if (atIndex) {
    // A requested slot is returned even when it is occupied; the callers then rename or replace
    // its speaker.
    if (*atIndex < 0 || *atIndex >= slots) return std::nullopt;
    return atIndex;
  }
  for (std::int64_t slot = 0; slot < slots; ++slot) {
    if (!speakers_.contains(slot)) return slot;
  }
  return std::nullopt;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::optional<std::string> name,
                                                                 std::optional<std::int64_t> atIndex) {
  std::lock_guard guard(lock_);
  const auto slot = chooseSlotUnlocked(atIndex);
  if (!slot) return nullptr;
  // Inserts an empty pointer for a free slot. It must be filled before the lock is released, since
  // other methods dereference every entry. The derivation state is left alone, so a run in
  // progress is credited to the new speaker.
  auto& holder = speakers_[*slot];
  if (holder) {
    holder->rename(std::move(name));
  } else {
    holder = std::make_shared<DiarizerSpeaker>(*slot, std::move(name));
  }
  return holder;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(const std::shared_ptr<DiarizerSpeaker>& speaker,
                                                                 std::optional<std::int64_t> atIndex,
                                                                 bool transferCurrentSegment) {
  if (!speaker) return nullptr;
  std::lock_guard guard(lock_);
  const auto slot = chooseSlotUnlocked(atIndex);
  if (!slot) return nullptr;
  auto& scratch = scratches_[static_cast<std::size_t>(*slot)];
  auto& holder = speakers_[*slot];
  if (transferCurrentSegment) {
    if (scratch.speaking && holder && holder != speaker) {
      // startFrame, unlike unmergedStartFrame, includes any earlier segment the run merged into. A
      // last segment that starts before it belongs to finished speech and stays with the old
      // holder.
      const std::int64_t runStart = scratch.startFrame;
      auto moved = holder->popLastIf([runStart](const DiarizerSegment& s) { return s.startFrame >= runStart; });
      if (moved) speaker->append(std::move(*moved));
    }
  } else {
    // Forgets both a run in progress and a waiting segment, so neither is later credited to the
    // new speaker.
    scratch = SegmentScratch{};
  }
  // holder refers to the map entry, so it may be overwritten only after the old speaker has given
  // up its segment.
  holder = speaker;
  speaker->reassign(*slot);
  return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::removeSpeaker(std::int64_t atIndex, bool clearCurrentSegment) {
  std::lock_guard guard(lock_);
  if (atIndex < 0 || atIndex >= config_.numSpeakers) return nullptr;
  // Happens even when the slot has no speaker. If the state is kept instead, a run in progress
  // goes on, and emit() creates a new speaker for the slot when segments are stored.
  if (clearCurrentSegment) scratches_[static_cast<std::size_t>(atIndex)] = SegmentScratch{};
  const auto found = speakers_.find(atIndex);
  if (found == speakers_.end()) return nullptr;
  auto removed = found->second;
  speakers_.erase(found);
  return removed;
}

// Clears everything that belongs to the stream but leaves the speakers to the caller, which
// decides who stays.
void DiarizerTimeline::clearStreamUnlocked() {
  finalizedPredictions_.clear();
  tentativePredictions_.clear();
  finalizedCursorFrame_ = 0;
  scratches_ = freshScratches(config_.numSpeakers);
}

void DiarizerTimeline::resetUnlocked(bool keepingSpeakers) {
  clearStreamUnlocked();
  if (keepingSpeakers) {
    for (auto& [slot, speaker] : speakers_) speaker->reset();
  } else {
    speakers_.clear();
  }
}

void DiarizerTimeline::reset(bool keepingSpeakers) {
  std::lock_guard guard(lock_);
  resetUnlocked(keepingSpeakers);
}

void DiarizerTimeline::resetKeepingSpeakersWhere(const std::function<bool(const DiarizerSpeaker&)>& predicate) {
  std::lock_guard guard(lock_);
  clearStreamUnlocked();
  for (auto it = speakers_.begin(); it != speakers_.end();) {
    if (predicate(*it->second)) {
      it->second->reset();
      ++it;
    } else {
      // erase() returns the next entry, so the iterator must not be advanced again. The speaker
      // object lives on for anyone who still holds a pointer to it.
      it = speakers_.erase(it);
    }
  }
}

DiarizerTimelineUpdate DiarizerTimeline::rebuild(std::vector<float> finalizedPredictions,
                                                 std::vector<float> tentativePredictions, bool keepingSpeakers,
                                                 bool isComplete) {
  std::lock_guard guard(lock_);
  return rebuildUnlocked(std::move(finalizedPredictions), std::move(tentativePredictions), keepingSpeakers,
                         isComplete);
}

DiarizerTimelineUpdate DiarizerTimeline::rebuildUnlocked(std::vector<float> finalizedPredictions,
                                                         std::vector<float> tentativePredictions,
                                                         bool keepingSpeakers, bool isComplete) {
  // Has to precede the reset, so that misaligned arrays throw without costing the existing
  // contents.
  verifyPredictionCounts(finalizedPredictions, tentativePredictions);
  resetUnlocked(keepingSpeakers);
  // Copied rather than moved: the members may be extended or trimmed below, while the update has
  // to return the arrays as they were passed in.
  finalizedPredictions_ = finalizedPredictions;
  tentativePredictions_ = tentativePredictions;
  DiarizerTimelineUpdate update;
  // The reset has put the cursor at 0, so this pass counts from the start of the stream. Trimming
  // waits until both passes are done, and a storage limit therefore does not shorten the segments.
  updateSegments(finalizedPredictions_, true, false, update.finalizedSegments, update.tentativeSegments);
  finalizedCursorFrame_ = static_cast<std::int64_t>(finalizedPredictions_.size()) / config_.numSpeakers;
  updateSegments(tentativePredictions_, false, true, update.finalizedSegments, update.tentativeSegments);
  if (isComplete) {
    // The update was filled before this step, so it still lists the trailing segments as
    // tentative.
    finalizeUnlocked();
  } else {
    trimPredictions();
  }
  update.chunkResult.startFrame = 0;
  update.chunkResult.finalizedFrameCount = static_cast<std::int64_t>(finalizedPredictions.size()) / config_.numSpeakers;
  update.chunkResult.tentativeFrameCount = static_cast<std::int64_t>(tentativePredictions.size()) / config_.numSpeakers;
  update.chunkResult.finalizedPredictions = std::move(finalizedPredictions);
  update.chunkResult.tentativePredictions = std::move(tentativePredictions);
  return update;
}

DiarizerTimeline::Snapshot DiarizerTimeline::takeSnapshot() const {
  // One lock covers all the copies, so predictions, cursor, slot states and speakers belong to the
  // same moment.
  std::lock_guard guard(lock_);
  Snapshot snapshot;
  for (const auto& [slot, speaker] : speakers_) snapshot.speakers.emplace(slot, speaker->takeSnapshot());
  snapshot.finalizedPredictions = finalizedPredictions_;
  snapshot.tentativePredictions = tentativePredictions_;
  snapshot.numFinalizedFrames = finalizedCursorFrame_;
  snapshot.scratches = scratches_;
  return snapshot;
}

void DiarizerTimeline::rollback(const Snapshot& snapshot, bool keepingSpeakers) {
  std::lock_guard guard(lock_);
  finalizedPredictions_ = snapshot.finalizedPredictions;
  tentativePredictions_ = snapshot.tentativePredictions;
  finalizedCursorFrame_ = snapshot.numFinalizedFrames;
  // The slot count is not compared here, so the snapshot must come from a timeline with the same
  // number of slots; updateSegments() indexes this vector by slot.
  scratches_ = snapshot.scratches;
  // Walks the present speakers only: one removed since the snapshot is not created again, and one
  // added since is erased unless keepingSpeakers is set.
  for (auto it = speakers_.begin(); it != speakers_.end();) {
    const auto saved = snapshot.speakers.find(it->first);
    if (saved != snapshot.speakers.end()) {
      it->second->rollback(saved->second, keepingSpeakers);
      ++it;
    } else if (!keepingSpeakers) {
      it = speakers_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace vocastrand::diarization
