/*
 * Cuts a whole recording into overlapping windows, decodes each one by itself and merges the
 * tokens into a single stream, from which both the text and the timings are made. Public methods
 * take the mutex and pass the work to the Locked methods, which expect it to be held and must not
 * take it again, since std::mutex is not recursive. Models have to be loaded before a
 * transcription, even one of an empty recording. The appendAudio() and finish() route only
 * collects samples first and then follows the same path as transcribe().
 */
#include "speech/asr/streaming/unified/UnifiedAsrManager.hpp"

#include <algorithm>
#include <set>

#include "platform/core/DomainError.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/asr/streaming/StreamingAsrUtils.hpp"
#include "speech/catalog/RecognitionModelNames.hpp"
#include "speech/foundation/ASRConstants.hpp"
#include "speech/foundation/AudioSampleSource.hpp"

namespace vocastrand::asr::streaming {

namespace fs = std::filesystem;
namespace names = catalog::ModelNames::ParakeetUnified;

std::int64_t UnifiedBatchLayout::windowSamples() const noexcept {
  // The inner division drops the fraction, so the window ends on a frame edge: 16000 * 15 / 1280
  // gives 187, not 187.5. Seam frames and the decoder's frame offset rely on this alignment.
  return config_.frameSamples() * (config_.sampleRate() * 15 / config_.frameSamples());
}

std::int64_t UnifiedBatchLayout::overlapSamples() const noexcept {
  // Capping the reach at half a window keeps the stride at no less than half a window, so the
  // windows still advance when frames are long. At 16 kHz the cap is 119,680 and the 2 s reach of
  // 32,000 wins, which is exactly 25 frames.
  const std::int64_t reach = std::min(windowSamples() / 2, 2 * config_.sampleRate());
  return config_.frameSamples() * (reach / config_.frameSamples());
}

std::vector<std::int64_t> UnifiedBatchLayout::chunkStarts(std::int64_t totalSamples) const {
  if (totalSamples < 1) return {};
  std::vector<std::int64_t> starts{0};
  const std::int64_t stride = strideSamples();
  // The stride is zero when one frame is longer than 15 s, because the window then rounds down to
  // no frames; without this return the loop below would not end.
  if (stride < 1) return starts;
  for (std::int64_t g = stride; g < totalSamples; g += stride) {
    // The previous window ends at g + overlap, so a start is skipped when that window already
    // reaches the end of the audio. With a stride of 207,360, a recording of 239,360 samples needs
    // one window, while 240,000 samples add a second one at 207,360.
    if (g + overlapSamples() < totalSamples) starts.push_back(g);
  }
  return starts;
}

UnifiedAsrManager::UnifiedAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration,
                                     UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision)
    : config_(config),
      encoderPrecision_(encoderPrecision),
      layout_(config),
      mlConfiguration_(configuration.value_or(unifiedDefaultConfiguration())) {}

std::string UnifiedAsrManager::displayName() const { return "Parakeet Unified 0.6B (offline 15s batch)"; }

platform::ml::MLModelConfiguration UnifiedAsrManager::configuration() const {
  std::lock_guard lock(mutex_);
  return mlConfiguration_;
}

void UnifiedAsrManager::loadModels(const fs::path& folder) {
  std::lock_guard lock(mutex_);
  loadFolderLocked(folder);
}

void UnifiedAsrManager::loadFolderLocked(const fs::path& folder) {
  logger_.info("Loading Parakeet Unified offline CoreML models from " + folder.string() + "...");
  // The length passed here is the unrounded 15 s, 240,000 samples at 16 kHz, slightly more than
  // the layout's 239,360. Change it together with windowSamples(), as transcribeWindowLocked()
  // cuts off whatever exceeds the extractor's window.
  models_.load(folder, names::offlineEncoderFile(encoderPrecision_), mlConfiguration_, encoderPrecision_, config_,
               config_.sampleRate() * 15, logger_);
  logger_.info("Parakeet Unified offline models loaded (15 s window, 2 s overlap).");
}

void UnifiedAsrManager::loadModels(const std::optional<fs::path>& parentDirectory,
                                   std::optional<platform::ml::MLModelConfiguration> configuration,
                                   models::ProgressHandler progressHandler) {
  std::lock_guard lock(mutex_);
  // Stored before the load because loadFolderLocked() reads it from the member. It stays in force
  // for later loads, even if this one throws.
  if (configuration) mlConfiguration_ = std::move(*configuration);
  const std::string variant = encoderPrecision_ == UnifiedEncoderPrecision::fp16 ? "offline-fp16" : "offline";
  loadUnifiedRepository(parentDirectory, names::offlineEncoderFile(encoderPrecision_), variant, progressHandler,
                        [&](const fs::path& folder) { loadFolderLocked(folder); });
}

void UnifiedAsrManager::loadModels() { loadModels(std::nullopt, std::nullopt, {}); }

