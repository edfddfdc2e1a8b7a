/*
 * Runs the chunked diarization: a recording is cut into fixed windows, and each window passes
 * through segmentation, embedding, speaker assignment and the building of timed segments.
 * initialize() must come first, since the model-based calls throw without models. The speaker
 * database is the state that links chunks and calls, so chunks are processed in time order and ids
 * carry over. performCompleteDiarization() plans the chunks and joins their results, while
 * processChunk() does the work on one window and returns times already shifted to the recording.
 */
#include "speech/diarization/DiarizerManager.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "speech/diarization/DiarizerError.hpp"

namespace vocastrand::diarization {

using Clock = std::chrono::steady_clock;

namespace {

// steady_clock never runs backwards, so a stage time cannot come out negative when the system time
// is changed.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Frame activity per local speaker of batch 0 (overlapped frames included).
std::vector<float> activities(const FrameGrid& segments) {
  // Where the grid holds 0 or 1, each sum is a count of active frames, which is how it is later
  // compared with minActiveFramesCount and multiplied by frameStep.
  std::vector<float> sums(3, 0.0F);
  for (std::int64_t f = 0; f < segments.frames; ++f) {
    for (std::int64_t s = 0; s < 3; ++s) sums[static_cast<std::size_t>(s)] += segments.at(0, f, s);
  }
  return sums;
}

float norm(const std::vector<float>& values) {
  float sum = 0;
  for (float v : values) sum += v * v;
  return std::sqrt(sum);
}

}  // namespace

// Both speaker thresholds derive from one setting: the default 0.7 gives 0.84 and 0.56. They read
// the parameter because speakerManager is declared before config_ and so is constructed while
// config_ does not exist yet.
DiarizerManager::DiarizerManager(DiarizerConfig config)
    : speakerManager(config.clusteringThreshold * 1.2F, config.clusteringThreshold * 0.8F, config.minSpeechDuration,
                     config.minEmbeddingUpdateDuration),
      logger_("Diarizer"),
      config_(config) {}

// Null before initialize() and after cleanup().
platform::ml::MLModelPtr DiarizerManager::segmentationModel() const {
  return models_ ? models_->segmentationModel : nullptr;
}

void DiarizerManager::initialize(DiarizerModels models) {
  logger_.info("Initializing diarization system");
  // Must read the embedding model before models is moved from below. An extractor set by the
  // caller is replaced, while the speaker database is left as it was.
  embeddingExtractor = std::make_shared<EmbeddingExtractor>(models.embeddingModel);
  logger_.info("EmbeddingExtractor initialized with embedding model");
  models_ = std::move(models);
}

void DiarizerManager::cleanup() {
  // Enough to make later runs throw notInitialized, although the extractor still exists, because
  // they test models_ as well.
  models_.reset();
  logger_.info("Diarization resources cleaned up");
}

void DiarizerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers) {
  speakerManager.initializeKnownSpeakers(speakers, SpeakerInitializationMode::skip, true);
}

std::vector<float> DiarizerManager::extractSpeakerEmbedding(std::span<const float> audio) {
  if (!embeddingExtractor || !models_) throw DiarizerError::notInitialized();
  const auto& outputs = models_->segmentationModel->modelDescription().outputDescriptionsByName;
  const auto segments = outputs.find("segments");
  // The frame count is the second dimension of the "segments" output, so a missing constraint or a
  // shape with fewer than two dimensions cannot supply it.
  if (segments == outputs.end() || !segments->second.multiArrayConstraint ||
      segments->second.multiArrayConstraint->shape.size() < 2) {
    throw DiarizerError::processingFailed("Cannot determine segmentation frame count from model output shape");
  }
  const std::int64_t frames = segments->second.multiArrayConstraint->shape[1];
  const auto embeddings =
      embeddingExtractor->getEmbeddings(audio, maskRows(1, frames, std::vector<float>(static_cast<std::size_t>(frames), 1.0F)), 10.0F);
  if (embeddings.empty()) throw DiarizerError::embeddingExtractionFailed();
  return embeddings.front();
}

