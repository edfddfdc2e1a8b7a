/*
 * Converts speech timing between seconds and frame numbers, reads per-speaker probabilities out of
 * flat chunk arrays, and keeps each speaker's segments in a finalized and a tentative list.
 * Configuration durations and segment times go through the same rounding helper, so they round and
 * throw alike. In a speaker, segments are appended at the back, finalize() puts the tentative ones
 * behind the finalized ones, and the last and pop calls work from the back, so callers must append
 * in time order. The speaker's mutex covers the name, slot and both lists; takeSnapshot() copies
 * those four under one lock and rollback() puts them back.
 */
#include "speech/diarization/DiarizerTimelineRecords.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "speech/models/FileSystem.hpp"

namespace vocastrand::diarization {

namespace {

// Rounds half away from zero; throws for a quotient that names no 64-bit frame.
std::int64_t roundedFrames(double quotient) {
  // The bound sits just under 2^63 (about 9.223e18), since llround gives no defined value for a
  // result that does not fit. The finite test catches the infinity or NaN that a division by a
  // zero frame duration produces.
  if (!std::isfinite(quotient) || std::fabs(quotient) >= 9.2e18) {
    throw std::invalid_argument("a duration that is no finite frame count");
  }
  return static_cast<std::int64_t>(std::llround(quotient));
}

}  // namespace

// In logit mode 0.5 maps to 0, and the clamp limits results to roughly ±13.8, so probabilities of
// exactly 0 or 1 never reach log(0) or a division by zero. In sigmoid mode the value is returned
// unclamped.
float evaluateActivity(DiarizerActivityType type, float probability) noexcept {
  if (type == DiarizerActivityType::sigmoids || std::isnan(probability)) return probability;
  float p = probability;
  if (p > 0.999999F) p = 0.999999F;
  if (!(p > 0.000001F)) p = 0.000001F;
  return std::log(p / (1.0F - p));
}

// The type is captured by value, so the returned callable stays valid on its own and does not
// follow later changes to a configuration.
std::function<float(float)> evaluationFunction(DiarizerActivityType type) {
  return [type](float p) { return evaluateActivity(type, p); };
}

// ---- DiarizerTimelineConfig -------------------------------------------------------------------

DiarizerTimelineConfig DiarizerTimelineConfig::frames(std::optional<std::int64_t> numSpeakers,
                                                      std::optional<float> frameDurationSeconds, float onsetThreshold,
                                                      float offsetThreshold, std::int64_t onsetPadFrames,
                                                      std::int64_t offsetPadFrames, std::int64_t minFramesOn,
                                                      std::int64_t minFramesOff, DiarizerActivityType activityType,
                                                      std::optional<std::int64_t> maxStoredFrames, bool storeSegments) {
  // Starts from the struct's member defaults, so a field added to the struct but not assigned here
  // silently keeps its header default.
  DiarizerTimelineConfig config;
  config.numSpeakers = numSpeakers.value_or(1);
  config.frameDurationSeconds = frameDurationSeconds.value_or(0.08F);
  config.onsetThreshold = onsetThreshold;
  config.offsetThreshold = offsetThreshold;
  config.onsetPadFrames = onsetPadFrames;
  config.offsetPadFrames = offsetPadFrames;
  config.minFramesOn = minFramesOn;
  config.minFramesOff = minFramesOff;
  config.activityType = activityType;
  config.maxStoredFrames = maxStoredFrames;
  config.storeSegments = storeSegments;
  return config;
}

DiarizerTimelineConfig DiarizerTimelineConfig::seconds(std::optional<std::int64_t> numSpeakers,
                                                       std::optional<float> frameDurationSeconds, float onsetThreshold,
                                                       float offsetThreshold, float onsetPadSeconds,
                                                       float offsetPadSeconds, float minDurationOn, float minDurationOff,
                                                       DiarizerActivityType activityType,
                                                       std::optional<std::int64_t> maxStoredFrames, bool storeSegments) {
  // Pads and minimums are passed as 0 first because the setters below divide by
  // config.frameDurationSeconds, which has to be in place before they run. Each of them throws
  // std::invalid_argument on a quotient that is no frame count, and then no configuration is
  // returned.
  DiarizerTimelineConfig config =
      frames(numSpeakers, frameDurationSeconds, onsetThreshold, offsetThreshold, 0, 0, 0, 0, activityType,
             maxStoredFrames, storeSegments);
  config.setOnsetPadSeconds(onsetPadSeconds);
  config.setOffsetPadSeconds(offsetPadSeconds);
  config.setMinDurationOn(minDurationOn);
  config.setMinDurationOff(minDurationOff);
  return config;
}

DiarizerTimelineConfig DiarizerTimelineConfig::defaultConfig(std::int64_t numSpeakers, float frameDurationSeconds) {
  return frames(numSpeakers, frameDurationSeconds, 0.5F, 0.5F, 0, 0, 0, 0);
}

// Initialised through a function call, so static initialisers in other translation units cannot
// rely on it being set yet.
const DiarizerTimelineConfig DiarizerTimelineConfig::sortformerDefault = DiarizerTimelineConfig::defaultConfig(4, 0.08F);

// The division is done in float and only its result is widened, so rounding sees the float
// quotient. With 0.08 s frames, 0.25 s gives 3.125 and becomes 3 frames. A negative duration gives
// a negative count.
std::int64_t DiarizerTimelineConfig::framesOf(float seconds) const {
  return roundedFrames(static_cast<double>(seconds / frameDurationSeconds));
}

// The seconds are derived from the stored frame count, so a value set in seconds reads back
// rounded to whole frames: 0.25 s set with 0.08 s frames returns about 0.24 s. Changing
// frameDurationSeconds later leaves the counts alone and so changes the seconds reported here and
// by the three getters below.
float DiarizerTimelineConfig::onsetPadSeconds() const noexcept {
  return static_cast<float>(onsetPadFrames) * frameDurationSeconds;
}
float DiarizerTimelineConfig::offsetPadSeconds() const noexcept {
  return static_cast<float>(offsetPadFrames) * frameDurationSeconds;
}
float DiarizerTimelineConfig::minDurationOn() const noexcept {
  return static_cast<float>(minFramesOn) * frameDurationSeconds;
}
float DiarizerTimelineConfig::minDurationOff() const noexcept {
  return static_cast<float>(minFramesOff) * frameDurationSeconds;
}
// Each setter converts with the frame duration in force at the time of the call, so set
// frameDurationSeconds first. If framesOf throws, the old frame count stays.
void DiarizerTimelineConfig::setOnsetPadSeconds(float value) { onsetPadFrames = framesOf(value); }
void DiarizerTimelineConfig::setOffsetPadSeconds(float value) { offsetPadFrames = framesOf(value); }
void DiarizerTimelineConfig::setMinDurationOn(float value) { minFramesOn = framesOf(value); }
void DiarizerTimelineConfig::setMinDurationOff(float value) { minFramesOff = framesOf(value); }

// ---- DiarizerChunkResult ----------------------------------------------------------------------

namespace {
float valueAt(const std::vector<float>& predictions, std::int64_t frames, std::int64_t speaker, std::int64_t frame,
              std::int64_t numSpeakers) noexcept {
  // numSpeakers is the row width of the array, so a speaker at or beyond it would read a value of
  // the next frame instead of failing; it is answered with 0 here.
  if (speaker < 0 || frame < 0 || numSpeakers < 1 || frame >= frames || speaker >= numSpeakers) return 0;
  // With 4 speakers, speaker 1 in frame 2 is at 2 × 4 + 1 = 9.
  const auto at = static_cast<std::size_t>(frame * numSpeakers + speaker);
  // The frame count is a field separate from the array and may claim more frames than the array
  // holds, so the index is also checked against the real size.
  return at < predictions.size() ? predictions[at] : 0.0F;
}
}  // namespace

// The frame is relative to the chunk's own first finalized frame, not an absolute timeline frame;
// callers subtract startFrame, or tentativeStartFrame() for the tentative variant below.
float DiarizerChunkResult::probability(std::int64_t speaker, std::int64_t frame,
                                       std::int64_t numSpeakers) const noexcept {
  return valueAt(finalizedPredictions, finalizedFrameCount, speaker, frame, numSpeakers);
}

float DiarizerChunkResult::tentativeProbability(std::int64_t speaker, std::int64_t frame,
                                                std::int64_t numSpeakers) const noexcept {
  return valueAt(tentativePredictions, tentativeFrameCount, speaker, frame, numSpeakers);
}

// ---- DiarizerSegment --------------------------------------------------------------------------

DiarizerSegment::DiarizerSegment(std::int64_t speakerIndex, std::int64_t startFrame, std::int64_t endFrame,
                                 bool finalized, float frameDurationSeconds, float activity)
    : id(models::randomUUID()),
      speakerIndex(speakerIndex),
      startFrame(startFrame),
      endFrame(endFrame),
      isFinalized(finalized),
      frameDurationSeconds(frameDurationSeconds),
      activity(activity) {}

// With 0.08 s frames, 0.5 s to 1.2 s gives 6.25 and 15, so the segment covers frames 6 up to but
// not including 15, a length of 9. Start and end are rounded separately, so a very short span can
// collapse to length 0.
DiarizerSegment DiarizerSegment::fromTimes(std::int64_t speakerIndex, float startTime, float endTime, bool finalized,
                                           float frameDurationSeconds, float activity) {
  return DiarizerSegment(speakerIndex, roundedFrames(static_cast<double>(startTime / frameDurationSeconds)),
                         roundedFrames(static_cast<double>(endTime / frameDurationSeconds)), finalized,
                         frameDurationSeconds, activity);
}

std::string DiarizerSegment::speakerLabel() const { return "Speaker " + std::to_string(speakerIndex); }

bool DiarizerSegment::overlaps(const DiarizerSegment& other) const noexcept {
  // The slot is not compared, so segments of different speakers can overlap too. Frames 0 to 5 and
  // 5 to 8 count as overlapping because both comparisons accept equality.
  return endFrame >= other.startFrame && other.endFrame >= startFrame;
}

void DiarizerSegment::absorb(const DiarizerSegment& other) noexcept {
  // Both lengths are read before the span is widened below; taken afterwards, they would weight
  // the mean wrongly.
  const auto l1 = static_cast<float>(length());
  const auto l2 = static_cast<float>(other.length());
  // 10 frames at 0.8 and 30 frames at 0.4 give (8 + 12) / 40 = 0.5. Frames in a gap between the
  // two segments add no weight here, but they do count in length() for a later absorb. Two empty
  // segments give 0 instead of dividing by zero. The id, slot and finalized flag stay those of
  // this segment.
  activity = l1 + l2 > 0 ? (activity * l1 + other.activity * l2) / (l1 + l2) : 0.0F;
  startFrame = std::min(startFrame, other.startFrame);
  endFrame = std::max(endFrame, other.endFrame);
}

// Only ever widens: a frame before the current end, or in extendStart one after the current start,
// changes nothing.
void DiarizerSegment::extendEnd(std::int64_t frame) noexcept { endFrame = std::max(endFrame, frame); }
void DiarizerSegment::extendStart(std::int64_t frame) noexcept { startFrame = std::min(startFrame, frame); }

bool DiarizerSegment::operator==(const DiarizerSegment& other) const noexcept {
  return startFrame == other.startFrame && endFrame == other.endFrame && speakerIndex == other.speakerIndex;
}

// Orders by the same three fields that operator== compares, so two segments are equal exactly when
// neither sorts before the other. Keep both in step when changing either.
bool DiarizerSegment::operator<(const DiarizerSegment& other) const noexcept {
  if (startFrame != other.startFrame) return startFrame < other.startFrame;
  if (endFrame == other.endFrame) return speakerIndex < other.speakerIndex;
  return endFrame < other.endFrame;
}

// ---- DiarizerTimelineError --------------------------------------------------------------------

namespace {
std::string misalignedText(std::string_view which, std::int64_t length, std::int64_t speakerCount) {
  return "The number of " + std::string(which) + " predictions (" + std::to_string(length) + ") isn't a " +
         "multiple of the speaker count (" + std::to_string(speakerCount) + ").";
}
}  // namespace

// Both this choice and the one in textForm() treat any kind other than the finalized one as
// tentative, so a new kind needs its own branch in each.
DiarizerTimelineError::DiarizerTimelineError(Kind kind, std::int64_t length, std::int64_t speakerCount)
    : ErrorFamily(kind, misalignedText(kind == Kind::misalignedFinalizedPredictions ? "finalized" : "tentative",
                                       length, speakerCount)),
      length_(length),
      speakerCount_(speakerCount) {}

DiarizerTimelineError DiarizerTimelineError::misalignedFinalizedPredictions(std::int64_t length,
                                                                            std::int64_t speakerCount) {
  return DiarizerTimelineError(Kind::misalignedFinalizedPredictions, length, speakerCount);
}

DiarizerTimelineError DiarizerTimelineError::misalignedTentativePredictions(std::int64_t length,
                                                                            std::int64_t speakerCount) {
  return DiarizerTimelineError(Kind::misalignedTentativePredictions, length, speakerCount);
}

std::string DiarizerTimelineError::textForm() const {
  return TextForm(kind() == Kind::misalignedFinalizedPredictions ? "misalignedFinalizedPredictions"
                                                                 : "misalignedTentativePredictions")
      .number("", length_)
      .number("", speakerCount_)
      .str();
}

// ---- DiarizerSpeaker --------------------------------------------------------------------------

namespace {
// Uses each segment's own frame duration, so lists with mixed durations still add up. Segments
// that overlap are counted in full each time. The helper takes no lock; the speaker methods
// calling it already hold theirs.
float secondsOf(const std::vector<DiarizerSegment>& segments) {
  float total = 0;
  for (const auto& s : segments) total += s.frameDurationSeconds * static_cast<float>(s.length());
  return total;
}
std::int64_t framesOf(const std::vector<DiarizerSegment>& segments) {
  std::int64_t total = 0;
  for (const auto& s : segments) total += s.length();
  return total;
}
}  // namespace

DiarizerSpeaker::DiarizerSpeaker(std::string id, std::int64_t index, std::optional<std::string> name)
    : id_(std::move(id)), name_(std::move(name)), index_(index) {}

DiarizerSpeaker::DiarizerSpeaker(std::int64_t index, std::optional<std::string> name)
    : DiarizerSpeaker(models::randomUUID(), index, std::move(name)) {}

// A snapshot carries no id, so this builds a new speaker with the same contents. To restore an
// existing speaker under its own id, use rollback().
DiarizerSpeaker::DiarizerSpeaker(const Snapshot& snapshot)
    : id_(models::randomUUID()),
      name_(snapshot.name),
      index_(snapshot.index),
      finalizedSegments_(snapshot.finalizedSegments),
      tentativeSegments_(snapshot.tentativeSegments) {}

std::optional<std::string> DiarizerSpeaker::name() const {
  std::lock_guard guard(lock_);
  return name_;
}
void DiarizerSpeaker::setName(std::optional<std::string> name) {
  std::lock_guard guard(lock_);
  name_ = std::move(name);
}
std::int64_t DiarizerSpeaker::index() const {
  std::lock_guard guard(lock_);
  return index_;
}
void DiarizerSpeaker::setIndex(std::int64_t index) {
  std::lock_guard guard(lock_);
  index_ = index;
}
// Returns a copy made under the lock, so the caller can iterate over it freely, but edits to it do
// not reach the speaker. Reading, editing and setting back takes the lock twice, and a change made
// by another thread in between would be overwritten.
std::vector<DiarizerSegment> DiarizerSpeaker::finalizedSegments() const {
  std::lock_guard guard(lock_);
  return finalizedSegments_;
}
void DiarizerSpeaker::setFinalizedSegments(std::vector<DiarizerSegment> segments) {
  std::lock_guard guard(lock_);
  finalizedSegments_ = std::move(segments);
}
std::vector<DiarizerSegment> DiarizerSpeaker::tentativeSegments() const {
  std::lock_guard guard(lock_);
  return tentativeSegments_;
}
void DiarizerSpeaker::setTentativeSegments(std::vector<DiarizerSegment> segments) {
  std::lock_guard guard(lock_);
  tentativeSegments_ = std::move(segments);
}

std::string DiarizerSpeaker::description() const {
  std::lock_guard guard(lock_);
  return name_ ? *name_ : "Speaker " + std::to_string(index_);
}
bool DiarizerSpeaker::hasSegments() const {
  std::lock_guard guard(lock_);
  return !finalizedSegments_.empty() || !tentativeSegments_.empty();
}
std::int64_t DiarizerSpeaker::segmentCount() const {
  std::lock_guard guard(lock_);
  return static_cast<std::int64_t>(finalizedSegments_.size() + tentativeSegments_.size());
}
std::int64_t DiarizerSpeaker::finalizedSegmentCount() const {
  std::lock_guard guard(lock_);
  return static_cast<std::int64_t>(finalizedSegments_.size());
}
std::int64_t DiarizerSpeaker::tentativeSegmentCount() const {
  std::lock_guard guard(lock_);
  return static_cast<std::int64_t>(tentativeSegments_.size());
}
std::optional<DiarizerSegment> DiarizerSpeaker::lastSegment() const {
  std::lock_guard guard(lock_);
  // The tentative list counts as the later one, matching finalize(), which places its segments
  // after the finalized ones.
  if (!tentativeSegments_.empty()) return tentativeSegments_.back();
  if (!finalizedSegments_.empty()) return finalizedSegments_.back();
  return std::nullopt;
}
// Both sums are taken under one lock, so a concurrent finalize() cannot get a segment counted
// twice or missed. Calling the two single-list methods from here instead would deadlock, because
// the mutex is not recursive.
float DiarizerSpeaker::speechDuration() const {
  std::lock_guard guard(lock_);
  return secondsOf(finalizedSegments_) + secondsOf(tentativeSegments_);
}
float DiarizerSpeaker::finalizedSpeechDuration() const {
  std::lock_guard guard(lock_);
  return secondsOf(finalizedSegments_);
}
float DiarizerSpeaker::tentativeSpeechDuration() const {
  std::lock_guard guard(lock_);
  return secondsOf(tentativeSegments_);
}
std::int64_t DiarizerSpeaker::numSpeechFrames() const {
  std::lock_guard guard(lock_);
  return framesOf(finalizedSegments_) + framesOf(tentativeSegments_);
}
std::int64_t DiarizerSpeaker::numFinalizedSpeechFrames() const {
  std::lock_guard guard(lock_);
  return framesOf(finalizedSegments_);
}
std::int64_t DiarizerSpeaker::numTentativeSpeechFrames() const {
  std::lock_guard guard(lock_);
  return framesOf(tentativeSegments_);
}

// Segments are copied with their ids and isFinalized flags as they were, so afterwards it is the
// list a segment sits in, not its flag, that tells its state.
void DiarizerSpeaker::finalize() {
  std::lock_guard guard(lock_);
  finalizedSegments_.insert(finalizedSegments_.end(), tentativeSegments_.begin(), tentativeSegments_.end());
  tentativeSegments_.clear();
}
// Drops the segments only; the id, name and slot survive.
void DiarizerSpeaker::reset() {
  std::lock_guard guard(lock_);
  finalizedSegments_.clear();
  tentativeSegments_.clear();
}
// Replaces the slot and both lists wholesale, so segments added since the snapshot are lost. The
// id is never touched, and keepingName preserves a rename made after the snapshot was taken.
void DiarizerSpeaker::rollback(const Snapshot& snapshot, bool keepingName) {
  std::lock_guard guard(lock_);
  if (!keepingName) name_ = snapshot.name;
  index_ = snapshot.index;
  finalizedSegments_ = snapshot.finalizedSegments;
  tentativeSegments_ = snapshot.tentativeSegments;
}
DiarizerSpeaker::Snapshot DiarizerSpeaker::takeSnapshot() const {
  std::lock_guard guard(lock_);
  return Snapshot{name_, index_, finalizedSegments_, tentativeSegments_};
}
void DiarizerSpeaker::clearTentative(bool keepingCapacity) {
  std::lock_guard guard(lock_);
  if (keepingCapacity) {
    tentativeSegments_.clear();
  } else {
    // clear() would keep the allocated buffer for reuse. Swapping with an empty temporary hands
    // the buffer to that temporary, which frees it at the end of the statement.
    std::vector<DiarizerSegment>().swap(tentativeSegments_);
  }
}
// The segment goes to this list whatever its isFinalized flag says, and nothing is sorted or
// merged; append() is the variant that chooses the list by the flag.
void DiarizerSpeaker::appendTentative(DiarizerSegment segment) {
  std::lock_guard guard(lock_);
  tentativeSegments_.push_back(std::move(segment));
}
void DiarizerSpeaker::appendFinalized(DiarizerSegment segment) {
  std::lock_guard guard(lock_);
  finalizedSegments_.push_back(std::move(segment));
}
void DiarizerSpeaker::append(DiarizerSegment segment) {
  std::lock_guard guard(lock_);
  (segment.isFinalized ? finalizedSegments_ : tentativeSegments_).push_back(std::move(segment));
}

namespace {
std::optional<DiarizerSegment> popBack(std::vector<DiarizerSegment>& list) {
  if (list.empty()) return std::nullopt;
  // The element is moved out before pop_back() destroys it. The caller must hold the speaker's
  // lock.
  DiarizerSegment last = std::move(list.back());
  list.pop_back();
  return last;
}
}  // namespace

std::optional<DiarizerSegment> DiarizerSpeaker::popLastTentative() {
  std::lock_guard guard(lock_);
  return popBack(tentativeSegments_);
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLastFinalized() {
  std::lock_guard guard(lock_);
  return popBack(finalizedSegments_);
}
// Looks only in the chosen list and returns nothing when that one is empty, unlike popLast()
// without an argument, which falls back to the finalized list.
std::optional<DiarizerSegment> DiarizerSpeaker::popLast(bool fromFinalized) {
  std::lock_guard guard(lock_);
  return popBack(fromFinalized ? finalizedSegments_ : tentativeSegments_);
}
// The caller must already hold lock_, as popLast() and popLastIf() do; locking here again would
// deadlock. With both lists empty, popBack returns nullopt.
std::optional<DiarizerSegment> DiarizerSpeaker::popLastUnlocked() {
  if (!tentativeSegments_.empty()) return popBack(tentativeSegments_);
  return popBack(finalizedSegments_);
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLast() {
  std::lock_guard guard(lock_);
  return popLastUnlocked();
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLastIf(
    const std::function<bool(const DiarizerSegment&)>& predicate) {
  std::lock_guard guard(lock_);
  // Picks the candidate in the same order as popLastUnlocked(), so the segment removed is the one
  // the predicate saw; change both together. The pointer refers into the list and stays valid
  // because the lock is held until the removal is done.
  const DiarizerSegment* last = !tentativeSegments_.empty()   ? &tentativeSegments_.back()
                                : !finalizedSegments_.empty() ? &finalizedSegments_.back()
                                                              : nullptr;
  if (last == nullptr || !predicate(*last)) return std::nullopt;
  return popLastUnlocked();
}

}  // namespace vocastrand::diarization
