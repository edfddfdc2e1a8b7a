/*
 * Streams audio through an LSEENDModel and gathers its frame predictions in a DiarizerTimeline.
 * Audio is queued in session_, and flush is the one place that takes chunks from it, runs the
 * model and passes the rows on. The live path is addAudio, process and finalizeSession, after
 * which more audio is refused until the stream restarts or an enrolment succeeds; processComplete
 * does a whole recording in one call. framesFedToModel_, finalized_ and streamEnded_ describe the
 * current stream, and restartStream clears them together with the session.
 */
#include "speech/diarization/LSEENDDiarizer.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "platform/core/DomainError.hpp"
#include "speech/diarization/LSEENDError.hpp"
#include "speech/foundation/AppLogger.hpp"

namespace vocastrand::diarization {

namespace {

const AppLogger& logger() {
  static const AppLogger instance("LSEENDDiarizer");
  return instance;
}

}  // namespace

// Without a config, one speaker and 0.1 s frames serve until a model is installed. The timeline is
// built from timelineConfig_, so that member has to be declared before timeline_.
LSEENDDiarizer::LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig)
    : timelineConfig_(timelineConfig ? *timelineConfig : DiarizerTimelineConfig::defaultConfig(1, 0.1F)),
      timeline_(std::make_shared<DiarizerTimeline>(timelineConfig_)) {}

LSEENDDiarizer::LSEENDDiarizer(std::shared_ptr<LSEENDModel> model, std::optional<DiarizerTimelineConfig> timelineConfig)
    : LSEENDDiarizer(std::move(timelineConfig)) {
  install(std::move(model));
}

LSEENDDiarizer::LSEENDDiarizer(catalog::ModelNames::LSEEND::Variant variant,
                               catalog::ModelNames::LSEEND::StepSize stepSize,
                               std::optional<DiarizerTimelineConfig> timelineConfig)
    : LSEENDDiarizer(LSEENDModel::loadFromHuggingFace(variant, stepSize), std::move(timelineConfig)) {}

void LSEENDDiarizer::install(std::shared_ptr<LSEENDModel> model) {
  if (!model) throw LSEENDError::notInitialized();
  // Built before any member changes, so a null model or a failure here leaves the previous model
  // and session in place.
  auto session = std::make_unique<LSEENDFeatureProvider>(model->metadata());
  const auto& metadata = model->metadata();
  model_ = std::move(model);
  session_ = std::move(session);
  // The model decides these two values, whatever the caller's config said; its other settings are
  // kept.
  timelineConfig_.numSpeakers = metadata.maxSpeakers;
  timelineConfig_.frameDurationSeconds = metadata.frameDurationSeconds;
  // A new timeline replaces the old one instead of clearing it, so a pointer handed out earlier by
  // processComplete keeps its results.
  timeline_ = std::make_shared<DiarizerTimeline>(timelineConfig_);
}

void LSEENDDiarizer::initialize(std::shared_ptr<LSEENDModel> model) {
  install(std::move(model));
  restartStream();
}

void LSEENDDiarizer::initialize(catalog::ModelNames::LSEEND::Variant variant,
                                catalog::ModelNames::LSEEND::StepSize stepSize,
                                const std::optional<std::filesystem::path>& cacheDirectory,
                                platform::ml::MLComputeUnits computeUnits,
                                const models::ProgressHandler& progressHandler) {
  // Loading finishes before anything is replaced, so a failed load leaves the current model and
  // stream untouched.
  initialize(LSEENDModel::loadFromHuggingFace(variant, stepSize, cacheDirectory, computeUnits, progressHandler));
}

// Leaves the timeline alone; callers that want it cleared do so themselves. The null test lets
// this run before a model is installed.
void LSEENDDiarizer::restartStream() {
  if (session_) session_->reset();
  framesFedToModel_ = 0;
  finalized_ = false;
  streamEnded_ = false;
}

// Counts frames the timeline has finalized, not the frames fed to the model.
std::int64_t LSEENDDiarizer::numFramesProcessed() const { return timeline_->numFinalizedFrames(); }

std::optional<std::int64_t> LSEENDDiarizer::targetSampleRate() const {
  if (!model_) return std::nullopt;
  return model_->metadata().sampleRate;
}

std::optional<double> LSEENDDiarizer::modelFrameHz() const {
  if (!model_) return std::nullopt;
  return 1.0 / static_cast<double>(model_->metadata().frameDurationSeconds);
}

std::optional<std::int64_t> LSEENDDiarizer::numSpeakers() const {
  if (!model_) return std::nullopt;
  return model_->metadata().maxSpeakers;
}

void LSEENDDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
  // Checked first, so empty input is accepted even without a model or after the stream has ended.
  if (samples.empty()) return;
  if (!session_) throw LSEENDError::notInitialized();
  if (streamEnded_) throw LSEENDError::sessionFinalized();
  session_->enqueueAudio(samples, sourceSampleRate, true);
}

