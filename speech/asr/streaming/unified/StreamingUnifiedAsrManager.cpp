/*
 * Decodes a sample stream through overlapping windows and, when vocabulary boosting is set up,
 * rescores the text segment by segment. The windower plans each window in stream positions, the
 * models encode it, and only frames not yet decoded go to the decoder. Sample buffers hold just
 * the recent part of the stream, each paired with the stream position of its first sample, and the
 * two must move together. Models have to be loaded before windows can run, and reset() is needed
 * before an unrelated stream, since finish() clears nothing. Callbacks and errors leave only after
 * the mutex is released.
 */
#include "speech/asr/streaming/unified/StreamingUnifiedAsrManager.hpp"

#include <algorithm>
#include <set>

#include "platform/core/DomainError.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/asr/streaming/StreamingAsrUtils.hpp"
#include "speech/catalog/RecognitionModelNames.hpp"
#include "speech/foundation/ASRConstants.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::asr::streaming {

namespace fs = std::filesystem;
namespace names = catalog::ModelNames::ParakeetUnified;

namespace {

// Plain joining is enough because the pieces already carry their word gaps as leading spaces. The
// count must not exceed the number of timings.
std::string joinedTokens(const std::vector<TokenTiming>& timings, std::size_t count) {
  std::string text;
  for (std::size_t k = 0; k < count; ++k) text += timings[k].token;
  return text;
}

// The index that ends a segment: all timings when forced, else the last word start after the first.
std::optional<std::size_t> vocabSegmentCut(const std::vector<TokenTiming>& timings, bool force) {
  // With " he", "llo", " wor", "ld" the backward search stops at index 2: " hello" is cut off and
  // " world" stays, as its word may still grow.
  if (timings.empty()) return std::nullopt;
  if (force) return timings.size();
  for (std::size_t k = timings.size(); k-- > 0;) {
    if (!timings[k].token.empty() && timings[k].token.front() == ' ') {
      // A word start at index 0 means there is only one word, perhaps unfinished, so nothing is
      // cut.
      if (k >= 1) return k;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The segment's timings that start within the kept audio, moved to its start.
std::vector<TokenTiming> segmentLocalTimings(const std::vector<TokenTiming>& segment, double segmentStartSeconds) {
  // With a segment start of 10.0 s, a token at 9.9 s is dropped and one at 10.4 s moves to 0.4 s.
  // The caller compares the sizes to learn whether any were dropped.
  std::vector<TokenTiming> local;
  for (const auto& timing : segment) {
    if (timing.startTime < segmentStartSeconds) continue;
    TokenTiming moved = timing;
    moved.startTime = timing.startTime - segmentStartSeconds;
    moved.endTime = std::max(timing.endTime - segmentStartSeconds, 0.0);
    local.push_back(std::move(moved));
  }
  return local;
}

}  // namespace

StreamingUnifiedAsrManager::StreamingUnifiedAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration,
                                                       UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision)
    : config_(config),
      encoderPrecision_(encoderPrecision),
      windower_(config),
      mlConfiguration_(configuration.value_or(unifiedDefaultConfiguration())) {}

// Takes no lock: config_ is set in the constructor and no method here changes it.
std::string StreamingUnifiedAsrManager::displayName() const {
  return "Parakeet Unified 0.6B (" + std::to_string(config_.latencyMs()) + "ms)";
}

platform::ml::MLModelConfiguration StreamingUnifiedAsrManager::configuration() const {
  std::lock_guard lock(mutex_);
  return mlConfiguration_;
}

// Takes effect at the next load; models already loaded keep the configuration they were loaded
// with.
void StreamingUnifiedAsrManager::setConfiguration(platform::ml::MLModelConfiguration configuration) {
  std::lock_guard lock(mutex_);
  mlConfiguration_ = std::move(configuration);
}

void StreamingUnifiedAsrManager::loadModels(const fs::path& folder) {
  std::lock_guard lock(mutex_);
  loadFolderLocked(folder);
}

// The encoder file depends on both precision and context sizes, so the folder must hold the one
// that matches this manager's config_.
void StreamingUnifiedAsrManager::loadFolderLocked(const fs::path& folder) {
  logger_.info("Loading Parakeet Unified CoreML models from " + folder.string() + "...");
  models_.load(folder, names::streamingEncoderFile(encoderPrecision_, config_.contextSuffix()), mlConfiguration_,
               encoderPrecision_, config_, config_.windowSamples(), logger_);
  logger_.info("Parakeet Unified models loaded (latency " + std::to_string(config_.latencyMs()) + "ms).");
}

void StreamingUnifiedAsrManager::loadModels(const std::optional<fs::path>& parentDirectory,
                                            std::optional<platform::ml::MLModelConfiguration> configuration,
                                            models::ProgressHandler progressHandler) {
  std::lock_guard lock(mutex_);
  if (configuration) mlConfiguration_ = std::move(*configuration);
  const auto variant =
      encoderPrecision_ == UnifiedEncoderPrecision::fp16 ? std::optional<std::string>("fp16") : std::nullopt;
  // The callback runs while the mutex is held, hence the ...Locked loader; the public one would
  // deadlock.
  loadUnifiedRepository(parentDirectory, names::streamingEncoderFile(encoderPrecision_, config_.contextSuffix()),
                        variant, progressHandler, [&](const fs::path& folder) { loadFolderLocked(folder); });
}

void StreamingUnifiedAsrManager::loadModels() { loadModels(std::nullopt, std::nullopt, {}); }

void StreamingUnifiedAsrManager::configureVocabularyBoosting(
    const ctc::CustomVocabularyContext& vocabulary, const ctc::CtcModels& ctcModels,
    std::optional<vocabulary::VocabularyRescorer::Config> config) {
  // Built before the mutex is taken, so a slow build does not hold up the stream and a failing one
  // changes nothing.
  auto session = makeBoostingSession(vocabulary, ctcModels, config, logger_);
  std::lock_guard lock(mutex_);
  vocabularyBoosting_ = std::move(session);
  vocabAudio_.clear();
  // Boosting audio starts at the end of what has been received: with 48000 samples kept from
  // position 32000 on, that is 80000. Tokens decoded later from audio before this point keep their
  // plain text, because their timings fall outside the kept audio.
  vocabAudioGlobalStart_ = samplesGlobalStart_ + static_cast<std::int64_t>(samples_.size());
  // Once a session is set, currentTranscriptLocked() no longer reads transcriptCache_, so the text
  // so far moves over or it would vanish from the transcript.
  rescoredTranscript_ += transcriptCache_;
  transcriptCache_.clear();
}

void StreamingUnifiedAsrManager::appendAudio(const platform::audio::AudioPCMBuffer& buffer) {
  std::lock_guard lock(mutex_);
  // Marks where the new samples begin, so that only those are copied. Boosting keeps its own copy
  // because samples_ is trimmed on a different schedule.
  const std::size_t before = samples_.size();
  StreamingAsrUtils::appendAudio(buffer, audioConverter_, samples_);
  if (vocabularyBoosting_) vocabAudio_.insert(vocabAudio_.end(), samples_.begin() + static_cast<std::ptrdiff_t>(before), samples_.end());
}

// Runs all windows the buffered audio allows, then tries one rescoring. Errors are returned, not
// thrown, so that notices already collected still reach the callback.
std::exception_ptr StreamingUnifiedAsrManager::runWindowsLocked(bool isFinal, TranscriptNotices& notices,
                                                                std::stop_token stop) {
  try {
    if (!models_.melExtractor || !models_.encoder || !models_.decoder || !models_.jointDecision) {
      throw ASRError::notInitialized();
    }
    // Only the final run insists on a tokenizer; earlier ones can decode token ids without it.
    if (isFinal && !models_.tokenizer) throw ASRError::notInitialized();
    while (true) {
      platform::throwIfCancelled(stop.stop_requested());
      // Planning a window advances the windower, so its state is saved in case the window is
      // cancelled.
      const UnifiedStreamingWindower before = windower_;
      const auto plan =
          windower_.nextWindow(samplesGlobalStart_ + static_cast<std::int64_t>(samples_.size()), isFinal);
      if (!plan) break;
      try {
        // Only a cancellation rolls the plan back. After any other error the windower stays
        // advanced, and a later window can still pick up the undecoded frames from its left
        // context.
        processWindowLocked(*plan, notices, stop);
      } catch (const platform::CancellationError&) {
        windower_ = before;  // a stopped window is planned again by the next call
        throw;
      }
      // Reached only after a window succeeds, so a failed or stopped one still has its samples.
      trimSamplesLocked();
    }
    maybeRescoreSegmentLocked(isFinal, notices);
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

void StreamingUnifiedAsrManager::processBufferedAudio(std::stop_token stop) {
  TranscriptNotices notices;
  std::exception_ptr failure;
  {
    std::lock_guard lock(mutex_);
    failure = runWindowsLocked(false, notices, stop);
  }
  StreamingAsrUtils::deliverThenRethrow(notices, failure);
}

std::string StreamingUnifiedAsrManager::finish(std::stop_token stop) {
  TranscriptNotices notices;
  std::exception_ptr failure;
  std::string transcript;
  {
    std::lock_guard lock(mutex_);
    failure = runWindowsLocked(true, notices, stop);
    // Read under the same lock as the last window, so no other call can change the text in
    // between.
    if (!failure) transcript = currentTranscriptLocked();
  }
  StreamingAsrUtils::deliverThenRethrow(notices, failure);
  return transcript;
}

void StreamingUnifiedAsrManager::processWindowLocked(const Plan& plan, TranscriptNotices& notices,
                                                     std::stop_token stop) {
  if (!models_.melExtractor || !models_.encoder) throw ASRError::notInitialized();
  // Plans use stream positions, the buffer local ones: with a buffer starting at 300000, a window
  // from 320000 begins at index 20000.
  const std::int64_t localStart = plan.startSample - samplesGlobalStart_;
  const std::int64_t localEnd = plan.endSample - samplesGlobalStart_;
  if (localStart < 0 || static_cast<std::int64_t>(samples_.size()) < localEnd) {
    throw ASRError::processingFailed("Streaming window out of range (trimmed too aggressively)");
  }
  // One window buffer for the stream (a new half-megabyte buffer a window would cost page faults).
  window_.assign(static_cast<std::size_t>(config_.windowSamples()), 0.0F);
  // A short final window leaves zeros behind the copied samples; the true length goes to encode()
  // separately.
  std::copy(samples_.begin() + localStart, samples_.begin() + localEnd, window_.begin());
  const auto encoded = models_.encode(window_, localEnd - localStart, plan.startSample);

  // Both bounds count from the window's first frame. With 100 frames decoded, a window starting at
  // frame 70, 100 valid frames and 14 of right context, frames 30 to 85 are decoded and
  // decodedFrames becomes 70 + 86 = 156.
  std::int64_t from = windower_.decodedFrames - plan.startFrame;
  // Right-context frames are held back until a later window can show the encoder what follows
  // them.
  const std::int64_t to = encoded.validFrames - plan.rightContextFrames;
  if (from < 0 && to > 0) {
    // Earlier windows failed for longer than the left context reaches: their frames before this
    // window are lost; decoding goes on from the window's first frame.
    logger_.warning("Encoder frames " + std::to_string(windower_.decodedFrames) + " ..< " +
                    std::to_string(plan.startFrame) + " could not be decoded and are skipped");
    from = 0;
  }
  // Nothing new to decode, yet the window still counts as processed.
  if (to <= from) {
    ++processedChunks_;
    return;
  }
  // The frames count as decoded only once their tokens are: a failed decode leaves them to the next
  // window, which holds them in its left context.
  const auto emissions = models_.rnntDecoder->decode(*encoded.encoder, from, to, plan.startFrame, stop);
  windower_.decodedFrames = plan.startFrame + to;

  // Ids are recorded for all emissions, even when there is no tokenizer or no piece for an id.
  for (const auto& emission : emissions) accumulatedTokenIds_.push_back(emission.token);
  if (models_.tokenizer) {
    const double secondsPerFrame = config_.secondsPerFrame();
    for (const auto& emission : emissions) {
      const auto piece = models_.tokenizer->piece(emission.token);
      if (!piece) continue;
      const std::string text = ASRConstants::replacingWordBoundaries(*piece);
      // Frames count from the start of the stream, so times do too: at 0.08 s a frame, frame 50
      // starts at 4.0 s. Each token is given a length of one frame.
      const double start = secondsPerFrame * static_cast<double>(emission.frame);
      const TokenTiming timing{text, emission.token, start, start + secondsPerFrame, emission.prob};
      appendTokenTiming(pendingTokenTimings_, timing);
      // Text goes to exactly one place: with boosting it waits in vocabTimings_ for rescoring,
      // otherwise it joins the transcript at once.
      if (vocabularyBoosting_) {
        appendTokenTiming(vocabTimings_, timing);
      } else {
        transcriptCache_ += text;
      }
    }
  }
  ++processedChunks_;
  // The transcript is captured now, so each notice shows the text as of its own window even though
  // delivery comes later.
  if (!emissions.empty() && partialCallback_) notices.emplace_back(partialCallback_, currentTranscriptLocked());
}

// Keeps one window length behind the consumed position: with 200000 consumed, a window of 90000
// and a buffer starting at 50000, it drops 60000 samples and starts at 110000. Early in a stream
// keepFrom is negative and nothing goes.
void StreamingUnifiedAsrManager::trimSamplesLocked() {
  const std::int64_t keepFrom = windower_.consumedSamples - config_.windowSamples();
  if (samplesGlobalStart_ < keepFrom &&
      static_cast<std::int64_t>(samples_.size()) >= keepFrom - samplesGlobalStart_) {
    samples_.erase(samples_.begin(), samples_.begin() + (keepFrom - samplesGlobalStart_));
    samplesGlobalStart_ = keepFrom;
  }
}

// Rescores the finished words once enough audio has gathered, or everything when forced, and then
// drops the audio no longer needed.
void StreamingUnifiedAsrManager::maybeRescoreSegmentLocked(bool force, TranscriptNotices& notices) {
  if (!vocabularyBoosting_) return;
  if (vocabTimings_.empty()) {
    // Without tokens waiting, only the last window length of audio is kept, so silence does not
    // grow the buffer.
    const auto surplus = static_cast<std::int64_t>(vocabAudio_.size()) - config_.windowSamples();
    if (surplus > 0) dropVocabAudioLocked(surplus);
    return;
  }
  const double segmentSamples = static_cast<double>(config_.sampleRate()) * vocabSegmentSeconds_;
  if (!force && static_cast<double>(vocabAudio_.size()) < segmentSamples) return;
  const auto cut = vocabSegmentCut(vocabTimings_, force);
  if (!cut) return;
  const std::vector<TokenTiming> segment(vocabTimings_.begin(), vocabTimings_.begin() + static_cast<std::ptrdiff_t>(*cut));
  const std::string text = joinedTokens(vocabTimings_, *cut);
  const double segmentStart = static_cast<double>(vocabAudioGlobalStart_) / static_cast<double>(config_.sampleRate());
  const auto local = segmentLocalTimings(segment, segmentStart);
  std::string newText = text;
  // If any token starts before the kept audio, the sizes differ and the segment keeps its decoded
  // text. The same happens when rescoring gives no result.
  if (local.size() == *cut) {
    if (const auto output = vocabularyBoosting_->rescore(text, local, vocabAudio_)) {
      // Restores the leading space, without which the segment would run into the text before it.
      newText = (!text.empty() && text.front() == ' ' ? " " : "") + output->text;
    }
  }
  rescoredTranscript_ += newText;
  vocabTimings_.erase(vocabTimings_.begin(), vocabTimings_.begin() + static_cast<std::ptrdiff_t>(*cut));
  if (!vocabTimings_.empty()) {
    // Keeps a little audio before the next waiting word: with a start of 12.0 s, a pre-roll of 0.5
    // s and 16000 Hz, audio from sample 184000 on stays.
    const auto keepFrom = static_cast<std::int64_t>((vocabTimings_.front().startTime - vocabPreRollSeconds_) *
                                                    static_cast<double>(config_.sampleRate()));
    if (vocabAudioGlobalStart_ < keepFrom) {
      dropVocabAudioLocked(std::min(static_cast<std::int64_t>(vocabAudio_.size()), keepFrom - vocabAudioGlobalStart_));
    }
  } else {
    dropVocabAudioLocked(static_cast<std::int64_t>(vocabAudio_.size()));
  }
  // Unchanged text needs no notice, since the transcript reads the same as before.
  if (newText != text && partialCallback_) notices.emplace_back(partialCallback_, currentTranscriptLocked());
}

// Moves the start position along with the erase, which keeps segment times correct. The count must
// not exceed the buffer size; zero or less does nothing.
void StreamingUnifiedAsrManager::dropVocabAudioLocked(std::int64_t count) {
  if (count <= 0) return;
  vocabAudio_.erase(vocabAudio_.begin(), vocabAudio_.begin() + count);
  vocabAudioGlobalStart_ += count;
}

// With boosting the text is the rescored part plus the tokens still waiting, so words show up
// before they are rescored and may change later.
std::string StreamingUnifiedAsrManager::currentTranscriptLocked() const {
  if (!vocabularyBoosting_) return text::trimSpacesAndTabs(transcriptCache_);
  return text::trimSpacesAndTabs(rescoredTranscript_ + joinedTokens(vocabTimings_, vocabTimings_.size()));
}

std::string StreamingUnifiedAsrManager::getPartialTranscript() const {
  std::lock_guard lock(mutex_);
  return currentTranscriptLocked();
}

void StreamingUnifiedAsrManager::setPartialTranscriptCallback(TranscriptCallback callback) {
  std::lock_guard lock(mutex_);
  partialCallback_ = std::move(callback);
}

// Hands out each timing once. consumeWordTimings() drains the same queue, so a caller of both gets
// a given token from only one of them.
std::vector<TokenTiming> StreamingUnifiedAsrManager::consumeTokenTimings() {
  std::lock_guard lock(mutex_);
  std::vector<TokenTiming> taken(pendingTokenTimings_.begin(), pendingTokenTimings_.end());
  pendingTokenTimings_.clear();
  return taken;
}

std::vector<WordTiming> StreamingUnifiedAsrManager::consumeWordTimings() { return buildWordTimings(consumeTokenTimings()); }

void StreamingUnifiedAsrManager::reset() {
  std::lock_guard lock(mutex_);
  resetLocked();
}

// All stream positions return to zero together, or samples and frames would no longer line up.
// Models, boosting session and callback stay.
void StreamingUnifiedAsrManager::resetLocked() {
  samples_.clear();
  samplesGlobalStart_ = 0;
  windower_.reset();
  accumulatedTokenIds_.clear();
  transcriptCache_.clear();
  pendingTokenTimings_.clear();
  rescoredTranscript_.clear();
  vocabTimings_.clear();
  vocabAudio_.clear();
  processedChunks_ = 0;
  vocabAudioGlobalStart_ = 0;
  if (models_.melExtractor) models_.melExtractor->resetStream();
  if (models_.rnntDecoder) models_.rnntDecoder->reset();
}

void StreamingUnifiedAsrManager::cleanup() {
  std::lock_guard lock(mutex_);
  // Resets before the release, as the reset still uses the models; a failure is only logged so
  // that they are released anyway.
  try {
    resetLocked();
  } catch (const std::exception& error) {
    logger_.error(std::string("Reset during cleanup failed: ") + error.what());
  }
  models_.release();
  logger_.info("StreamingUnifiedAsrManager resources cleaned up");
}

std::vector<std::int64_t> StreamingUnifiedAsrManager::accumulatedTokenIds() const {
  std::lock_guard lock(mutex_);
  return accumulatedTokenIds_;
}

std::int64_t StreamingUnifiedAsrManager::processedChunks() const {
  std::lock_guard lock(mutex_);
  return processedChunks_;
}

std::int64_t StreamingUnifiedAsrManager::decodedFrames() const {
  std::lock_guard lock(mutex_);
  return windower_.decodedFrames;
}

std::size_t StreamingUnifiedAsrManager::keptSamples() const {
  std::lock_guard lock(mutex_);
  return samples_.size();
}

// Added to keptSamples(), this gives the number of samples received since the last reset.
std::int64_t StreamingUnifiedAsrManager::keptSamplesStart() const {
  std::lock_guard lock(mutex_);
  return samplesGlobalStart_;
}

std::size_t StreamingUnifiedAsrManager::vocabularyAudioSamples() const {
  std::lock_guard lock(mutex_);
  return vocabAudio_.size();
}

}  // namespace vocastrand::asr::streaming