DiarizationResult DiarizerManager::performCompleteDiarization(std::span<const float> samples, std::int64_t sampleRate,
                                                              double atTime, const std::function<void(double)>& progress) {
  if (!models_) throw DiarizerError::notInitialized();
  // Rounding comes before the checks, so 9.6 and 10.4 seconds both count as 10 and pass.
  const auto duration = static_cast<std::int64_t>(std::round(config_.chunkDuration));
  const auto overlap = static_cast<std::int64_t>(std::round(config_.chunkOverlap));
  const std::int64_t chunkSize = duration * sampleRate;
  // The distance between chunk starts: a 2-second overlap gives 160000 - 32000 = 128000 samples.
  const std::int64_t step = chunkSize - overlap * sampleRate;
  if (sampleRate != modelSampleRate || chunkSize != modelWindow) {
    throw DiarizerError::processingFailed("The models hear 10-second chunks of 16 kHz audio; got " +
                                          std::to_string(duration) + "-second chunks at " + std::to_string(sampleRate) +
                                          " Hz");
  }
  // A step of 0 or less would keep the chunk loop below from ever reaching the end.
  if (overlap < 0 || step <= 0) {
    throw DiarizerError::processingFailed("Chunk overlap must lie from 0 up to less than the chunk duration; got " +
                                          std::to_string(overlap) + " seconds");
  }

  // One buffer serves every chunk, so the window is not allocated anew each time.
  std::vector<float> buffer(static_cast<std::size_t>(std::max<std::int64_t>(chunkSize, 1)), 0.0F);
  std::vector<TimedSpeakerSegment> allSegments;
  std::vector<ChunkEmbedding> allEmbeddings;
  ChunkTimings sums;
  const auto total = static_cast<std::int64_t>(samples.size());
  std::int64_t chunkIndex = 0;
  // Without overlap, 400000 samples give starts at 0, 160000 and 320000, the last chunk holding
  // 80000 samples. Empty input skips the loop and yields no segments.
  for (std::int64_t start = 0; start < total; start += step, ++chunkIndex) {
    const std::int64_t end = std::min(start + chunkSize, total);
    // With atTime 30, the chunk starting at sample 160000 gets offset 40 seconds.
    const double offset = atTime + static_cast<double>(start) / static_cast<double>(sampleRate);
    auto chunk = processChunk(samples.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)),
                              chunkIndex, offset, buffer, chunkSize);
    // Segments are sorted within their chunk only, so overlapping chunks can leave the joined list
    // out of time order.
    std::move(chunk.segments.begin(), chunk.segments.end(), std::back_inserter(allSegments));
    std::move(chunk.embeddings.begin(), chunk.embeddings.end(), std::back_inserter(allEmbeddings));
    sums.segmentation += chunk.timings.segmentation;
    sums.embedding += chunk.timings.embedding;
    sums.assignment += chunk.timings.assignment;
    // The clamp makes the last chunk report 1.0, which the call after the loop then repeats. total
    // is above 0 whenever the loop runs.
    if (progress) progress(static_cast<double>(std::min(start + step, total)) / static_cast<double>(total));
  }
  if (progress) progress(1.0);
  // Post-processing leaves the chunk segments as they are (neither merged nor de-duplicated).
  const auto postStart = Clock::now();
  const double postProcessing = secondsSince(postStart);

  DiarizationResult result;
  result.segments = std::move(allSegments);
  if (config_.exposeChunkEmbeddings) result.chunkEmbeddings = std::move(allEmbeddings);
  if (config_.debugMode) {
    std::map<std::string, std::vector<float>> database;
    // Copies the embeddings, so the result is a snapshot that later runs do not change.
    for (const auto& [id, speaker] : speakerManager.speakerDatabase) database[id] = speaker.currentEmbedding;
    result.speakerDatabase = std::move(database);
    // Audio loading is 0 because the samples arrive already in memory.
    result.timings = PipelineTimings(models_->compilationDuration, 0, sums.segmentation, sums.embedding,
                                     sums.assignment, postProcessing);
  }
  return result;
}

