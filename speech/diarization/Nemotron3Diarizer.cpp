/*
 * Turns mel features into speaker probabilities one window at a time, where a window has a core
 * that yields rows and context frames on both sides. Streaming and offline runs share state_: both
 * go through runWindow, which calls the model with the current state and then lets the updater
 * advance it, so windows must run in time order. Offline runs slice the windows themselves, while
 * streaming takes them from frontend_. processComplete and runChunks copy the state first and put
 * it back if a window throws.
 */
#include "speech/diarization/Nemotron3Diarizer.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "speech/diarization/Nemotron3Error.hpp"
#include "speech/foundation/AudioMelSpectrogram.hpp"

namespace vocastrand::diarization {

namespace {
using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }
}  // namespace

// Members are initialised in the order the class declares them, so updater_, state_ and frontend_
// read config_ and models_ after the arguments were moved into them. Declaring those two later
// would hand the others unset members.
Nemotron3Diarizer::Nemotron3Diarizer(Nemotron3Config config, Nemotron3Models models)
    : config_(std::move(config)),
      models_(std::move(models)),
      updater_(config_, models_.silenceEmbedding),
      state_(config_),
      frontend_(config_) {}

void Nemotron3Diarizer::reset() {
  state_ = Nemotron3StreamingState(config_);
  frontend_.reset();
  streamFinished_ = false;
  streamedFrameCount_ = 0;
}

Nemotron3Diarizer::ModelResult Nemotron3Diarizer::runWindow(const std::vector<float>& features, std::int64_t length,
                                                            std::int64_t leftOffsetMel, std::int64_t rightOffsetMel) {
  const std::int64_t sub = config_.subsamplingFactor();
  ModelResult result;
  auto t = Clock::now();
  result.output = config_.splitGraph ? models_.runSplit(features, length, state_, config_)
                                     : models_.run(features, length, state_, config_);
  result.modelSeconds = secondsSince(t);
  t = Clock::now();
  // The left context is rounded to the nearest encoder frame and the right one up. With a
  // subsampling factor of 8, a left offset of 12 mel frames gives (12 + 4) / 8 = 2 and a right
  // offset of 9 gives (9 + 7) / 8 = 2.
  const std::int64_t lc = (leftOffsetMel + sub / 2) / sub;
  const std::int64_t rc = (rightOffsetMel + sub - 1) / sub;
  result.chunk = updater_.update(state_, result.output.chunkEmbeddings, result.output.chunkLength,
                                 result.output.predictions, result.output.highResPredictions, lc, rc);
  result.updateSeconds = secondsSince(t);
  return result;
}

// Advances state_ but neither frontend_ nor streamedFrameCount_, so windows run here are not
// counted as streamed rows.
Nemotron3ChunkResult Nemotron3Diarizer::step(const std::vector<float>& chunkFeatures, std::int64_t chunkMelLength,
                                             std::int64_t leftOffsetMel, std::int64_t rightOffsetMel) {
  return runWindow(chunkFeatures, chunkMelLength, leftOffsetMel, rightOffsetMel).chunk;
}