void UnifiedAsrManager::configureVocabularyBoosting(const ctc::CustomVocabularyContext& vocabulary,
                                                    const ctc::CtcModels& ctcModels,
                                                    std::optional<vocabulary::VocabularyRescorer::Config> config) {
  // Built before the mutex is taken, so a running transcription is not held up by the build; the
  // lock covers only the swap.
  auto session = makeBoostingSession(vocabulary, ctcModels, config, logger_);
  std::lock_guard lock(mutex_);
  vocabularyBoosting_ = std::move(session);
}

std::string UnifiedAsrManager::transcribe(const std::vector<float>& samples, std::stop_token stop) {
  std::lock_guard lock(mutex_);
  return transcribeLocked(samples, stop);
}

std::string UnifiedAsrManager::transcribe(const platform::audio::AudioPCMBuffer& buffer, std::stop_token stop) {
  std::lock_guard lock(mutex_);
  return transcribeLocked(audioConverter_.resampleBuffer(buffer), stop);
}

std::string UnifiedAsrManager::transcribeLocked(const std::vector<float>& samples, std::stop_token stop) {
  if (!models_.tokenizer) throw ASRError::notInitialized();
  const TokenStream merged = decodedTokensLocked(samples, stop);
  return rescoreIfConfiguredLocked(textOf(merged), merged, samples);
}

UnifiedAsrManager::TranscriptionWithTimings UnifiedAsrManager::transcribeWithTimings(const std::vector<float>& samples,
                                                                                     std::stop_token stop) {
  std::lock_guard lock(mutex_);
  if (!models_.tokenizer) throw ASRError::notInitialized();
  const TokenStream merged = decodedTokensLocked(samples, stop);
  const double seconds = static_cast<double>(samples.size()) / static_cast<double>(config_.sampleRate());
  // Timings are made before the text is rescored, because the boosting session takes them as input
  // along with the decoded text. An empty result from rescore() leaves the decoded text as it is.
  auto timings = tokenTimings(merged, config_.secondsPerFrame(), *models_.tokenizer, seconds);
  std::string text = textOf(merged);
  if (vocabularyBoosting_) {
    if (const auto output = vocabularyBoosting_->rescore(text, timings, samples)) text = output->text;
  }
  return {std::move(text), std::move(timings)};
}

std::string UnifiedAsrManager::textOf(const TokenStream& tokens) const {
  std::string joined;
  for (const auto& token : tokens) {
    // Ids without a piece are skipped here as in tokenTimings(), so the text and the timings cover
    // the same tokens. The pieces are joined first and turned into text in one go.
    if (const auto piece = models_.tokenizer->piece(token.token)) joined += *piece;
  }
  return ASRConstants::textFromPieces(joined);
}

std::string UnifiedAsrManager::rescoreIfConfiguredLocked(const std::string& text, const TokenStream& merged,
                                                         const std::vector<float>& samples) const {
  if (!vocabularyBoosting_ || !models_.tokenizer) return text;
  const double seconds = static_cast<double>(samples.size()) / static_cast<double>(config_.sampleRate());
  const auto timings = tokenTimings(merged, config_.secondsPerFrame(), *models_.tokenizer, seconds);
  const auto output = vocabularyBoosting_->rescore(text, timings, samples);
  return output ? output->text : text;
}

// Callers must have checked the tokenizer. An empty recording has no windows and gives an empty
// stream.
TokenStream UnifiedAsrManager::decodedTokensLocked(const std::vector<float>& samples, std::stop_token stop) {
  const auto total = static_cast<std::int64_t>(samples.size());
  const ChunkProcessor processor(std::make_shared<const ArrayAudioSampleSource>(samples), 2.0, 1280, 0);
  const TokenVocabulary vocabulary = models_.tokenVocabulary();
  const auto spliceSafe = ChunkProcessor::spliceSafeTokenIds(vocabulary);
  const auto caseIds = ChunkProcessor::caseVariantCanonicalIds(vocabulary);
  const std::int64_t frame = config_.frameSamples();
  TokenStream merged;
  std::optional<std::pair<std::int64_t, std::int64_t>> previous;
  for (const std::int64_t start : layout_.chunkStarts(total)) {
    platform::throwIfCancelled(stop.stop_requested());
    const std::int64_t end = std::min(total, start + layout_.windowSamples());
    TokenStream tokens = transcribeWindowLocked(samples, start, end);
    std::optional<SeamWindows> seam;
    if (previous && config_.seamTimingRealignment()) {
      // Both spans are in frames of the whole recording. For 300,000 samples the first seam pairs
      // 0 to 187 with 162 to 234, which share 25 frames.
      seam = SeamWindows{{previous->first / frame, previous->second / frame}, {start / frame, end / frame}};
    }
    previous = std::make_pair(start, end);
    // While nothing has been decoded yet, as after leading silence, there is no seam to join and
    // the window's tokens are taken as they are.
    merged = merged.empty() ? std::move(tokens) : processor.mergeChunks(merged, tokens, spliceSafe, caseIds, seam);
  }
  // Several tokens can fall on one frame, so the sort has to be stable to keep them in decoded
  // order.
  std::stable_sort(merged.begin(), merged.end(),
                   [](const TokenTuple& a, const TokenTuple& b) { return a.timestamp < b.timestamp; });
  return processor.collapseSeamWordDuplicates(merged, vocabulary);
}

