// The multilingual recognizer's per-stream state: reading results, resetting for a new utterance
// (recurrent model state and blank-span tracker included), the forced language prefix, tidying a
// final text and releasing the models.
#include <algorithm>

#include "platform/core/SystemVersion.hpp"
#include "speech/asr/streaming/EncoderCacheManager.hpp"
#include "speech/asr/streaming/multilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::asr::streaming {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// Decodes the whole id list on each call. The first language found is remembered and not
// overwritten by later calls; resetLocked clears it.
std::string StreamingNemotronMultilingualAsrManager::getPartialTranscript() {
  std::lock_guard lock(mutex_);
  if (!tokenizer_) return "";
  auto decoded = tokenizer_->decode(accumulatedTokenIds_);
  if (!firstDetectedLanguage_ && decoded.detectedLanguage) firstDetectedLanguage_ = decoded.detectedLanguage;
  return std::move(decoded.text);
}

std::vector<TokenTiming> StreamingNemotronMultilingualAsrManager::getTokenTimings() const {
  std::lock_guard lock(mutex_);
  return accumulatedTokenTimings_;
}

StreamingNemotronMultilingualAsrManager::DecodeStats StreamingNemotronMultilingualAsrManager::lastDecodeStats() const {
  std::lock_guard lock(mutex_);
  return lastFinish_;
}

// A token without a timing extends only the id list, so the two lists may differ in length and
// must not be indexed in parallel.
void StreamingNemotronMultilingualAsrManager::recordEmittedToken(std::int64_t tokenId,
                                                                 std::optional<TokenTiming> timing) {
  std::lock_guard lock(mutex_);
  accumulatedTokenIds_.push_back(tokenId);
  if (timing) accumulatedTokenTimings_.push_back(std::move(*timing));
}

void StreamingNemotronMultilingualAsrManager::reset() {
  std::lock_guard lock(mutex_);
  resetLocked();
}

// Clears the transcript and counters first, then rebuilds the model state. A failure in either
// guarded step is logged and not passed on, so the caller gets an empty transcript even if new
// state arrays could not be made.
void StreamingNemotronMultilingualAsrManager::resetLocked() {
  lastDeliveredPartialText_.reset();
  audioBuffer_.clear();
  accumulatedTokenIds_.clear();
  processedChunks_ = 0;
  accumulatedTokenTimings_.clear();
  absoluteFrameBase_ = 0;
  lastFinishTokenTimings_.clear();
  audioBufferOffset_ = 0;
  firstDetectedLanguage_.reset();
  if (vocabularyBias_) vocabularyBias_->resetMatchState();
  try {
    resetStatesLocked();
  } catch (const std::exception& error) {
    logger_.error(std::string("Failed to reset states: ") + error.what());
  }
  if (!useForcedPrefix_) return;
  try {
    // Comes after the state reset, because resetting afterwards would replace the decoding state
    // that the prefix was applied to.
    applyForcedPrefixIfNeededLocked();
  } catch (const std::exception& error) {
    logger_.error(std::string("Forced prefix seeding failed: ") + error.what());
  }
}

// The reset runs first because it allocates new caches and recurrent arrays; the releases below
// then drop them. In the reverse order those arrays would stay allocated after the cleanup.
void StreamingNemotronMultilingualAsrManager::cleanup() {
  std::lock_guard lock(mutex_);
  resetLocked();
  melExtractor_.reset();
  prefetchMelExtractor_.reset();
  models_.encoder.reset();
  models_.decoder.reset();
  models_.joint.reset();
  tokenizer_.reset();
  cacheChannel_.reset();
  cacheTime_.reset();
  cacheLen_.reset();
  melCache_.reset();
  hState_.reset();
  cState_.reset();
  logger_.info("StreamingNemotronMultilingualAsrManager resources cleaned up");
}

// Needs a loaded encoder that declares at least one state and an operating system of version 15 or
// later. Otherwise the caches travel as plain arrays.
bool StreamingNemotronMultilingualAsrManager::encoderIsStatefulLocked() const {
  return models_.encoder && !models_.encoder->modelDescription().stateDescriptionsByName.empty() &&
         platform::operatingSystemVersion().isAtLeast(15);
}

void StreamingNemotronMultilingualAsrManager::resetStates() {
  std::lock_guard lock(mutex_);
  resetStatesLocked();
}

// Covers the decoding state plus the span tracker and its counters. The re-decode of a span uses
// the narrower resetDecodingStateLocked, so its own bookkeeping survives.
void StreamingNemotronMultilingualAsrManager::resetStatesLocked() {
  lastDeliveredPartialText_.reset();
  resetDecodingStateLocked();
  rescue_ = {};
  counters_.detectedBlankSpanCount = 0;
  counters_.blankRescueCount = 0;
}

