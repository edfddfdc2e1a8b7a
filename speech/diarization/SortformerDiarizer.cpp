/*
 * Works out which speakers are active over time, from streamed audio or a whole recording, by
 * running a model over overlapping windows of mel frames. Streamed samples become mel frames in a
 * buffer; a window with enough right context is run, passed with the speaker cache and FIFO to the
 * state updater, consumed, and its predictions go to the timeline. Whole recordings use a separate
 * loader and rebuild the timeline at the end. Enrolment sends a clip through the streaming path
 * and keeps its effect on the model state. Models must be installed before any of this runs.
 * Methods ending in Locked rely on their caller for locking.
 */
#include "speech/diarization/SortformerDiarizer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>
#include <utility>

#include "platform/core/DomainError.hpp"
#include "speech/diarization/SortformerError.hpp"
#include "speech/diarization/SortformerFeatureLoader.hpp"
#include "speech/foundation/AudioConverter.hpp"
#include "speech/foundation/NumberText.hpp"

namespace vocastrand::diarization {

namespace {

// The model's speaker count replaces the caller's, because predictions are flat frames × speakers
// arrays and the timeline has to agree on the row width.
DiarizerTimelineConfig withSlots(DiarizerTimelineConfig config, std::int64_t slots) {
  config.numSpeakers = slots;
  return config;
}

std::string speakerLabel(const std::optional<std::string>& name) {
  return name ? "named '" + *name + "'" : "(no name)";
}

// Adds one chunk's update to the combined update of a call.
void combine(std::optional<DiarizerTimelineUpdate>& combined, DiarizerTimelineUpdate update) {
  if (!combined) {
    combined = std::move(update);
    return;
  }
  auto& into = *combined;
  // Finalized parts are appended, while tentative parts are replaced, since a newer chunk
  // supersedes the earlier guess. Two chunks with 6 finalized and 7 tentative frames each combine
  // to 12 finalized and 7 tentative. The start frame stays that of the first chunk.
  into.finalizedSegments.insert(into.finalizedSegments.end(), std::make_move_iterator(update.finalizedSegments.begin()),
                                std::make_move_iterator(update.finalizedSegments.end()));
  into.tentativeSegments = std::move(update.tentativeSegments);
  auto& chunk = into.chunkResult;
  chunk.finalizedPredictions.insert(chunk.finalizedPredictions.end(), update.chunkResult.finalizedPredictions.begin(),
                                    update.chunkResult.finalizedPredictions.end());
  chunk.finalizedFrameCount += update.chunkResult.finalizedFrameCount;
  chunk.tentativePredictions = std::move(update.chunkResult.tentativePredictions);
  chunk.tentativeFrameCount = update.chunkResult.tentativeFrameCount;
}

}  // namespace

// The later initialisers read config_, and members are built in declaration order, so config_ has
// to stay declared ahead of them in the class.
SortformerDiarizer::SortformerDiarizer(SortformerConfig config, DiarizerTimelineConfig timelineConfig)
    : config_(std::move(config)),
      logger_("SortformerDiarizerPipeline"),
      timeline_(std::make_shared<DiarizerTimeline>(withSlots(std::move(timelineConfig), config_.numSpeakers))),
      state_(config_),
      stream_(config_),
      stateUpdater_(config_) {
  resetMelStreamLocked();
}

SortformerDiarizer::~SortformerDiarizer() = default;

// ---- Models -----------------------------------------------------------------------------------

void SortformerDiarizer::initialize(const std::filesystem::path& mainModelPath,
                                    std::optional<platform::ml::MLComputeUnits> computeUnits) {
  logger_.info("Initializing Sortformer diarizer (combined pipeline mode)");
  // Loading and checking happen outside the lock, so other callers are not held up, and a load
  // that throws leaves the installed models and the stream as they were.
  SortformerModels models = SortformerModels::load(config_, mainModelPath, computeUnits);
  validateConfigMatch(models);
  // Read now because models is moved from below.
  const double duration = models.compilationDuration;
  {
    std::lock_guard guard(lock_);
    installLocked(std::move(models));
  }
  logger_.info("Sortformer initialized in " + fixedDecimals(duration, 2) + "s");
}

void SortformerDiarizer::initialize(SortformerModels models) {
  validateConfigMatch(models);
  std::lock_guard guard(lock_);
  installLocked(std::move(models));
  logger_.info("Sortformer initialized with pre-loaded models");
}

// New models start from an empty cache and FIFO and a timeline reset without its speakers, so
// enrolment and buffered audio belong after initialization.
void SortformerDiarizer::installLocked(SortformerModels models) {
  models_ = std::move(models);
  state_ = SortformerStreamingState(config_);
  resetBuffersLocked(false);
}

// A mismatch is logged and the models are still installed; models without an embedded
// configuration skip the comparison. The chunk and both contexts are compared one by one, so an
// equal total window with a different split is reported here.
void SortformerDiarizer::validateConfigMatch(const SortformerModels& models) const {
  const auto embedded = models.embeddedConfig();
  if (!embedded) return;
  const SortformerModels::EmbeddedConfig mine{config_.chunkLen, config_.chunkLeftContext, config_.chunkRightContext,
                                              config_.fifoLen, config_.spkcacheLen};
  if (mine == *embedded) return;
  auto describe = [](const SortformerModels::EmbeddedConfig& c) {
    return "chunkLen=" + std::to_string(c.chunkLen) + ", leftCtx=" + std::to_string(c.chunkLeftContext) +
           ", rightCtx=" + std::to_string(c.chunkRightContext) + ", fifoLen=" + std::to_string(c.fifoLen) +
           ", spkcacheLen=" + std::to_string(c.spkcacheLen);
  };
  logger_.error(
      "Sortformer config mismatch — diarizer config does not match the loaded model. This produces incorrect and "
      "much slower diarization (issue #726). diarizer(" +
      describe(mine) + ") vs model(" + describe(*embedded) +
      "). Construct SortformerDiarizer with the SortformerConfig matching the model variant.");
}

// ---- Properties -------------------------------------------------------------------------------

SortformerStreamingState SortformerDiarizer::state() const {
  std::lock_guard guard(lock_);
  return state_;
}
bool SortformerDiarizer::isAvailable() const {
  std::lock_guard guard(lock_);
  return models_.has_value();
}
std::int64_t SortformerDiarizer::numFramesProcessed() const {
  std::lock_guard guard(lock_);
  return stream_.numFramesProcessed;
}
std::optional<double> SortformerDiarizer::modelFrameHz() const {
  // With the default configuration a frame lasts 8 × 160 / 16000 = 0.08 s, which gives about 12.5
  // frames a second.
  return 1.0 / static_cast<double>(config_.frameDurationSeconds());
}
std::shared_ptr<DiarizerTimeline> SortformerDiarizer::timeline() const {
  std::lock_guard guard(lock_);
  // The lock covers just the fetch of the pointer. The caller shares the live timeline, not a
  // copy.
  return timeline_;
}

// ---- Stream buffers and the incremental mel ---------------------------------------------------

void SortformerDiarizer::resetMelStreamLocked() {
  // The buffer, the position in it and the mel stream are reset together because startFeat is an
  // index into the buffer. The chunk index, frame count and finalized flag are left to the caller.
  stream_.featureBuffer.clear();
  stream_.startFeat = 0;
  stream_.mel.reset();
}

void SortformerDiarizer::resetBuffersLocked(bool keepingSpeakers) {
  resetMelStreamLocked();
  stream_.chunkIndex = 0;
  stream_.numFramesProcessed = 0;
  stream_.finalized = false;
  timeline_->reset(keepingSpeakers);
  // Reserves room for two cores and both contexts. The defaults give (2 × 6 + 1 + 7) × 8 = 160
  // frames of 128 bands, or 20480 floats; the buffer can still grow past that.
  stream_.featureBuffer.reserve(static_cast<std::size_t>((2 * config_.chunkLen + config_.chunkLeftContext +
                                                          config_.chunkRightContext) *
                                                         config_.subsamplingFactor * config_.melFeatures));
}

std::vector<float> SortformerDiarizer::normalizeSamples(std::span<const float> samples,
                                                        std::optional<double> sourceSampleRate) const {
  // Without a source rate the samples are taken to be at the configured rate already.
  if (!sourceSampleRate || *sourceSampleRate == static_cast<double>(config_.sampleRate)) {
    return {samples.begin(), samples.end()};
  }
  if (samples.empty()) return {};
  return AudioConverter(static_cast<double>(config_.sampleRate)).resample(samples, *sourceSampleRate);
}

bool SortformerDiarizer::refuseAudioAfterFinalizeLocked(std::span<const float> samples) const {
  // Once the mel stream is exhausted, real samples throw, while an empty span returns true to tell
  // the caller to stop without doing anything.
  if (!stream_.mel.isExhausted()) return false;
  if (!samples.empty()) throw SortformerError::invalidState(std::string(audioAfterFinalizeSessionText));
  return true;
}

std::optional<SortformerDiarizer::PendingChunk> SortformerDiarizer::peekChunkLocked() const {
  const std::int64_t bands = config_.melFeatures;
  const std::int64_t available = static_cast<std::int64_t>(stream_.featureBuffer.size()) / bands;
  // With the defaults a core is 6 × 8 = 48 mel frames and the right context 56, so the first chunk
  // waits for 104 frames. When there is a right context, a core cut short by the available frames
  // fails the next test, so it waits for more audio.
  const std::int64_t end = std::min(available, stream_.startFeat + config_.chunkLen * config_.subsamplingFactor);
  const std::int64_t right = config_.chunkRightContext * config_.subsamplingFactor;
  if (stream_.startFeat >= end || available < end + right) return std::nullopt;
  // At the start of a stream there are no earlier frames, so the first window has no left context.
  // With the defaults it holds 104 frames and later ones 112.
  const std::int64_t leftFrames = std::min(stream_.startFeat, config_.chunkLeftContext * config_.subsamplingFactor);
  const std::int64_t first = stream_.startFeat - leftFrames;
  PendingChunk chunk;
  // The frames are copied and the buffer is left alone; commitChunkLocked does the removal, so
  // peeking twice gives the same chunk.
  chunk.features.assign(stream_.featureBuffer.begin() + first * bands, stream_.featureBuffer.begin() + (end + right) * bands);
  chunk.frames = end + right - first;
  chunk.coreEnd = end;
  return chunk;
}

void SortformerDiarizer::commitChunkLocked(std::int64_t coreEnd) {
  stream_.startFeat = coreEnd;
  // Frames that the next chunk needs as left context stay in the buffer. With the defaults, a core
  // ending at 48 drops 40 frames and startFeat moves from 48 to 8, which is the same frame after
  // the erase.
  const std::int64_t drop = coreEnd - config_.chunkLeftContext * config_.subsamplingFactor;
  if (drop >= 1) {
    stream_.featureBuffer.erase(stream_.featureBuffer.begin(),
                                stream_.featureBuffer.begin() + drop * config_.melFeatures);
    stream_.startFeat -= drop;
  }
}

// ---- Chunks -----------------------------------------------------------------------------------

std::optional<DiarizerChunkResult> SortformerDiarizer::runNextChunkLocked(std::stop_token stop) {
  if (!models_) throw SortformerError::notInitialized();
  auto pending = peekChunkLocked();
  if (!pending) return std::nullopt;
  // Cancellation is checked before the model runs, so the pending chunk is still in the buffer for
  // a later call.
  platform::throwIfCancelled(stop.stop_requested());
  const auto output = models_->runMainModel(pending->features, pending->frames, state_.spkcache, state_.spkcacheLength,
                                            state_.fifo, state_.fifoLength, config_);
  // Cuts the embeddings to the chunk's reported length: 14 frames of 512 values keep 7168. The max
  // stops a negative length from turning into a huge unsigned size, and the min stops a read past
  // what the model returned.
  const auto keep = std::min<std::size_t>(output.chunkEmbeddings.size(),
                                          static_cast<std::size_t>(std::max<std::int64_t>(output.chunkLength, 0) *
                                                                   config_.preEncoderDims));
  const std::vector<float> embeddings(output.chunkEmbeddings.begin(),
                                      output.chunkEmbeddings.begin() + static_cast<std::ptrdiff_t>(keep));
  // Matches peekChunkLocked, which gives the first chunk of a stream no left context. The two have
  // to agree, or the updater would be told to expect context frames that are not there.
  const std::int64_t left = stream_.chunkIndex > 0 ? config_.chunkLeftContext : 0;
  auto update = stateUpdater_.streamingUpdate(state_, embeddings, output.predictions, left, config_.chunkRightContext);
  // The chunk is consumed only once it has run, so a failed chunk runs again on the next call.
  commitChunkLocked(pending->coreEnd);
  stream_.chunkIndex += 1;
  DiarizerChunkResult chunk;
  // The frame count is read here but not advanced; processLocked and enrollLocked add the
  // finalized frames themselves after each chunk.
  chunk.startFrame = stream_.numFramesProcessed;
  chunk.finalizedFrameCount = update.confirmedFrameCount();
  chunk.tentativeFrameCount = update.tentativeFrameCount();
  chunk.finalizedPredictions = std::move(update.confirmed);
  chunk.tentativePredictions = std::move(update.tentative);
  return chunk;
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::processLocked(std::stop_token stop) {
  if (!models_) throw SortformerError::notInitialized();
  std::optional<DiarizerTimelineUpdate> combined;
  while (auto chunk = runNextChunkLocked(stop)) {
    // A chunk without finalized predictions has still been consumed and has updated the model
    // state, but it adds nothing to the timeline or the combined update.
    if (chunk->finalizedPredictions.empty()) continue;
    stream_.numFramesProcessed += chunk->finalizedFrameCount;
    combine(combined, timeline_->addChunk(*chunk));
  }
  return combined;
}

// ---- Streaming --------------------------------------------------------------------------------

void SortformerDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
  std::lock_guard guard(lock_);
  if (refuseAudioAfterFinalizeLocked(samples)) return;
  stream_.mel.append(normalizeSamples(samples, sourceSampleRate), stream_.featureBuffer);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process(std::stop_token stop) {
  std::lock_guard guard(lock_);
  return processLocked(stop);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate,
                                                                  std::stop_token stop) {
  std::lock_guard guard(lock_);
  if (refuseAudioAfterFinalizeLocked(samples)) return std::nullopt;
  // Appending and processing share one lock, so another thread's samples cannot slip in between.
  // If processing throws, these samples are already buffered, so a retry should use the overload
  // without samples.
  stream_.mel.append(normalizeSamples(samples, sourceSampleRate), stream_.featureBuffer);
  return processLocked(stop);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::finalizeSession(std::stop_token stop) {
  std::lock_guard guard(lock_);
  if (!models_) throw SortformerError::notInitialized();
  // A repeated call after success returns nothing. The flag is set at the very end, so a call that
  // threw midway is not blocked from being made again.
  if (stream_.finalized) return std::nullopt;
  stream_.mel.flush(stream_.featureBuffer);
  std::optional<DiarizerTimelineUpdate> combined = processLocked(stop);
  // The last chunk's tentative frames (or the timeline's, when nothing ran) become final.
  std::vector<float> tail = timeline_->tentativePredictions();
  // The tail is a flat frames × speakers array, so 28 values for 4 speakers are 7 frames.
  stream_.numFramesProcessed += static_cast<std::int64_t>(tail.size()) / config_.numSpeakers;
  if (!tail.empty()) {
    auto last = timeline_->addPredictions(std::move(tail), {});
    if (combined) {
      combine(combined, std::move(last));
      // Nothing remains tentative once the tail has been added, so the combined result reports
      // zero such frames.
      combined->chunkResult.tentativeFrameCount = 0;
    } else {
      combined = std::move(last);
    }
  }
  timeline_->finalize();
  stream_.finalized = true;
  return combined;
}

void SortformerDiarizer::reset() {
  std::lock_guard guard(lock_);
  // The models stay installed, but the cache, the FIFO and the timeline's speakers go, so speakers
  // have to be enrolled again.
  state_ = SortformerStreamingState(config_);
  resetBuffersLocked(false);
  logger_.debug("Sortformer state reset");
}

void SortformerDiarizer::cleanup() {
  std::lock_guard guard(lock_);
  // From here isAvailable() is false and processing throws notInitialized until models are
  // installed again; this drops the diarizer's models, state and stream together.
  models_.reset();
  state_.cleanup();
  resetBuffersLocked(false);
  logger_.info("Sortformer resources cleaned up");
}

// ---- Whole recordings -------------------------------------------------------------------------

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(std::span<const float> samples,
                                                                      std::optional<double> sourceSampleRate,
                                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                                      bool finalizeOnCompletion,
                                                                      const DiarizerProgressCallback& progressCallback,
                                                                      std::stop_token stop) {
  // Resampling is done before taking the lock, so converting a long recording does not hold up
  // other callers.
  const std::vector<float> audio = normalizeSamples(samples, sourceSampleRate);
  std::lock_guard guard(lock_);
  return processCompleteLocked(audio, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback, stop);
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(const std::filesystem::path& audioFile,
                                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                                      bool finalizeOnCompletion,
                                                                      const DiarizerProgressCallback& progressCallback,
                                                                      std::stop_token stop) {
  const std::vector<float> audio =
      AudioConverter(static_cast<double>(config_.sampleRate)).resampleAudioFile(audioFile, stop);
  std::lock_guard guard(lock_);
  return processCompleteLocked(audio, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback, stop);
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processCompleteLocked(
    std::span<const float> samples, std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
    const DiarizerProgressCallback& progressCallback, std::stop_token stop) {
  if (!models_) throw SortformerError::notInitialized();
  // Without an explicit choice, speakers are kept when nothing has been streamed since the last
  // reset. Enrolment resets the mel stream and the chunk index, so a recording processed straight
  // after it keeps the enrolled speakers, while one that follows an earlier recording with chunks
  // does not.
  const bool keep = keepingEnrolledSpeakers ? *keepingEnrolledSpeakers
                                            : stream_.mel.realSamplesReceived() == 0 && stream_.chunkIndex == 0;
  if (!keep) state_ = SortformerStreamingState(config_);
  // This clears the chunk index and the mel stream, so it must come after the decision above,
  // which reads both.
  resetBuffersLocked(keep);

  SortformerFeatureLoader loader(config_, samples);
  std::vector<float> confirmed;
  std::vector<float> tentative;
  const auto total = static_cast<std::int64_t>(samples.size());
  const std::int64_t sub = config_.subsamplingFactor;
  while (auto chunk = loader.next()) {
    platform::throwIfCancelled(stop.stop_requested());
    const auto output = models_->runMainModel(chunk->chunkFeatures, chunk->chunkLength, state_.spkcache,
                                              state_.spkcacheLength, state_.fifo, state_.fifoLength, config_);
    const auto keepValues = std::min<std::size_t>(
        output.chunkEmbeddings.size(),
        static_cast<std::size_t>(std::max<std::int64_t>(output.chunkLength, 0) * config_.preEncoderDims));
    const std::vector<float> embeddings(output.chunkEmbeddings.begin(),
                                        output.chunkEmbeddings.begin() + static_cast<std::ptrdiff_t>(keepValues));
    // The offsets are in mel frames and are converted to encoder frames. With a factor of 8 the
    // left one rounds to the nearest (8 gives 1, 3 gives 0) and the right one rounds up (56 gives
    // 7, 50 also gives 7).
    const std::int64_t left = (chunk->leftOffset + sub / 2) / sub;
    const std::int64_t right = (chunk->rightOffset + sub - 1) / sub;
    auto update = stateUpdater_.streamingUpdate(state_, embeddings, output.predictions, left, right);
    confirmed.insert(confirmed.end(), update.confirmed.begin(), update.confirmed.end());
    // Each chunk's tentative frames replace those of the one before, so just the last chunk's are
    // left to follow the confirmed ones.
    tentative = std::move(update.tentative);
    stream_.chunkIndex += 1;
    if (progressCallback) {
      // Progress is counted in samples at the configured rate: each default core covers 6 × 8 ×
      // 160 = 7680, so chunk 3 reports 23040. It is capped at the total because the last core may
      // reach past the end. The callback runs with the lock held.
      const std::int64_t done =
          std::min(total, stream_.chunkIndex * config_.chunkLen * sub * config_.melStride);
      progressCallback(done, total, stream_.chunkIndex);
    }
  }
  const auto values = static_cast<std::int64_t>(confirmed.size() + tentative.size());
  // Unlike in streaming, this count includes the tentative frames.
  stream_.numFramesProcessed = values / config_.numSpeakers;
  if (config_.debugMode) {
    std::printf("[DEBUG] Phase 2 complete: diarizerChunks=%lld, totalProbs=%lld, totalFrames=%lld\n",
                static_cast<long long>(stream_.chunkIndex), static_cast<long long>(values),
                static_cast<long long>(stream_.numFramesProcessed));
    std::fflush(stdout);
  }
  // The timeline gets all predictions in one step after the loop. Passing keep here keeps its
  // speakers in line with the decision made for the model state.
  timeline_->rebuild(std::move(confirmed), std::move(tentative), keep, finalizeOnCompletion);
  return timeline_;
}

// ---- Enrolment --------------------------------------------------------------------------------

std::shared_ptr<DiarizerSpeaker> SortformerDiarizer::enrollSpeaker(std::span<const float> samples,
                                                                   std::optional<double> sourceSampleRate,
                                                                   std::optional<std::string> name,
                                                                   bool overwritingAssignedSpeakerName,
                                                                   std::stop_token stop) {
  // Empty input returns null before the model check, so it does not throw even when no models are
  // installed.
  if (samples.empty()) {
    logger_.warning("Failed to enroll speaker " + speakerLabel(name) + " because no speech detected");
    return nullptr;
  }
  const std::vector<float> audio = normalizeSamples(samples, sourceSampleRate);
  std::lock_guard guard(lock_);
  return enrollLocked(audio, name, overwritingAssignedSpeakerName, stop);
}

std::shared_ptr<DiarizerSpeaker> SortformerDiarizer::enrollLocked(std::span<const float> samples,
                                                                  const std::optional<std::string>& name,
                                                                  bool overwritingAssignedSpeakerName,
                                                                  std::stop_token stop) {
  if (!models_) throw SortformerError::notInitialized();
  const std::string label = speakerLabel(name);
  if (timeline_->hasSegments()) {
    logger_.warning("Trying to enroll a speaker while timeline has segments; timeline will be reset");
  }
  // Taken before anything changes, so that a failure puts everything back.
  const SortformerStreamingState savedState = state_;
  const Stream savedStream = stream_;
  const DiarizerTimeline::Snapshot savedTimeline = timeline_->takeSnapshot();

  std::shared_ptr<DiarizerSpeaker> result;
  try {
    timeline_->reset(true);
    // Records the slots in use before the clip runs, so that the later reset can drop speakers in
    // any other slot except a successful winner's.
    std::set<std::int64_t> keep;
    for (const auto& [slot, speaker] : timeline_->speakers()) keep.insert(slot);
    auto keepEnrolled = [&keep](const DiarizerSpeaker& speaker) { return keep.contains(speaker.index()); };

    // The mel stream starts afresh but state_ is left alone, so the clip runs on top of the cache
    // and FIFO of earlier enrolments.
    resetMelStreamLocked();
    stream_.chunkIndex = 0;
    // Every frame at once: the whole clip, then the tail.
    stream_.mel.append(samples, stream_.featureBuffer);
    stream_.mel.flush(stream_.featureBuffer);

    std::map<std::int64_t, std::int64_t> speech;
    std::optional<DiarizerTimelineUpdate> last;
    while (auto chunk = runNextChunkLocked(stop)) {
      // Unlike processLocked, this passes a chunk on even when it has no finalized predictions, so
      // last is empty exactly when no chunk ran.
      stream_.numFramesProcessed += chunk->finalizedFrameCount;
      last = timeline_->addChunk(*chunk);
      for (const auto& segment : last->finalizedSegments) speech[segment.speakerIndex] += segment.length();
    }
    bool conflict = false;
    if (!last) {
      // With the defaults this is 0.08 s × (6 + 7) = 1.04 seconds, the core plus the right context
      // that the first chunk waits for.
      const float minimum = static_cast<float>(config_.subsamplingFactor) * static_cast<float>(config_.melStride) /
                            static_cast<float>(config_.sampleRate) *
                            static_cast<float>(config_.chunkLen + config_.chunkRightContext);
      logger_.warning("Failed to enroll speaker " + label + ": not enough audio was provided. " +
                      "Please provide at least " + fixedDecimals(minimum, 2) + " seconds of speech.");
    } else {
      // Just the last chunk's tentative segments are added. Earlier ones were superseded by later
      // chunks, and counting them would count the same speech twice.
      for (const auto& segment : last->tentativeSegments) speech[segment.speakerIndex] += segment.length();
      std::optional<std::int64_t> winner;
      for (const auto& [slot, frames] : speech) {
        // The map is ordered by slot and the comparison is strict, so the lowest slot wins a tie:
        // 30 frames each for slots 0 and 2 choose 0.
        if (!winner || frames > speech[*winner]) winner = slot;
      }
      if (!winner || speech[*winner] < 1) {
        logger_.warning("Failed to enroll speaker " + label + " because no speech detected");
      } else {
        const auto speakers = timeline_->speakers();
        const auto holder = speakers.find(*winner);
        const auto oldName = holder != speakers.end() ? holder->second->name() : std::nullopt;
        // The check is on the name, so a speaker already in this slot without one is updated with
        // no warning. On a refusal the result stays null.
        if (oldName && !overwritingAssignedSpeakerName) {
          logger_.warning("Failed to enroll speaker " + label + ": diarizer matched existing speaker '" + *oldName +
                          "' at index " + std::to_string(*winner) + " and overwritingAssignedSpeakerName=false");
          timeline_->resetKeepingSpeakersWhere(keepEnrolled);
          conflict = true;
        } else {
          if (oldName) {
            logger_.warning("Newly-enrolled speaker " + label + " will overwrite the old one named " + *oldName +
                            " at index " + std::to_string(*winner));
          }
          // The slot joins the kept set just when a speaker came back; otherwise the reset below
          // would remove it as a leftover of the clip.
          result = timeline_->upsertSpeaker(name, *winner);
          if (result) keep.insert(*winner);
        }
      }
      if (!conflict) {
        // The timeline is cleared apart from the kept speakers, while state_ still carries the
        // clip in its cache and FIFO, so the next audio is processed with that voice as context.
        timeline_->resetKeepingSpeakersWhere(keepEnrolled);
        const float seconds = static_cast<float>(samples.size()) / static_cast<float>(config_.sampleRate);
        logger_.info("Enrolled speaker " + label + " with " + std::to_string(samples.size()) + " samples (" +
                     fixedDecimals(seconds, 1) + "s), spkcache=" + std::to_string(state_.spkcacheLength) +
                     ", fifo=" + std::to_string(state_.fifoLength));
      }
    }
  } catch (...) {
    // A failed enrolment leaves no trace of its audio.
    state_ = savedState;
    // The timeline is rolled back in place, not replaced, because callers may hold the shared
    // pointer from timeline().
    stream_ = savedStream;
    timeline_->rollback(savedTimeline, false);
    throw;
  }
  // The clip's mel frames must not run into the next audio. A chunk index of 0 also makes the next
  // chunk start without left context and lets processComplete keep the speakers by default.
  resetMelStreamLocked();
  stream_.chunkIndex = 0;
  stream_.numFramesProcessed = 0;
  return result;
}

}  // namespace vocastrand::diarization