// Runs every chunk the session can emit and hands all their rows to the timeline as one update;
// the result is empty when no chunk was available. With recordFrames false, the chunks neither get
// a warm-up count here nor advance framesFedToModel_.
std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::flush(bool recordFrames, const DiarizerProgressCallback& progress,
                                                            std::stop_token stop) {
  if (!session_ || !model_) throw LSEENDError::notInitialized();
  const auto& m = model_->metadata();
  // Read once before the loop, so the total reported to the progress callback stays fixed while
  // chunks are used up.
  const std::int64_t ready = session_->readyChunks();
  // With a hop of 80, subsampling of 10 and 10 frames per chunk, a chunk is 8000 samples, and the
  // third of 5 chunks reports 24000 of 40000.
  const std::int64_t samplesPerChunk = m.hopLength * m.subsampling * m.chunkSize;
  std::vector<float> pending;
  pending.reserve(static_cast<std::size_t>(ready * m.chunkSize * m.maxSpeakers));
  std::int64_t chunks = 0;
  try {
    while (true) {
      // Tested before a chunk is taken, so cancelling does not remove a chunk from the session
      // without predicting it.
      platform::throwIfCancelled(stop.stop_requested());
      LSEENDInput* input = session_->emitNextChunk();
      if (!input) break;
      if (recordFrames) {
        // The part of convDelay still to come, limited to one chunk. With convDelay 15 and chunks
        // of 10 frames, successive chunks get 10, 5 and 0.
        input->setWarmupFrames(std::max<std::int64_t>(0, std::min(m.chunkSize, m.convDelay - framesFedToModel_)));
        framesFedToModel_ += m.chunkSize;
      }
      const auto rows = model_->predict(*input);
      pending.insert(pending.end(), rows.begin(), rows.end());
      ++chunks;
      if (progress) progress(chunks * samplesPerChunk, ready * samplesPerChunk, chunks);
    }
  } catch (...) {
    // The model state has moved past the chunks predicted so far: their frames go to the timeline
    // so that later frames keep their numbers. The original failure is what the caller sees.
    if (!pending.empty()) {
      // A second failure is logged here and not passed on, as it would otherwise replace the one
      // being handled.
      try {
        timeline_->addPredictions(std::move(pending), {});
      } catch (const std::exception& error) {
        logger().error(std::string("Could not keep the frames predicted before a failure: ") + error.what());
      }
    }
    throw;
  }
  if (pending.empty()) return std::nullopt;
  return timeline_->addPredictions(std::move(pending), {});
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process(std::stop_token stop) { return flush(true, {}, stop); }

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate,
                                                              std::stop_token stop) {
  // Empty samples add nothing, but the call below still runs whatever is already queued.
  addAudio(samples, sourceSampleRate);
  return process(stop);
}

void LSEENDDiarizer::prepareComplete(std::optional<bool> keepingEnrolledSpeakers) {
  if (!model_ || !session_) throw LSEENDError::notInitialized();
  // Without an explicit choice, speakers are kept only while the timeline has no segments, which
  // is its state after a successful enrolment. This must be read before the reset below.
  const bool keep = keepingEnrolledSpeakers ? *keepingEnrolledSpeakers : !timeline_->hasSegments();
  restartStream();
  timeline_->reset(keep);
}