void Nemotron3Diarizer::appendAudio(std::span<const float> samples) {
  if (streamFinished_) {
    throw Nemotron3Error::invalidState("appendAudio after finishStream; call reset() to start a new stream");
  }
  frontend_.append(samples);
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::runChunks(bool final) {
  // Restored on failure: the chunks run before it are not returned, so neither may they count.
  const Nemotron3StreamingState savedState = state_;
  const Nemotron3StreamingFrontend savedFrontend = frontend_;
  const std::int64_t savedCount = streamedFrameCount_;
  std::vector<Nemotron3ChunkResult> results;
  try {
    while (auto window = frontend_.nextChunk(final)) {
      auto chunk = runWindow(window->features, window->length, window->leftOffset, window->rightOffset).chunk;
      // On the final pass a chunk may hold more rows than there are mel frames left. With 800
      // frames computed and 795 rows already returned, 5 are owed, so a chunk of 8 rows loses its
      // last 3. Rows are stored frame by frame, so cutting the tail is enough.
      const std::int64_t owed = frontend_.melFramesComputed() - streamedFrameCount_;
      if (final && owed < chunk.frameCount) {
        chunk.frameCount = std::max<std::int64_t>(owed, 0);
        chunk.probabilities.resize(static_cast<std::size_t>(chunk.frameCount * chunk.numSpeakers));
      }
      streamedFrameCount_ += chunk.frameCount;
      results.push_back(std::move(chunk));
    }
  } catch (...) {
    state_ = savedState;
    frontend_ = savedFrontend;
    streamedFrameCount_ = savedCount;
    throw;
  }
  return results;
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::processBufferedAudio() { return runChunks(false); }

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::finishStream() {
  if (streamFinished_) return {};
  auto results = runChunks(true);
  // The flag is set only once the chunks have succeeded; if runChunks throws, the stream stays
  // open and the call can be repeated.
  streamFinished_ = true;
  return results;
}

Nemotron3Diarizer::Probabilities Nemotron3Diarizer::processComplete(std::span<const float> samples,
                                                                     const std::optional<std::vector<bool>>& speechMask) {
  // A failed run leaves a stream in progress as it was.
  const Nemotron3StreamingState savedState = state_;
  const Nemotron3StreamingFrontend savedFrontend = frontend_;
  const std::int64_t savedCount = streamedFrameCount_;
  const bool savedFinished = streamFinished_;
  try {
    return runComplete(samples, speechMask);
  } catch (...) {
    state_ = savedState;
    frontend_ = savedFrontend;
    streamedFrameCount_ = savedCount;
    streamFinished_ = savedFinished;
    throw;
  }
}

Nemotron3Diarizer::Probabilities Nemotron3Diarizer::runComplete(std::span<const float> samples,
                                                                 const std::optional<std::vector<bool>>& speechMask) {
  reset();
  PipelineProfile profile;
  const auto totalStart = Clock::now();
  auto t = Clock::now();
  AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 0.97F, 1, AudioMelSpectrogram::defaultLogFloor,
                          AudioMelSpectrogram::LogFloorMode::additive, false);
  const auto features = mel.computeFlatTransposed(samples, 0.0F, AudioMelSpectrogram::PaddingMode::center);
  const std::int64_t melLength = samples.empty() ? 0 : features.melLength;
  const std::int64_t numFrames = samples.empty() ? 0 : features.numFrames;
  profile.melSeconds = secondsSince(t);

  const std::int64_t s = config_.numSpeakers();
  const std::int64_t sub = config_.subsamplingFactor();
  const std::int64_t bands = config_.melFeatures();
  const std::int64_t lcMel = sub * config_.chunkLeftContext;
  const std::int64_t coreMel = sub * config_.chunkLen;
  const std::int64_t rcMel = sub * config_.chunkRightContext;
  const std::int64_t capacity = config_.chunkMelFrames();
  std::vector<float> output;
  output.reserve(static_cast<std::size_t>(melLength * s));
  std::vector<float> window(static_cast<std::size_t>(capacity * bands));
  for (std::int64_t start = 0; start < melLength;) {
    t = Clock::now();
    // The context shrinks at both ends of the recording. With 8 left, 40 core and 16 right mel
    // frames over a total of 100, the windows copy frames 0 to 55, 32 to 95 and 72 to 99, while
    // their cores cover 0 to 39, 40 to 79 and 80 to 99 without gap or overlap.
    const std::int64_t leftOffset = std::min(start, lcMel);
    const std::int64_t coreEnd = std::min(melLength, start + coreMel);
    const std::int64_t rightOffset = std::min(melLength - coreEnd, rcMel);
    const std::int64_t from = start - leftOffset;
    const std::int64_t frames = coreEnd + rightOffset - from;
    // The buffer is reused, so a shorter last window would otherwise carry frames of the one
    // before it.
    std::fill(window.begin(), window.end(), 0.0F);
    std::copy_n(features.mel.begin() + from * bands, frames * bands, window.begin());
    const std::int64_t length = std::max<std::int64_t>(std::min(frames, numFrames - start + leftOffset), 0);
    profile.chunkSliceSeconds += secondsSince(t);

    bool speech = true;
    if (speechMask) {
      const auto& mask = *speechMask;
      // Only core frames are looked at. Frames past the end of a short mask count as silent, so a
      // mask that is present but empty skips every chunk.
      const auto maskEnd = std::min<std::int64_t>(static_cast<std::int64_t>(mask.size()), coreEnd);
      speech = false;
      for (std::int64_t i = start; i < maskEnd; ++i) speech = speech || mask[static_cast<std::size_t>(i)];
    }
    if (!speech) {
      const std::int64_t lc = (leftOffset + sub / 2) / sub;
      const std::int64_t rc = (rightOffset + sub - 1) / sub;
      const std::int64_t encLen = (length + sub - 1) / sub;
      // Rows carry no timestamps, so a skipped chunk must still add its rows or later ones would
      // shift. With a factor of 8, length 100, left 8 and right 16, lc is 1, rc is 2 and encLen is
      // 13, which gives 12 core frames unless the window's capacity less 3 is smaller.
      const std::int64_t core = std::min(std::max<std::int64_t>(encLen - lc, 0), config_.chunkEncFrames() - lc - rc);
      output.insert(output.end(), static_cast<std::size_t>(core * config_.upsampleFactor() * s), 0.0F);
      ++profile.skippedChunks;
    } else {
      const auto run = runWindow(window, length, leftOffset, rightOffset);
      const auto& chunk = run.chunk;
      profile.inferenceSeconds += run.modelSeconds;
      profile.inputPrepSeconds += run.output.inputPrepSeconds;
      profile.predictSeconds += run.output.predictSeconds;
      profile.readbackSeconds += run.output.readbackSeconds;
      profile.stateUpdateSeconds += run.updateSeconds;
      t = Clock::now();
      output.insert(output.end(), chunk.probabilities.begin(), chunk.probabilities.end());
      profile.outputAppendSeconds += secondsSince(t);
      ++profile.chunkCount;
    }
    start = coreEnd;
  }
  Probabilities result;
  // The last encoder frame can reach past the end of the audio, so surplus rows are cut to
  // numFrames.
  result.frameCount = std::min(static_cast<std::int64_t>(output.size()) / s, numFrames);
  output.resize(static_cast<std::size_t>(result.frameCount * s));
  result.probabilities = std::move(output);
  profile.totalSeconds = secondsSince(totalStart);
  lastProfile_ = profile;
  return result;
}

std::vector<Nemotron3Segment> Nemotron3Diarizer::segments(const std::vector<float>& probabilities,
                                                          std::int64_t frameCount, std::int64_t numSpeakers,
                                                          float threshold, float frameSeconds,
                                                          float minDurationSeconds) {
  std::vector<Nemotron3Segment> found;
  for (std::int64_t speaker = 0; speaker < numSpeakers; ++speaker) {
    std::optional<std::int64_t> runStart;
    // The loop goes one step past the last frame, where active is false, so that a run still open
    // at the end gets closed. At 0.01 s per frame, a run over frames 5 to 12 closes at t = 13 and
    // gives a segment from 0.05 to 0.13 s.
    for (std::int64_t t = 0; t <= frameCount; ++t) {
      const bool active =
          t < frameCount && probabilities[static_cast<std::size_t>(t * numSpeakers + speaker)] > threshold;
      if (active && !runStart) runStart = t;
      if (!active && runStart) {
        if (minDurationSeconds <= frameSeconds * static_cast<float>(t - *runStart)) {
          found.push_back({speaker, frameSeconds * static_cast<float>(*runStart), frameSeconds * static_cast<float>(t)});
        }
        runStart.reset();
      }
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Nemotron3Segment& a, const Nemotron3Segment& b) { return a.startSeconds < b.startSeconds; });
  return found;
}

}  // namespace vocastrand::diarization
