// The multilingual recognizer's stream operations: appending audio, decoding it chunk by chunk,
// finishing an utterance, and publishing partial transcripts (held back around blank spans while
// they are tracked).
#include <algorithm>

#include "platform/core/DomainError.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/asr/streaming/StreamingAsrUtils.hpp"
#include "speech/asr/streaming/multilingual/NemotronMultilingualEnvironment.hpp"
#include "speech/asr/streaming/multilingual/NemotronMultilingualPublication.hpp"
#include "speech/asr/streaming/multilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "speech/foundation/ASRConstants.hpp"

namespace vocastrand::asr::streaming {

namespace Environment = NemotronMultilingualEnvironment;
namespace Publication = NemotronMultilingualPublication;

namespace {

// Converts sample counts to encoder frames below; the integer division drops any part of a frame
// left over.
constexpr std::int64_t samplesPerEncoderFrame = ASRConstants::samplesPerEncoderFrame;
// Consumed samples are dropped from the front of the buffer only once more than this many chunks'
// worth has gathered, so the shift is paid rarely.
constexpr std::size_t chunksBeforeCompaction = 16;

}  // namespace

// Call with mutex_ held. A decode path is one of the three single joint models, or the separate
// decoder and joint together; one of that pair alone does not count. The tokenizer is not checked
// here, so finishWithTokenTimings tests it itself.
void StreamingNemotronMultilingualAsrManager::requireReadyLocked() const {
  const bool decodePath = models_.decoderJoint || models_.decoderJointNoEncProj || models_.decoderJointArgmax ||
                          (models_.decoder && models_.joint);
  if (!models_.encoder || !melExtractor_ || !decodePath) throw ASRError::notInitialized();
}

void StreamingNemotronMultilingualAsrManager::appendSamplesLocked(std::span<const float> samples) {
  audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

// Only queues the converted audio, with no readiness check; decoding waits for the next process or
// finish call.
void StreamingNemotronMultilingualAsrManager::appendAudio(const platform::audio::AudioPCMBuffer& buffer) {
  std::lock_guard lock(mutex_);
  StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
}

// Returns an empty string on success, since text leaves through the partial callback and finish.
// An exception from decoding is held until mutex_ is released, so the notices gathered before it
// are still handed on and a callback does not run under the lock.
std::string StreamingNemotronMultilingualAsrManager::process(const std::vector<float>& samples, std::stop_token stop) {
  Notices notices;
  std::exception_ptr failure;
  {
    std::lock_guard lock(mutex_);
    requireReadyLocked();
    appendSamplesLocked(samples);
    try {
      runCompleteChunksLocked(notices, stop);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  StreamingAsrUtils::deliverThenRethrow(notices, failure);
  return "";
}

std::string StreamingNemotronMultilingualAsrManager::process(const platform::audio::AudioPCMBuffer& buffer,
                                                             std::stop_token stop) {
  std::vector<float> samples;
  {
    std::lock_guard lock(mutex_);
    requireReadyLocked();
    // Only the conversion happens in this scope, because the overload called below takes mutex_
    // itself.
    samples = audioConverter_.resampleBuffer(buffer);
  }
  return process(samples, stop);
}

// Decodes while a whole chunk is pending and returns how many ran. With a chunk of 100 and 250
// samples pending, the first pass offers samples 100 to 199 as next, the second has no next, and
// 50 samples stay queued with 2 returned.
std::int64_t StreamingNemotronMultilingualAsrManager::runCompleteChunksLocked(Notices& notices, std::stop_token stop) {
  const auto chunk = static_cast<std::size_t>(config_.chunkSamples());
  // A zero chunk would keep the loop condition true forever.
  if (chunk == 0) return 0;
  std::int64_t ran = 0;
  while (audioBuffer_.size() - audioBufferOffset_ >= chunk) {
    // The chunk after this one, when it is complete already, is run ahead while this one decodes.
    std::optional<std::span<const float>> next;
    if (audioBuffer_.size() - audioBufferOffset_ >= 2 * chunk) {
      next = std::span<const float>(audioBuffer_.data() + audioBufferOffset_ + chunk, chunk);
    }
    bool committed = false;
    try {
      // Both spans point straight into audioBuffer_, so the buffer must not grow or shift until
      // this call returns.
      processChunkTrackedLocked(std::span<const float>(audioBuffer_.data() + audioBufferOffset_, chunk), notices, stop,
                                next, &committed);
    } catch (...) {
      // A blank-span re-decode that failed after the chunk itself was decoded: the chunk is done,
      // so a retry must not decode it again.
      if (committed) audioBufferOffset_ += chunk;
      throw;
    }
    // Moved only after the chunk succeeds, so a failure before the commit leaves it at the front
    // for a retry.
    audioBufferOffset_ += chunk;
    ++ran;
    // The test is strict: with a chunk of 100, an offset of 1600 is kept and 1700 triggers the
    // erase. The offset must return to zero with it, as it counts from the buffer's front.
    if (audioBufferOffset_ > chunksBeforeCompaction * chunk) {
      audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(audioBufferOffset_));
      audioBufferOffset_ = 0;
    }
  }
  return ran;
}

void StreamingNemotronMultilingualAsrManager::processChunkTrackedLocked(std::span<const float> samples,
                                                                        Notices& notices, std::stop_token stop,
                                                                        std::optional<std::span<const float>> next,
                                                                        bool* committed) {
  // On this plain path committed is left untouched, so a throw means the chunk is not done.
  if (!Environment::blankRescueActive() || rescue_.inBlankRescue) {
    processChunkLocked(samples, notices, stop, next);
    return;
  }
  // Publication stays held while the chunk runs, on every way out of it.
  struct Held {
    // A counter rather than a flag, so holds can nest and the inner one ending does not release
    // the outer.
    int& depth;
    explicit Held(int& d) : depth(d) { ++depth; }
    ~Held() { --depth; }
  };
  {
    const Held held(partialPublicationSuppressionDepth_);
    // Taken before the cursor advances, because the span update needs the frame where this chunk
    // began.
    const std::int64_t startFrame = rescue_.frameCursor;
    processChunkLocked(samples, notices, stop, next);
    // Set between decoding and span tracking, so a throw from the tracking tells the caller not to
    // decode these samples again.
    if (committed) *committed = true;
    rescue_.frameCursor += static_cast<std::int64_t>(samples.size()) / samplesPerEncoderFrame;
    updateRescueSpansLocked(samples, startFrame, notices, stop);
  }
  // Must stay outside the block above: while Held is alive the depth is nonzero and this call
  // would return at once.
  publishPartialTranscriptLocked(notices, false);
}

// Queues a notice rather than calling the callback, as mutex_ is held. Without blank rescue each
// call queues the full text; with it, a non-final call lets the open span and the next possible
// span start limit which tokens are shown.
void StreamingNemotronMultilingualAsrManager::publishPartialTranscriptLocked(Notices& notices, bool isFinal) {
  if (partialPublicationSuppressionDepth_ != 0 || rescue_.inBlankRescue || !partialCallback_ || !tokenizer_) return;
  if (!Environment::blankRescueActive()) {
    notices.emplace_back(partialCallback_, tokenizer_->decode(accumulatedTokenIds_).text);
    return;
  }
  std::vector<std::int64_t> ids;
  if (isFinal) {
    ids = accumulatedTokenIds_;
  } else {
    std::optional<Publication::OpenSpan> span;
    if (rescue_.spanOpen) {
      span = Publication::OpenSpan{rescue_.spanStartFrame, rescue_.spanLastSpeechFrame, rescue_.spanPreRollFrames,
                                   rescue_.spanOverflowed};
    }
    // The cursor less the whole frames in preRollTail: with the cursor at 40 and 5 frames of tail,
    // this is 35.
    const std::int64_t nextSpanStart =
        rescue_.frameCursor - static_cast<std::int64_t>(rescue_.preRollTail.size()) / samplesPerEncoderFrame;
    ids = Publication::partialPublicationTokenIds(accumulatedTokenIds_, accumulatedTokenTimings_,
                                                  config_.langTagTokenIds, span, nextSpanStart);
  }
  std::string text = tokenizer_->decode(ids).text;
  // Text equal to the last queued partial is skipped, which also applies to the final one.
  if (lastDeliveredPartialText_ == text) return;
  lastDeliveredPartialText_ = text;
  notices.emplace_back(partialCallback_, std::move(text));
}

std::string StreamingNemotronMultilingualAsrManager::finish(std::stop_token stop) {
  return finishWithTokenTimings(stop).first;
}

std::pair<std::string, std::vector<TokenTiming>> StreamingNemotronMultilingualAsrManager::finishWithTokenTimings(
    std::stop_token stop) {
  Notices notices;
  std::exception_ptr failure;
  std::pair<std::string, std::vector<TokenTiming>> result;
  {
    std::lock_guard lock(mutex_);
    requireReadyLocked();
    // Checked before any decoding, so this failure leaves the queued audio untouched.
    if (!tokenizer_) throw ASRError::notInitialized();
    try {
      // Every complete chunk first, then the remainder padded with zeros to one chunk; the buffer
      // is emptied only once all of them are decoded, so a failure keeps the pending samples.
      bool ran = runCompleteChunksLocked(notices, stop) > 0;
      const std::size_t pending = audioBuffer_.size() - audioBufferOffset_;
      if (pending > 0) {
        // With a chunk of 100 and 30 samples pending, those 30 are followed by 70 zeros.
        std::vector<float> last(static_cast<std::size_t>(config_.chunkSamples()), 0.0F);
        std::copy_n(audioBuffer_.begin() + static_cast<std::ptrdiff_t>(audioBufferOffset_),
                    std::min(pending, last.size()), last.begin());
        bool committed = false;
        try {
          processChunkTrackedLocked(last, notices, stop, std::nullopt, &committed);
        } catch (...) {
          // The padded chunk is already in the accumulated tokens, so its samples go now;
          // otherwise another finish would decode them twice.
          if (committed) {
            audioBuffer_.clear();
            audioBufferOffset_ = 0;
          }
          throw;
        }
        ran = true;
      }
      if (ran) {
        audioBuffer_.clear();
        audioBufferOffset_ = 0;
      }
      if (Environment::blankRescueActive()) {
        // A span still open at the end is closed whatever its quiet run.
        if (rescue_.spanOpen) closeSpanAndMaybeRescueLocked(notices, stop);
        // Comes after the span is closed, which may re-decode, and before the tokens are cleared
        // below.
        publishPartialTranscriptLocked(notices, true);
      }
      auto decoded = tokenizer_->decode(accumulatedTokenIds_);
      // The first language detected is kept; a later decode does not replace it.
      if (!firstDetectedLanguage_) firstDetectedLanguage_ = decoded.detectedLanguage;
      // The token count has to be read before the ids are cleared.
      lastFinish_ = {static_cast<std::int64_t>(accumulatedTokenIds_.size()), firstDetectedLanguage_, processedChunks_};
      lastFinishTokenTimings_ = std::move(accumulatedTokenTimings_);
      // A moved-from vector has no guaranteed contents, so it is cleared explicitly for the next
      // utterance.
      accumulatedTokenTimings_.clear();
      accumulatedTokenIds_.clear();
      // Lets the next utterance publish a partial even when its text matches the last one of this
      // utterance.
      lastDeliveredPartialText_.reset();
      if (vocabularyBias_) vocabularyBias_->resetMatchState();
      result.first = appendTerminalPunctuation_ ? tidyTerminalPunctuation(decoded.text, lastFinish_.detectedLanguage)
                                                : std::move(decoded.text);
      // A copy, so lastFinishTokenTimings can still return the same timings later.
      result.second = lastFinishTokenTimings_;
    } catch (...) {
      failure = std::current_exception();
    }
  }
  StreamingAsrUtils::deliverThenRethrow(notices, failure);
  return result;
}

std::vector<TokenTiming> StreamingNemotronMultilingualAsrManager::lastFinishTokenTimings() const {
  std::lock_guard lock(mutex_);
  return lastFinishTokenTimings_;
}

std::size_t StreamingNemotronMultilingualAsrManager::pendingSamples() const {
  std::lock_guard lock(mutex_);
  // Consumed samples may still sit at the front: 1700 stored with an offset of 1600 gives 100.
  return audioBuffer_.size() - audioBufferOffset_;
}

std::int64_t StreamingNemotronMultilingualAsrManager::processedChunks() const {
  std::lock_guard lock(mutex_);
  return processedChunks_;
}

std::int64_t StreamingNemotronMultilingualAsrManager::vadConsecutiveLowChunks() const {
  std::lock_guard lock(mutex_);
  return vadConsecutiveLowChunks_;
}

// processChunkTrackedLocked raises and lowers the depth within one hold of mutex_, so its
// temporary raise is not visible here.
int StreamingNemotronMultilingualAsrManager::partialPublicationSuppressionDepth() const {
  std::lock_guard lock(mutex_);
  return partialPublicationSuppressionDepth_;
}

}  // namespace vocastrand::asr::streaming