DiarizerManager::ChunkResult DiarizerManager::processChunk(std::span<const float> chunk, std::int64_t chunkIndex,
                                                           double offset, std::vector<float>& buffer,
                                                           std::int64_t chunkSize) {
  ChunkResult result;
  const auto chunkStart = Clock::now();
  if (static_cast<std::int64_t>(buffer.size()) != chunkSize) buffer.assign(static_cast<std::size_t>(chunkSize), 0.0F);
  // Clears the previous chunk's samples, so a short last chunk is followed by silence and not by
  // old audio.
  std::fill(buffer.begin(), buffer.end(), 0.0F);
  std::copy_n(chunk.begin(), std::min<std::size_t>(static_cast<std::size_t>(chunkSize), chunk.size()), buffer.begin());
  const std::span<const float> slice(buffer.data(), static_cast<std::size_t>(chunkSize));

  const FrameGrid segments = segmentationProcessor_.getSegments(slice, *models_->segmentationModel, modelWindow).segments;
  result.timings.segmentation = secondsSince(chunkStart);

  const auto embeddingStart = Clock::now();
  // The extractor is a public, replaceable member, so it can be null even while the models are
  // present.
  if (!embeddingExtractor) throw DiarizerError::notInitialized();
  const std::int64_t F = segments.frames;
  // One row of F frames per speaker: with F = 100, speaker 1 at frame 5 sits at index 105.
  std::vector<float> masks(static_cast<std::size_t>(3 * F), 0.0F);
  for (std::int64_t f = 0; f < F; ++f) {
    // Values 1, 1, 0 sum to 2 and leave the frame at 0 in all three masks; 0.9, 0.6, 0 sum to 1.5
    // and are kept for both speakers.
    const float frameSum = segments.at(0, f, 0) + segments.at(0, f, 1) + segments.at(0, f, 2);
    if (frameSum >= 2.0F) continue;  // overlapped frames belong to nobody's embedding
    for (std::int64_t s = 0; s < 3; ++s) masks[static_cast<std::size_t>(s * F + f)] = segments.at(0, f, s);
  }
  const auto embeddings =
      embeddingExtractor->getEmbeddings(slice, maskRows(3, F, std::move(masks)), config_.minActiveFramesCount);
  result.timings.embedding = secondsSince(embeddingStart);

  const auto assignmentStart = Clock::now();
  const auto activity = activities(segments);
  // An empty id marks a local speaker as unattributed; the segment and embedding steps below both
  // skip it.
  std::vector<std::string> speakerIds(3);
  for (std::size_t s = 0; s < 3; ++s) {
    if (!(activity[s] > config_.minActiveFramesCount) || s >= embeddings.size()) continue;
    if (!AudioValidation::validateEmbedding(embeddings[s])) continue;
    // Turns frames into seconds: an activity of 100 gives 1.6875 s of speech. This call works on
    // the shared database, so chunk order affects the ids.
    const auto speaker = speakerManager.assignSpeaker(embeddings[s], activity[s] * static_cast<float>(frameStep));
    if (speaker) speakerIds[s] = speaker->id();
  }
  result.timings.assignment = secondsSince(assignmentStart);

  // Timed segments: runs of active frames per local speaker (threshold 0.3, 0.15 where another
  // speaker is active too), kept when long enough and attributed.
  for (std::size_t s = 0; s < 3; ++s) {
    if (activity[s] < config_.minActiveFramesCount) continue;
    const bool attributed = !speakerIds[s].empty() && s < embeddings.size();
    // Takes a half-open run, last being the first frame after it. At offset 10, frames 40 to 120
    // span 10.675 to 12.025 s and pass a 1-second minimum; 50 frames, 0.84375 s, do not.
    auto emit = [&](std::int64_t first, std::int64_t last) {
      const double startTime = offset + frameStep * static_cast<double>(first);
      const double endTime = offset + frameStep * static_cast<double>(last);
      // Must precede the quality line, because attributed also guarantees that embeddings[s]
      // exists.
      if (!attributed || static_cast<float>(endTime - startTime) < config_.minSpeechDuration) return;
      // The norm factor rises linearly and stops at 1: a norm of 5 gives 0.5, 10 or more gives 1.
      // A run has at least one frame, so the divisor is never 0.
      const float quality = activity[s] / static_cast<float>(last - first) * std::min(norm(embeddings[s]) / 10.0F, 1.0F);
      result.segments.emplace_back(speakerIds[s], embeddings[s], static_cast<float>(startTime),
                                   static_cast<float>(endTime), quality);
    };
    std::int64_t runStart = -1;  // none open
    for (std::int64_t f = 0; f < F; ++f) {
      bool othersActive = false;
      for (std::int64_t o = 0; o < 3; ++o) {
        if (o != static_cast<std::int64_t>(s) && segments.at(0, f, o) > 0.3F) othersActive = true;
      }
      // A value of 0.2 counts as active beside another speaker at 0.5, but not alone.
      const bool active = segments.at(0, f, static_cast<std::int64_t>(s)) > (othersActive ? 0.15F : 0.3F);
      if (active && runStart < 0) runStart = f;
      if (!active && runStart >= 0) {
        emit(runStart, f);
        runStart = -1;
      }
    }
    // Closes a run that reaches the end of the window; speech going on in the next chunk starts a
    // new segment there.
    if (runStart >= 0) emit(runStart, F);
  }
  // Segments were appended speaker by speaker, so they need sorting by time; the stable sort keeps
  // speaker order for equal starts.
  std::stable_sort(result.segments.begin(), result.segments.end(),
                   [](const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) {
                     return a.startTimeSeconds < b.startTimeSeconds;
                   });

  if (config_.exposeChunkEmbeddings) {
    for (std::size_t s = 0; s < 3 && s < embeddings.size(); ++s) {
      if (speakerIds[s].empty()) continue;
      std::int64_t first = -1;
      std::int64_t last = 0;
      for (std::int64_t f = 0; f < F; ++f) {
        // Any value above 0 counts here, without the segment thresholds or minimum duration, so a
        // speaker can have a chunk embedding but no segment.
        if (segments.at(0, f, static_cast<std::int64_t>(s)) > 0) {
          if (first < 0) first = f;
          last = f;
        }
      }
      if (first < 0) continue;
      // The end uses last + 1 to include the last active frame: frames 40 to 119 end at offset +
      // 2.025 s. The final {} leaves rho128 empty.
      result.embeddings.push_back({speakerIds[s], chunkIndex, static_cast<std::int64_t>(s),
                                   offset + frameStep * static_cast<double>(first),
                                   offset + frameStep * static_cast<double>(last + 1), embeddings[s], {}});
    }
  }
  return result;
}

}  // namespace vocastrand::diarization