TokenStream UnifiedAsrManager::transcribeWindowLocked(const std::vector<float>& samples, std::int64_t chunkStart,
                                                      std::int64_t chunkEnd) {
  if (!models_.melExtractor || !models_.encoder || !models_.rnntDecoder) throw ASRError::notInitialized();
  // The buffer has the extractor's fixed length and starts as zeros, so a short last window is
  // padded with silence; count tells the encoder how much of it is real audio.
  std::vector<float> window(static_cast<std::size_t>(models_.melExtractor->windowSamples()), 0.0F);
  const std::int64_t count = std::min<std::int64_t>(chunkEnd - chunkStart, static_cast<std::int64_t>(window.size()));
  std::copy(samples.begin() + chunkStart, samples.begin() + chunkStart + count, window.begin());
  const auto encoded = models_.encode(window, count);
  models_.rnntDecoder->reset();  // every window starts from a blank token and zero states
  // The last argument is the window's first frame in the recording, for instance 207360 / 1280 =
  // 162. It divides without remainder because window starts are whole strides, and the merge and
  // the timings need these absolute frames.
  const auto emissions =
      models_.rnntDecoder->decode(*encoded.encoder, 0, encoded.validFrames, chunkStart / config_.frameSamples());
  TokenStream tokens;
  tokens.reserve(emissions.size());
  for (const auto& emission : emissions) tokens.push_back({emission.token, emission.frame, emission.prob, 0});
  return tokens;
}

std::vector<TokenTiming> UnifiedAsrManager::tokenTimings(const TokenStream& tokens, double secondsPerFrame,
                                                         const Tokenizer& vocabulary,
                                                         std::optional<double> clipDuration) {
  std::vector<TokenTiming> timings;
  for (const auto& token : tokens) {
    const auto piece = vocabulary.piece(token.token);
    if (!piece) continue;
    const double start = secondsPerFrame * static_cast<double>(token.timestamp);
    appendTokenTiming(timings, {ASRConstants::replacingWordBoundaries(*piece), token.token, start,
                                start + secondsPerFrame, token.confidence});
  }
  // A last token at frame 187 with 0.08 s frames runs from 14.96 to 15.04 s; in a clip of 15.0 s
  // its end is cut to 15.0. If the clip ended before the token's start, the token would get zero
  // length instead of a negative one.
  if (clipDuration && !timings.empty() && *clipDuration < timings.back().endTime) {
    timings.back().endTime = std::max(*clipDuration, timings.back().startTime);
  }
  return timings;
}

void UnifiedAsrManager::appendAudio(const platform::audio::AudioPCMBuffer& buffer) {
  std::lock_guard lock(mutex_);
  StreamingAsrUtils::appendAudio(buffer, audioConverter_, bufferedSamples_);
}

void UnifiedAsrManager::processBufferedAudio(std::stop_token) {}

std::string UnifiedAsrManager::finish(std::stop_token stop) {
  TranscriptNotices notices;
  std::string text;
  {
    std::lock_guard lock(mutex_);
    text = transcribeLocked(bufferedSamples_, stop);
    // Cleared only after the transcription has returned, so an error or a cancellation leaves the
    // audio in place for another finish().
    bufferedSamples_.clear();
    lastTranscript_ = text;
    if (partialCallback_) notices.emplace_back(partialCallback_, text);
  }
  // Delivered outside the lock, so a callback may call back into this manager, for example
  // getPartialTranscript(), without a deadlock.
  StreamingAsrUtils::deliverThenRethrow(notices, nullptr);
  return text;
}

// Drops the audio and the last text but keeps the models, the callback and the boosting session,
// so the next recording can start without a load.
void UnifiedAsrManager::reset() {
  std::lock_guard lock(mutex_);
  bufferedSamples_.clear();
  lastTranscript_.clear();
  if (models_.rnntDecoder) models_.rnntDecoder->reset();
}

// Unlike reset(), this also releases the models. The callback, the boosting session and the ML
// configuration stay set.
void UnifiedAsrManager::cleanup() {
  std::lock_guard lock(mutex_);
  bufferedSamples_.clear();
  lastTranscript_.clear();
  models_.release();
  logger_.info("UnifiedAsrManager resources cleaned up");
}

void UnifiedAsrManager::setPartialTranscriptCallback(TranscriptCallback callback) {
  std::lock_guard lock(mutex_);
  partialCallback_ = std::move(callback);
}

// Empty until finish() has succeeded, since no text arises while audio is being buffered. Results
// of the direct transcribe() calls do not show up here.
std::string UnifiedAsrManager::getPartialTranscript() const {
  std::lock_guard lock(mutex_);
  return lastTranscript_;
}

std::size_t UnifiedAsrManager::bufferedSamples() const {
  std::lock_guard lock(mutex_);
  return bufferedSamples_.size();
}

}  // namespace vocastrand::asr::streaming