// Installs new arrays and never clears the old ones in place, since the rescue holds handles to
// them and puts them back afterwards.
void StreamingNemotronMultilingualAsrManager::resetDecodingStateLocked() {
  // Each stream owns its encoder state: one loaded encoder serves every stream of a shared set.
  // A stateful encoder keeps its channel and time caches in that state, so the stream holds no
  // second copy of them (megabytes per stream at the real shapes); only the length travels.
  const bool stateful = encoderIsStatefulLocked();
  if (stateful) {
    // The length array is made before any member changes, so a failure here or in makeState leaves
    // the caches as they were. The other branch likewise builds its whole set before assigning.
    auto length = EncoderCacheManager::createZeroArray({1}, MLMultiArrayDataType::int32);
    encoderState_ = models_.encoder->makeState();
    cacheChannel_.reset();
    cacheTime_.reset();
    cacheLen_ = std::move(length);
  } else {
    auto caches = EncoderCacheManager::createInitialCaches({config_.cacheChannelShape, config_.cacheTimeShape, {1}});
    cacheChannel_ = std::move(caches.channel);
    cacheTime_ = std::move(caches.time);
    cacheLen_ = std::move(caches.len);
  }
  // Both branches deliver a zero length, so the starting value of 1 is written once, after them.
  cacheLen_->data<std::int32_t>()[0] = 1;
  melCache_.reset();
  prefetchedEncoded_.reset();
  prefetchedEncoderProj_.reset();
  const std::vector<std::int64_t> recurrentShape{config_.decoderLayers, 1, config_.decoderHidden};
  hState_ = EncoderCacheManager::createZeroArray(recurrentShape, MLMultiArrayDataType::float32);
  cState_ = EncoderCacheManager::createZeroArray(recurrentShape, MLMultiArrayDataType::float32);
  // No token precedes the first one of a stream, so blank stands in as the previous token.
  lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
}

// For dropping span tracking alone: the caches, recurrent state and transcript stay untouched.
void StreamingNemotronMultilingualAsrManager::resetRescueState() {
  std::lock_guard lock(mutex_);
  rescue_ = {};
  counters_.detectedBlankSpanCount = 0;
  counters_.blankRescueCount = 0;
}

void StreamingNemotronMultilingualAsrManager::applyForcedPrefixIfNeeded() {
  std::lock_guard lock(mutex_);
  applyForcedPrefixIfNeededLocked();
}

// Trims, capitalizes the first character and closes the sentence: "hello world" becomes "Hello
// world.", and a text already ending in a listed mark gets no second one. Text made only of
// whitespace is returned as it came, untrimmed.
std::string StreamingNemotronMultilingualAsrManager::tidyTerminalPunctuation(const std::string& text,
                                                                             const std::optional<std::string>& language) {
  const std::string trimmed = text::trimWhitespaceAndNewlines(text);
  if (trimmed.empty()) return text;
  const auto first = text::decodeScalar(trimmed, 0);
  // Splits by the byte length of the first scalar, not by one byte, so a two-byte letter such as
  // "é" is not cut in half.
  std::string result = text::uppercased(trimmed.substr(0, first.length)) + trimmed.substr(first.length);
  const auto pieces = text::scalarStrings(trimmed);
  static const std::vector<std::string> terminal{".", "!", "?", "\u3002", "\uFF01", "\uFF1F", "\u2026"};
  // The list of pieces cannot be empty here, because blank text has already returned.
  if (std::find(terminal.begin(), terminal.end(), pieces.back()) != terminal.end()) return result;
  // Matches by prefix, so "zh-CN" counts as well as "zh". With no known language the ASCII full
  // stop is used.
  const bool cjk = language && (language->starts_with("zh") || language->starts_with("ja"));
  return result + (cjk ? "\u3002" : ".");
}

// Taken under one lock, so the fields belong to the same moment. The two mel extractors are
// reported only as present or absent.
StreamingNemotronMultilingualAsrManager::StreamState StreamingNemotronMultilingualAsrManager::streamState() const {
  std::lock_guard lock(mutex_);
  return {cacheChannel_,    cacheTime_,      cacheLen_,          encoderState_,        melCache_,
          hState_,          cState_,         lastToken_,         accumulatedTokenIds_, processedChunks_,
          melExtractor_.has_value(), prefetchMelExtractor_.has_value(), tokenInputBuf_, tokenLenBuf_};
}

StreamingNemotronMultilingualAsrManager::RescueState StreamingNemotronMultilingualAsrManager::rescueState() const {
  std::lock_guard lock(mutex_);
  return rescue_;
}

}  // namespace vocastrand::asr::streaming