void LSEENDDiarizer::finishComplete(bool finalizeOnCompletion, const DiarizerProgressCallback& progress,
                                    std::stop_token stop) {
  if (!session_) throw LSEENDError::notInitialized();
  // The order matters: flush only sees what is already queued, and its frames must reach the
  // timeline before it is finalized. When finalizing is off, no silence is added and the timeline
  // stays open.
  if (finalizeOnCompletion) session_->drainRightContextWithSilence(true);
  flush(true, progress, stop);
  if (finalizeOnCompletion) {
    timeline_->finalize();
    finalized_ = true;
  }
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion,
                                                                  const DiarizerProgressCallback& progressCallback,
                                                                  std::stop_token stop) {
  prepareComplete(keepingEnrolledSpeakers);
  addAudio(samples, sourceSampleRate);
  finishComplete(finalizeOnCompletion, progressCallback, stop);
  // This is the live timeline, not a copy, so later calls on this object can change what the
  // caller holds.
  return timeline_;
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(const std::filesystem::path& audioFile,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion,
                                                                  const DiarizerProgressCallback& progressCallback,
                                                                  std::stop_token stop) {
  // Also checks that a session exists, which the next line relies on.
  prepareComplete(keepingEnrolledSpeakers);
  session_->enqueueAudioFile(audioFile);
  finishComplete(finalizeOnCompletion, progressCallback, stop);
  return timeline_;
}

void LSEENDDiarizer::reset() {
  restartStream();
  timeline_->reset(false);
}

void LSEENDDiarizer::cleanup() {
  // Done while the session still exists. The timeline is not touched, so its results stay readable
  // after the model is gone.
  restartStream();
  model_.reset();
  session_.reset();
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::finalizeSession(std::stop_token stop) {
  // A repeated call does nothing until restartStream clears the flag.
  if (finalized_) return std::nullopt;
  if (!session_) throw LSEENDError::notInitialized();
  session_->drainRightContextWithSilence(true);
  auto update = flush(true, {}, stop);
  timeline_->finalize();
  // Set only after the flush and the finalizing succeed, so an exception on the way leaves both
  // flags as they were.
  finalized_ = true;
  streamEnded_ = true;
  return update;
}

// Runs a clip of one speaker through the live stream, finds the slot that responds most strongly
// and registers the speaker there. Success clears the timeline but keeps its speakers; a null
// result or an exception puts session, timeline and frame count back to their state before the
// call.
std::shared_ptr<DiarizerSpeaker> LSEENDDiarizer::enrollSpeaker(std::span<const float> samples,
                                                               std::optional<double> sourceSampleRate,
                                                               std::optional<std::string> name,
                                                               bool overwritingAssignedSpeakerName,
                                                               std::stop_token stop) {
  if (!session_) throw LSEENDError::notInitialized();
  // Both snapshots are taken before any silence or audio is queued, because the catch-up flush
  // below already changes the session, the timeline and the frame count.
  auto providerSnapshot = session_->takeSnapshot();
  const DiarizerTimeline::Snapshot timelineSnapshot = timeline_->takeSnapshot();
  const std::int64_t savedFrames = framesFedToModel_;
  const auto restore = [&] {
    // The snapshot is moved out here, so restore can serve only once per enrolment.
    session_->rollback(std::move(providerSnapshot), false);
    timeline_->rollback(timelineSnapshot, false);
    framesFedToModel_ = savedFrames;
  };
  if (timeline_->hasSegments()) logger().warning("Enrolling speaker mid session. The timeline will be reset if successful.");

  try {
    // Bring the stream up to date, then run the clip and its tail without counting frames.
    session_->drainRightContextWithSilence(true);
    // Earlier audio gets its own flush, so the update read below comes from the clip's chunks and
    // not from what was queued before.
    flush(true, {}, stop);
    std::set<std::int64_t> protectedSlots;
    for (const auto& [slot, speaker] : timeline_->speakers()) {
      // Without a name every known speaker is protected; with one, only speakers that already have
      // a name. Given a new name, a slot named earlier is protected and an unnamed one is free.
      if (!name || speaker->name()) protectedSlots.insert(slot);
    }
    session_->enqueueAudio(samples, sourceSampleRate, false);
    session_->drainRightContextWithSilence(true);
    const auto update = flush(false, {}, stop);
    // No update means no chunk was run. Tentative segments alone do not count as hearing the
    // speaker.
    if (!update || update->finalizedSegments.empty()) {
      restore();
      return nullptr;
    }
    std::map<std::int64_t, float> scores;
    for (const auto* segments : {&update->finalizedSegments, &update->tentativeSegments}) {
      for (const auto& segment : *segments) {
        // Activity weighted by duration: 0.5 over 40 frames plus 0.75 over 20 frames scores 35.
        // The ordered map makes the loop below visit slots from the lowest up.
        scores[segment.speakerIndex] += segment.activity * static_cast<float>(segment.endFrame - segment.startFrame);
      }
    }
    // Unprotected slots win over protected ones; within a kind the highest score wins (ties: lowest slot).
    std::optional<std::int64_t> choice;
    for (const auto& [slot, score] : scores) {
      if (!choice) {
        choice = slot;
        continue;
      }
      const bool candidateFree = !protectedSlots.contains(slot);
      const bool choiceFree = !protectedSlots.contains(*choice);
      // A free slot scoring 12 beats a protected one scoring 40. The strict comparison leaves a
      // tie with the lower slot.
      if ((candidateFree && !choiceFree) || (candidateFree == choiceFree && score > scores[*choice])) choice = slot;
    }
    // The choice is set, since at least one finalized segment was scored. It is protected only
    // when every slot heard was, and then a given name needs permission to overwrite.
    if (overwritingAssignedSpeakerName || !name || !protectedSlots.contains(*choice)) {
      if (auto speaker = timeline_->upsertSpeaker(name, *choice)) {
        timeline_->reset(true);
        // The session is not rolled back, but counting starts again, so the next chunks get
        // warm-up frames as at the start of a stream.
        framesFedToModel_ = 0;
        streamEnded_ = false;  // the enrolled stream goes on from here
        return speaker;
      }
    }
    // Reached when the slot may not be overwritten or the timeline returned no speaker.
    restore();
    return nullptr;
  } catch (...) {
    // A failed enrolment leaves no trace of its audio or its silence.
    restore();
    throw;
  }
}

}  // namespace vocastrand::diarization
