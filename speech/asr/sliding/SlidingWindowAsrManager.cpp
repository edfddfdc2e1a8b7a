/*
 * Cuts a live audio stream into overlapping windows, decodes each with the recognizer and merges
 * the results into a confirmed and a volatile transcript. Audio queued by streamAudio is resampled
 * on an intake thread, appended to a sample buffer and decoded whenever a whole window is there;
 * finish() closes the queue, waits for that thread to flush the rest and returns the text. Methods
 * ending in Locked need the manager's lock, which is released only while the recognizer runs.
 * Since reset() can come in during that gap, it raises a timeline counter that makes the late
 * result be dropped. Models must be loaded before streaming starts.
 */
#include "speech/asr/sliding/SlidingWindowAsrManager.hpp"

#include <algorithm>
#include <cmath>

#include "platform/core/Clock.hpp"
#include "platform/core/DomainError.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/foundation/ASRConstants.hpp"
#include "speech/foundation/ErrorText.hpp"
#include "speech/foundation/NumberText.hpp"
#include "speech/text/Graphemes.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::asr::sliding {

namespace {

constexpr std::int64_t frameSamples = ASRConstants::samplesPerEncoderFrame;

// Makes words comparable regardless of case and surrounding marks: "Hello," and "hello" give the
// same key. Marks inside a word stay, and a word made only of marks gives an empty key.
std::string trimmedWordKey(std::string_view word) {
  const std::vector<char32_t> scalars = text::scalars(text::lowercased(word));
  std::size_t first = 0;
  std::size_t last = scalars.size();
  const auto trimmed = [](char32_t c) { return text::isPunctuation(c) || text::isSpaceOrTab(c); };
  while (first < last && trimmed(scalars[first])) ++first;
  while (last > first && trimmed(scalars[last - 1])) --last;
  std::string key;
  for (std::size_t i = first; i < last; ++i) text::appendUtf8(key, scalars[i]);
  return key;
}

// Gives nullopt for text that is empty or only spaces, so callers can tell "no word" from a word.
std::optional<std::string> lastSpaceSeparatedPiece(std::string_view text) {
  std::vector<std::string> pieces = text::splitDroppingEmpty(text, ' ');
  if (pieces.empty()) return std::nullopt;
  return std::move(pieces.back());
}

// Removes `candidate` from `text` when it is the whole text or its space-led suffix.
bool removeFromEnd(std::string& text, const std::string& candidate) {
  if (text == candidate) {
    text.clear();
    return true;
  }
  // The leading space makes the match fall on a word boundary: "world" is cut from "hello world",
  // leaving "hello", but not from "helloworld". The space goes too, so no trailing blank is left.
  const std::string suffix = " " + candidate;
  if (text.ends_with(suffix)) {
    text.resize(text.size() - suffix.size());
    return true;
  }
  return false;
}

// The token history handed to the recognizer with each window. It reads the previous window's
// last word, the tokens before it that its repeat search reaches (at most 15), and the words near
// the new window's start (a repeat must lie within a few frames of a new token); older tokens
// cannot change a decode. Handing it only that tail keeps the cost of a window from growing with
// the length of the stream.
constexpr std::int64_t historyFrameMargin = 64;          // 5.12 s before the window
constexpr std::size_t historyMinimumTokens = 48;
// One more than the 15 tokens the repeat search reaches back, so the cut never falls within its
// reach.
constexpr std::int64_t historyTokensBeforeLastWord = 16;

// Where that tail begins in the history: at a word start at least 48 tokens and 64 frames before
// the window's first frame, with the last word at least 16 tokens in; 0 (everything) otherwise.
std::size_t historyStart(const std::vector<int>& tokens, const std::vector<std::int64_t>& frames,
                         std::int64_t windowStartFrame, const TokenVocabulary& vocabulary) {
  const std::size_t count = tokens.size();
  // Tokens and frames are read by the same index, so lists of different length cannot be cut
  // reliably and the whole history is handed over. A history of 48 tokens or fewer is not worth
  // cutting.
  if (frames.size() != count || count <= historyMinimumTokens) return 0;
  const auto pieceText = [&](std::size_t i) {
    const auto entry = vocabulary.find(tokens[i]);
    return entry != vocabulary.end() ? entry->second : std::string();
  };
  // A word starts at token i by the seam rule the recognizer itself applies to the history,
  // which looks at the token after it too.
  const auto startsWord = [&](std::size_t i) {
    // The rule looks at the piece and its successor; for the last token there is none, so the span
    // is given a length of one instead of an empty second piece.
    const std::string pair[2] = {pieceText(i), i + 1 < count ? pieceText(i + 1) : std::string()};
    return AsrManager::startsWordPiece(std::span<const std::string>(pair, i + 1 < count ? 2 : 1), 0);
  };
  // For a window starting at frame 200 the threshold is 136. It is negative for windows near the
  // start of the stream, so no frame lies before it and everything is kept.
  const std::int64_t threshold = windowStartFrame - historyFrameMargin;
  // Walks back from the end until 48 tokens are in and the token just before the cut has a known
  // frame below the threshold. With 100 tokens the cut is therefore at index 52 or earlier. A
  // frame of -1 marks a token without a timestamp, which says nothing about its position, so the
  // walk goes past it.
  std::size_t start = count;
  while (start > 0 &&
         (count - start < historyMinimumTokens || frames[start - 1] < 0 || frames[start - 1] >= threshold)) {
    --start;
  }
  while (start > 0 && !startsWord(start)) --start;
  if (start == 0) return 0;
  std::vector<std::string> pieces;
  pieces.reserve(count - start);
  for (std::size_t i = start; i < count; ++i) pieces.push_back(pieceText(i));
  // The index is relative to the cut, because pieces begins there, so it directly counts the
  // tokens kept before the last word. With too few of them the whole history is used.
  const auto lastWord = AsrManager::trailingWordStartIndex(pieces);
  if (!lastWord || *lastWord < historyTokensBeforeLastWord) return 0;
  return start;
}

// The error must not be null: rethrow_exception requires a real exception.
bool isCancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const platform::CancellationError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

// The intake thread with the outcome finish() waits for. The thread is joined when the task is
// dropped (the manager's destructor), never while the manager's lock is held.
struct SlidingWindowAsrManager::IntakeTask {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::exception_ptr error;
  // Declared last so that it is destroyed, and thereby joined, before the mutex, condition
  // variable and outcome the thread still uses.
  std::jthread thread;

  // The outcome is written under the mutex before the waiters are woken, so a waiter that sees
  // done also sees the error.
  void finishWith(std::exception_ptr failure) {
    {
      std::lock_guard lock(mutex);
      done = true;
      error = std::move(failure);
    }
    ended.notify_all();
  }
  // done is not cleared again, so a later call returns the same outcome at once. The predicate
  // also covers a task that ended before the wait began.
  std::exception_ptr wait() {
    std::unique_lock lock(mutex);
    ended.wait(lock, [this] { return done; });
    return error;
  }
};

// The current subscriber's channel, behind a lock of its own: a channel's termination handler may
// run on any thread, the manager's own operations included, and must not need the manager's lock.
struct SlidingWindowAsrManager::UpdateSink {
  std::mutex mutex;
  std::shared_ptr<Channel<SlidingWindowTranscriptionUpdate>> channel;

  // Returns a shared pointer, so the channel stays alive for the caller even if it is replaced
  // right after the lock is released.
  std::shared_ptr<Channel<SlidingWindowTranscriptionUpdate>> current() {
    std::lock_guard lock(mutex);
    return channel;
  }
  // Hands the previous channel back instead of finishing it here: finishing can run its
  // termination handler, which calls forget() and would wait for this same mutex.
  std::shared_ptr<Channel<SlidingWindowTranscriptionUpdate>> replace(
      std::shared_ptr<Channel<SlidingWindowTranscriptionUpdate>> next) {
    std::lock_guard lock(mutex);
    return std::exchange(channel, std::move(next));
  }
  void forget(const Channel<SlidingWindowTranscriptionUpdate>* ended) {
    std::lock_guard lock(mutex);
    // A replaced channel may end after its successor is installed. Comparing the pointers keeps
    // that late ending from removing the new subscriber.
    if (channel.get() == ended) channel.reset();
  }
};

// The sample counts are taken from the configuration once, here. The configuration is not checked
// yet; startStreaming() does that.
SlidingWindowAsrManager::SlidingWindowAsrManager(SlidingWindowAsrConfig config)
    : audioConverter_(platform::audio::AudioFormat::monoFloat(16000.0)),
      config_(std::move(config)),
      chunkSamples_(config_.chunkSamples()),
      leftSamples_(config_.leftContextSamples()),
      rightSamples_(config_.rightContextSamples()),
      updates_(std::make_shared<UpdateSink>()) {
  logger_.info("Initialized SlidingWindowAsrManager with config: chunk=" + numberText(config_.chunkSeconds) +
               "s left=" + numberText(config_.leftContextSeconds) + "s right=" +
               numberText(config_.rightContextSeconds) + "s");
}

SlidingWindowAsrManager::~SlidingWindowAsrManager() {
  // Closing the queue first lets an intake thread that is waiting for audio wake up.
  input_.finish();
  std::vector<std::shared_ptr<IntakeTask>> tasks;
  {
    // The tasks are only collected under the lock. Joining here would deadlock, since an intake
    // thread needs this lock to finish its current window.
    std::lock_guard lock(mutex_);
    cancellation_.request_stop();
    tasks = std::move(replacedTasks_);
    if (recognizerTask_) tasks.push_back(std::move(recognizerTask_));
  }
  // Covers the earlier runs as well as the current one. Their threads use this manager through a
  // plain pointer, so all must have ended before its members go.
  for (auto& task : tasks) {
    task->thread.request_stop();
    if (task->thread.joinable()) task->thread.join();
  }
  if (auto channel = updates_->replace(nullptr)) channel->finish();
}

// ---- Models and vocabulary ----

void SlidingWindowAsrManager::loadModels(const std::optional<std::filesystem::path>& folder,
                                         models::ProgressHandler progressHandler, std::stop_token stop) {
  logger_.info("Loading ASR models...");
  // Version and precision must be the same in the download and the load below, or the load would
  // look for a different set than the one fetched.
  const std::filesystem::path downloaded = AsrModels::download(folder, false, AsrModelVersion::v3,
                                                               ParakeetEncoderPrecision::int8, progressHandler, stop);
  AsrModelLoadOptions options;
  options.progressHandler = progressHandler;
  loadModels(AsrModels::load(downloaded, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, options, stop));
}

void SlidingWindowAsrManager::loadModels(AsrModels models) {
  logger_.info("Loading SlidingWindowAsrManager with provided models");
  // Built and loaded apart from the installed recognizer, which stays in use until this one works.
  auto manager = std::make_shared<AsrManager>(config_.asrConfig());
  manager->loadModels(std::move(models));
  // A set without a model its version needs could decode nothing.
  if (!manager->isAvailable()) throw ASRError::modelLoadFailed();
  {
    // Only the pointer swap needs the lock. A window being decoded holds its own reference, so its
    // decode finishes on the old recognizer.
    std::lock_guard lock(mutex_);
    asrManager_ = std::move(manager);
  }
  logger_.info("SlidingWindowAsrManager loaded successfully");
}

void SlidingWindowAsrManager::configureVocabularyBoosting(ctc::CustomVocabularyContext vocabulary,
                                                          ctc::CtcModels ctcModels,
                                                          std::optional<vocabulary::VocabularyRescorer::Config> config) {
  // Counted before the vocabulary is moved into the session; afterwards the list may be empty.
  const std::size_t terms = vocabulary.terms.size();
  // Built without the lock so that streaming is not held up. Once installed it applies from the
  // next rescoring step on, and it also changes how finish() assembles the final text.
  auto session = std::make_shared<const vocabulary::VocabularyBoostingSession>(std::move(vocabulary),
                                                                                std::move(ctcModels), std::move(config));
  {
    std::lock_guard lock(mutex_);
    vocabularyBoosting_ = std::move(session);
  }
  logger_.info("Vocabulary boosting configured with " + std::to_string(terms) +
               " terms (isLargeVocab: " + (terms > 10 ? "true" : "false") + ")");
}

// ---- Streaming ----

int SlidingWindowAsrManager::decoderLayersLocked() { return asrManager_ ? asrManager_->decoderLayerCount() : 2; }

// Begins a new run: decoder state, token history and failure figures start afresh, while the
// sample buffer, schedule position, transcripts and processedChunks_ carry over until reset().
// Both checks come before the first change, so a refused start leaves the state untouched.
void SlidingWindowAsrManager::startStreaming(AudioSource source) {
  std::lock_guard lock(mutex_);
  config_.validate();
  if (!asrManager_) throw ASRError::notInitialized();
  logger_.info("Starting sliding-window ASR engine for source: " + std::string(caseName(source)) + "...");
  audioSource_ = source;
  // Needs the recognizer checked above, because the state is sized by that recognizer's number of
  // decoder layers.
  decoderState_.emplace(decoderLayersLocked());
  segmentIndex_ = 0;
  lastProcessedFrame_ = 0;
  accumulatedTokens_.clear();
  accumulatedTokenTimestamps_.clear();
  lastWindowRenderedLastWord_.reset();
  failedWindowCount_ = 0;
  lastWindowError_.reset();
  startTime_ = platform::currentClock().wallNow();
  windowSpans_.clear();
  // A start after cancel() runs on a new cancellation source; the input queue stays as it is.
  if (cancellation_.stop_requested()) cancellation_ = std::stop_source();
  // The earlier thread cannot be joined here, since the lock it may need is held. It is set aside
  // and joined by the destructor.
  if (recognizerTask_) replacedTasks_.push_back(std::move(recognizerTask_));
  auto task = std::make_shared<IntakeTask>();
  // The token is taken now because cancellation_ may be replaced by a later start; this run must
  // keep listening to its own source.
  const std::stop_token cancelled = cancellation_.get_token();
  // The task goes in as a plain pointer on purpose. A shared one would let the thread own its own
  // task, and releasing it last would make the thread join itself.
  task->thread = std::jthread([this, raw = task.get(), cancelled](std::stop_token own) {
    // Either the manager's cancel() or the thread's own stop (the destructor) ends the intake.
    std::stop_source either;
    // A stop callback runs at once if the stop was already requested, so a cancel() arriving
    // before this point is not lost.
    std::stop_callback onCancel(cancelled, [&] { either.request_stop(); });
    std::stop_callback onOwn(own, [&] { either.request_stop(); });
    runIntake(*raw, either.get_token());
  });
  recognizerTask_ = std::move(task);
  logger_.info("Sliding-window ASR engine started successfully");
}

// Only queues the buffer and does not take the manager's lock, so the audio producer does not wait
// for conversion or decoding.
void SlidingWindowAsrManager::streamAudio(const platform::audio::AudioPCMBuffer& buffer) {
  (void)input_.yield(buffer);
}

// Thread body: takes buffers in order until the queue ends, then flushes. Cancellation leaves no
// error, while any other exception that escapes becomes the outcome that finish() rethrows.
void SlidingWindowAsrManager::runIntake(IntakeTask& task, std::stop_token stop) {
  std::exception_ptr failure;
  try {
    logger_.info("Recognition task started, waiting for audio...");
    while (true) {
      // Comes back empty both when the queue has ended and when a stop was requested; the check
      // after the loop tells the two apart.
      std::optional<platform::audio::AudioPCMBuffer> buffer = input_.next(stop);
      if (!buffer) break;
      if (stop.stop_requested()) throw platform::CancellationError();
      std::vector<float> samples;
      try {
        // Resampling runs without the manager's lock, so other calls are not blocked meanwhile.
        samples = audioConverter_.resampleBuffer(*buffer);
      } catch (const platform::CancellationError&) {
        throw;
      } catch (const std::exception&) {
        // A conversion that fails while a stop is under way counts as part of the cancellation,
        // not as an audio error.
        if (stop.stop_requested()) throw platform::CancellationError();
        const auto error = SlidingWindowAsrError::audioBufferProcessingFailed(std::current_exception());
        logger_.error("Audio buffer processing error: " + error.description());
        // A buffer that cannot be converted is skipped and the stream goes on. No silence takes
        // its place, so later sample positions are counted as if it had not been there.
        std::lock_guard lock(mutex_);
        attemptErrorRecoveryLocked(error);
        continue;
      }
      // A unique_lock rather than a lock_guard, because the window step releases and retakes it
      // around the decode.
      std::unique_lock lock(mutex_);
      appendSamplesAndProcessLocked(lock, samples, stop);
    }
    // A cancelled intake ends without decoding what remains.
    if (stop.stop_requested()) throw platform::CancellationError();
    {
      std::unique_lock lock(mutex_);
      flushRemainingLocked(lock, stop);
    }
    if (stop.stop_requested()) throw platform::CancellationError();
    logger_.info("Recognition task completed");
  } catch (const platform::CancellationError&) {
    // Cancelled: the task ends at once, without an error.
  } catch (...) {
    failure = std::current_exception();
  }
  // Comes after both catch blocks, so finish() is woken after success, cancellation and failure
  // alike. Without it finish() would wait forever.
  task.finishWith(failure);
}

ChannelReader<SlidingWindowTranscriptionUpdate> SlidingWindowAsrManager::transcriptionUpdates() {
  auto channel = std::make_shared<Channel<SlidingWindowTranscriptionUpdate>>();
  std::weak_ptr<UpdateSink> sink = updates_;
  // The handler holds the sink weakly, so a channel that outlives the manager finds nothing to do.
  // It holds the channel as a plain pointer, used only for comparison; a shared one would make the
  // channel keep itself alive.
  channel->onTermination([sink, raw = channel.get()] {
    if (auto alive = sink.lock()) alive->forget(raw);
  });
  // The previous subscriber would otherwise wait for updates that never come.
  if (auto previous = updates_->replace(channel)) previous->finish();
  return ChannelReader<SlidingWindowTranscriptionUpdate>(std::move(channel));
}

void SlidingWindowAsrManager::publishLocked(SlidingWindowTranscriptionUpdate update) {
  // With no subscriber the update is dropped. Updates are not stored here, so a new subscriber
  // sees only those published after it joined.
  if (auto channel = updates_->current()) (void)channel->yield(std::move(update));
}

// Closes the input, waits for the queued audio to be decoded, then builds the final text. Throws
// the intake's own error if it failed, or the last window error if no window succeeded.
std::string SlidingWindowAsrManager::finish() {
  std::shared_ptr<IntakeTask> task;
  {
    std::lock_guard lock(mutex_);
    logger_.info("Finishing sliding-window ASR...");
    input_.finish();
    // Copied, not moved, so a second finish() finds the same ended task and gets its outcome
    // again.
    task = recognizerTask_;
  }
  // Waited for without the manager's lock, which the intake thread needs to drain and flush.
  if (task) {
    if (const std::exception_ptr failure = task->wait()) {
      try {
        std::rethrow_exception(failure);
      } catch (...) {
        logger_.error("Recognition task failed: " + currentErrorText());
        throw;
      }
    }
  }
  std::lock_guard lock(mutex_);
  // An empty transcript could mean silence; this separates it from a stream in which windows were
  // tried and none succeeded. A single success since the last reset() is enough to return text
  // instead.
  if (processedChunks_ == 0 && lastWindowError_) {
    logger_.error("All " + std::to_string(failedWindowCount_) +
                  " window(s) failed to process; throwing last error instead of returning an empty transcript");
    throw *lastWindowError_;
  }
  if (failedWindowCount_ > 0) {
    logger_.warning(std::to_string(failedWindowCount_) +
                    " window(s) failed during streaming; transcript may be missing segments");
  }
  std::string text;
  // Without boosting the text is made from all tokens in one go. With boosting the replaced words
  // exist only in the transcripts, so those are joined instead: "hello there" and "world" give
  // "hello there world".
  if (!vocabularyBoosting_ && !accumulatedTokens_.empty() && asrManager_) {
    text = asrManager_->convertTokensToText(accumulatedTokens_);
  } else {
    text = appendingVolatile(confirmedTranscript_, volatileTranscript_);
  }
  logger_.info("Final transcription: " + std::to_string(text::graphemeCount(text)) + " characters");
  return text;
}

// Returns to an empty stream at sample 0. The intake task, the queued input, the subscriber, the
// vocabulary and the peak buffer figure are left alone, so streaming can go on without a new
// start.
void SlidingWindowAsrManager::reset() {
  std::lock_guard lock(mutex_);
  volatileTranscript_.clear();
  confirmedTranscript_.clear();
  processedChunks_ = 0;
  failedWindowCount_ = 0;
  lastWindowError_.reset();
  startTime_ = platform::currentClock().wallNow();
  sampleBuffer_.clear();
  // Buffer, buffer start and next centre describe positions in one stream and have to go back to 0
  // together, or window offsets would point outside the buffer.
  bufferStartIndex_ = 0;
  nextWindowCenterStart_ = 0;
  if (asrManager_) decoderState_.emplace(decoderLayersLocked());
  segmentIndex_ = 0;
  lastProcessedFrame_ = 0;
  accumulatedTokens_.clear();
  accumulatedTokenTimestamps_.clear();
  lastWindowRenderedLastWord_.reset();
  windowSpans_.clear();
  // Tells a window being decoded right now that its result belongs to the old stream. The piece of
  // audio it came from is then abandoned as well.
  ++timeline_;
  logger_.info("SlidingWindowAsrManager reset for source: " + std::string(caseName(audioSource_)));
}

// Stops the run without flushing: audio not yet decoded is given up. The transcripts so far stay
// readable.
void SlidingWindowAsrManager::cancel() {
  input_.finish();
  {
    std::lock_guard lock(mutex_);
    cancellation_.request_stop();
  }
  // Done after the lock is released, as finishing the channel can run a handler. The subscriber's
  // reader then comes to its end instead of waiting on.
  if (auto channel = updates_->replace(nullptr)) channel->finish();
  logger_.info("SlidingWindowAsrManager cancelled");
}

void SlidingWindowAsrManager::cleanup() {
  cancel();
  std::shared_ptr<AsrManager> manager;
  {
    std::lock_guard lock(mutex_);
    // Taken out under the lock and cleaned up outside it. From here on startStreaming() throws
    // until models are loaded again.
    manager = std::move(asrManager_);
  }
  if (manager) manager->cleanup();
  logger_.info("SlidingWindowAsrManager resources cleaned up");
}

AudioSource SlidingWindowAsrManager::source() {
  std::lock_guard lock(mutex_);
  return audioSource_;
}

std::string SlidingWindowAsrManager::volatileTranscript() {
  std::lock_guard lock(mutex_);
  return volatileTranscript_;
}

std::string SlidingWindowAsrManager::confirmedTranscript() {
  std::lock_guard lock(mutex_);
  return confirmedTranscript_;
}

std::vector<int> SlidingWindowAsrManager::accumulatedTokens() {
  std::lock_guard lock(mutex_);
  return accumulatedTokens_;
}

std::optional<SlidingWindowAsrError> SlidingWindowAsrManager::lastWindowError() {
  std::lock_guard lock(mutex_);
  return lastWindowError_;
}

SlidingWindowAsrManager::Progress SlidingWindowAsrManager::progress() {
  // One lock for all figures, so they describe the same moment and can be compared with each
  // other.
  std::lock_guard lock(mutex_);
  Progress figures;
  figures.segmentIndex = segmentIndex_;
  figures.processedChunks = processedChunks_;
  figures.failedWindowCount = failedWindowCount_;
  figures.lastProcessedFrame = lastProcessedFrame_;
  figures.bufferStartIndex = bufferStartIndex_;
  figures.bufferedSamples = static_cast<std::int64_t>(sampleBuffer_.size());
  figures.peakBufferedSamples = peakBufferedSamples_;
  figures.nextWindowCenterStart = nextWindowCenterStart_;
  return figures;
}

// Lists each window as it was scheduled, including those whose decode failed, because the span is
// recorded before the decode.
std::vector<SlidingWindowAsrManager::WindowSpan> SlidingWindowAsrManager::windowSpans() {
  std::lock_guard lock(mutex_);
  return windowSpans_;
}

// ---- The window schedule ----

void SlidingWindowAsrManager::appendSamplesAndProcess(std::span<const float> samples) {
  std::unique_lock lock(mutex_);
  appendSamplesAndProcessLocked(lock, samples, cancellation_.get_token());
}

void SlidingWindowAsrManager::flushRemaining() {
  // The lock must be a unique_lock, since the flush hands it on to the window step to be released
  // and retaken.
  std::unique_lock lock(mutex_);
  flushRemainingLocked(lock, cancellation_.get_token());
}

void SlidingWindowAsrManager::appendSamplesAndProcessLocked(std::unique_lock<std::mutex>& lock,
                                                            std::span<const float> samples, std::stop_token stop) {
  if (chunkSamples_ < 1) config_.validate();  // a schedule that cannot advance is refused
  // Remembered so that a reset() during a decode can be noticed: the old positions below are then
  // no longer valid.
  const std::uint64_t timeline = timeline_;
  std::size_t offset = 0;
  // The piece is appended up to the end of the next window at a time, and each complete window is
  // decoded and the buffer trimmed before the rest goes in: the same windows as appending the whole
  // piece first, with at most L + 2C + R samples held.
  while (offset < samples.size()) {
    // A window can be decoded once its right context has arrived. With the defaults the first one
    // ends at 0 + 176,000 + 32,000 = 208,000 samples, or 13 s.
    const std::int64_t windowEnd = nextWindowCenterStart_ + chunkSamples_ + rightSamples_;
    const std::int64_t missing = std::max<std::int64_t>(windowEnd - receivedLocked(), 0);
    // When nothing is missing, the whole rest is taken. Taking the minimum there would give 0, and
    // the loop would never end.
    const std::size_t take =
        missing == 0 ? samples.size() - offset
                     : std::min(samples.size() - offset, static_cast<std::size_t>(missing));
    sampleBuffer_.insert(sampleBuffer_.end(), samples.begin() + static_cast<std::ptrdiff_t>(offset),
                         samples.begin() + static_cast<std::ptrdiff_t>(offset + take));
    offset += take;
    peakBufferedSamples_ = std::max(peakBufferedSamples_, static_cast<std::int64_t>(sampleBuffer_.size()));
    // Works off each window that is already complete, since more than one can be if the buffer was
    // ahead of the schedule.
    while (true) {
      const std::int64_t c = nextWindowCenterStart_;
      const std::int64_t end = c + chunkSamples_ + rightSamples_;
      if (receivedLocked() < end) break;
      // Left context is cut off at the start of the stream. With the defaults the first window is
      // 0 to 208,000; the second has its centre at 176,000 and spans 144,000 to 384,000.
      const std::int64_t start = std::max<std::int64_t>(0, c - leftSamples_);
      if (std::max(start, bufferStartIndex_) >= end) break;
      // After a reset() the rest of this piece belongs to the old stream, so it is dropped and the
      // schedule is not touched.
      if (!processWindowLocked(lock, start, end, false, stop) || timeline != timeline_) return;
      // Moves by the centre only, which makes neighbouring windows overlap by both contexts. A
      // failed window also gets here, so it is passed over and not retried.
      nextWindowCenterStart_ = c + chunkSamples_;
      trimBufferLocked();
    }
  }
}

// Decodes what is left at the end of the stream, one centre at a time and without right context.
// The last window reaches further back than usual, so that a short remainder still comes with
// plenty of audio.
void SlidingWindowAsrManager::flushRemainingLocked(std::unique_lock<std::mutex>& lock, std::stop_token stop) {
  if (chunkSamples_ < 1) config_.validate();
  const std::uint64_t timeline = timeline_;
  while (true) {
    const std::int64_t c = nextWindowCenterStart_;
    const std::int64_t received = receivedLocked();
    if (c >= received) return;
    // At most one chunk. A remainder longer than that, which arises while waiting for right
    // context, takes two passes.
    const std::int64_t take = std::min(received - c, chunkSamples_);
    const std::int64_t end = c + take;
    std::int64_t start = std::max<std::int64_t>(0, c - leftSamples_);
    const bool isLast = end >= received;
    // With the defaults, 500,000 samples received and the centre at 352,000, the remainder is
    // 148,000 samples. The usual start would be 320,000; this moves it to 500,000 - 176,000 -
    // 32,000 = 292,000.
    if (isLast) start = std::min(start, std::max<std::int64_t>(0, end - chunkSamples_ - leftSamples_));
    if (std::max(start, bufferStartIndex_) >= end) return;
    if (!processWindowLocked(lock, start, end, isLast, stop) || timeline != timeline_) return;
    nextWindowCenterStart_ = c + take;
    trimBufferLocked();
  }
}

void SlidingWindowAsrManager::trimBufferLocked() {
  // Keeps a whole chunk more than the next regular window needs, because the last window of the
  // flush may start that far back. With the next centre at 352,000 and default settings, audio
  // from 144,000 on is kept.
  const std::int64_t keepFrom = std::max<std::int64_t>(0, nextWindowCenterStart_ - leftSamples_ - chunkSamples_);
  const std::int64_t drop = keepFrom - bufferStartIndex_;
  if (drop >= 1 && drop <= static_cast<std::int64_t>(sampleBuffer_.size())) {
    sampleBuffer_.erase(sampleBuffer_.begin(), sampleBuffer_.begin() + drop);
    // Must change by exactly the number of samples erased; the conversion between stream positions
    // and buffer offsets depends on it.
    bufferStartIndex_ += drop;
  }
}

// Decodes one window and merges its result. The lock is held on entry and on return but released
// during the decode. False means only that reset() came in between; a failure or a cancellation
// returns true, so the caller's schedule moves on.
bool SlidingWindowAsrManager::processWindowLocked(std::unique_lock<std::mutex>& lock, std::int64_t start,
                                                  std::int64_t end, bool isLastChunk, std::stop_token stop) {
  auto& clock = platform::currentClock();
  const auto began = clock.now();
  windowSpans_.push_back({start, end, isLastChunk});
  if (!decoderState_) {
    logger_.error("Decoder state not initialized");
    return true;
  }
  if (!asrManager_) return true;

  // Stream positions become buffer offsets by subtracting the buffer's start. A start that has
  // already been trimmed away is moved up to the first sample still held.
  const std::int64_t from = std::max<std::int64_t>(0, start - bufferStartIndex_);
  // A copy, because the buffer may be changed or cleared while the lock is released.
  const std::vector<float> window(sampleBuffer_.begin() + from, sampleBuffer_.begin() + (end - bufferStartIndex_));
  const std::uint64_t timeline = timeline_;
  // A reference of its own keeps the recognizer alive through the decode, even if loadModels() or
  // cleanup() takes it out of the manager meanwhile.
  const std::shared_ptr<AsrManager> recognizer = asrManager_;
  // Shares the state arrays, as the decoder is handed the state in-out; it replaces the held state
  // only after a successful decode.
  TdtDecoderState state = *decoderState_;
  const std::size_t kept =
      historyStart(accumulatedTokens_, accumulatedTokenTimestamps_, start / frameSamples, recognizer->vocabulary());
  // Copies too, for the same reason as the samples: the decode must not read the history while
  // others can change it.
  const std::vector<int> previousTokens(accumulatedTokens_.begin() + static_cast<std::ptrdiff_t>(kept),
                                        accumulatedTokens_.end());
  const std::optional<std::vector<std::int64_t>> previousTimestamps(
      std::in_place, accumulatedTokenTimestamps_.begin() + static_cast<std::ptrdiff_t>(std::min(kept, accumulatedTokenTimestamps_.size())),
      accumulatedTokenTimestamps_.end());

  // The recognizer runs without the manager's lock.
  lock.unlock();
  AsrManager::ChunkTranscription chunk;
  std::exception_ptr failure;
  try {
    chunk = recognizer->transcribeChunk(window, state, previousTokens, previousTimestamps, start / frameSamples,
                                        isLastChunk, config_.language, stop);
  } catch (...) {
    // Only stored here, so that the lock is held again before the failure is handled.
    failure = std::current_exception();
  }
  lock.lock();
  if (timeline != timeline_) return false;  // reset meanwhile: the window belongs to the old timeline

  if (failure) {
    // A cancelled decode is not a failed window: it is not counted, and the decoder state from
    // before stays in place.
    if (isCancellation(failure) || stop.stop_requested()) return true;
    ++failedWindowCount_;
    lastWindowError_ = SlidingWindowAsrError::modelProcessingFailed(failure);
    logger_.error("Model processing error (window failure #" + std::to_string(failedWindowCount_) +
                  "): " + lastWindowError_->description());
    // Recovery gets its own copy, so it does not depend on the member that lastWindowError() also
    // reads.
    const SlidingWindowAsrError error = *lastWindowError_;
    attemptErrorRecoveryLocked(error);
    return true;
  }
  // Reached only after success. A failed decode may have changed its working copy partway, and
  // that copy is discarded.
  decoderState_ = state;

  // Trailing tokens the new window decoded again leave the history and, as text, the transcripts.
  const std::vector<int> removed =
      dropSupersededTokens(accumulatedTokens_, accumulatedTokenTimestamps_, chunk.droppedPreviousTokens);
  if (!removed.empty()) {
    if (asrManager_) {
      const std::string removedText = asrManager_->convertTokensToText(removed);
      if (!removedText.empty()) {
        // The plain text of the dropped tokens is tried first. If boosting had replaced that word,
        // the transcript holds the replacement instead, and the remembered last word finds it.
        std::vector<std::string> candidates{removedText};
        if (lastWindowRenderedLastWord_) candidates.push_back(*lastWindowRenderedLastWord_);
        removeSupersededText(volatileTranscript_, confirmedTranscript_, candidates);
      }
    }
  }

  // Timestamps count from the window's start; shifted by it they count from the start of the
  // stream and can be compared across windows.
  const std::vector<std::int64_t> globalFrames = applyGlobalFrameOffset(chunk.timestamps, start);
  const double processingTime = std::chrono::duration<double>(clock.now() - began).count();
  // cleanup() may have removed the recognizer during the decode, and the text steps below need
  // one.
  if (!asrManager_) return true;

  const std::string rawText = asrManager_->convertTokensToText(chunk.tokens);
  std::vector<TokenTiming> timings = asrManager_->createTokenTimings(chunk.tokens, globalFrames, chunk.confidences, {});
  const float confidence = asrManager_->calculateConfidence(static_cast<std::int64_t>(chunk.tokens.size()),
                                                            text::trimWhitespaceAndNewlines(rawText).empty(),
                                                            chunk.confidences);

  accumulatedTokens_.insert(accumulatedTokens_.end(), chunk.tokens.begin(), chunk.tokens.end());
  const std::size_t tokenCount = chunk.tokens.size();
  // Surplus frames are cut off and missing ones filled with -1, so both lists stay equally long: 5
  // tokens with 3 frames get two fillers. historyStart() gives up cutting once the lengths differ.
  const std::size_t framed = std::min(tokenCount, globalFrames.size());
  accumulatedTokenTimestamps_.insert(accumulatedTokenTimestamps_.end(), globalFrames.begin(),
                                     globalFrames.begin() + static_cast<std::ptrdiff_t>(framed));
  accumulatedTokenTimestamps_.insert(accumulatedTokenTimestamps_.end(), tokenCount - framed, -1);

  const std::int64_t largestFrame =
      globalFrames.empty() ? 0 : *std::max_element(globalFrames.begin(), globalFrames.end());
  // The maximum keeps this figure from going back when a window yields no tokens or only earlier
  // frames.
  lastProcessedFrame_ = std::max(lastProcessedFrame_, largestFrame);
  ++segmentIndex_;
  // Unlike segmentIndex_, this is not cleared by startStreaming(), only by reset(). finish() uses
  // it to tell whether a window ever succeeded.
  ++processedChunks_;
  logger_.debug("Chunk " + std::to_string(processedChunks_) + ": '" + rawText +
                "', time: " + fixedDecimals(processingTime, 3) + "s)");

  std::string publishedText = rawText;
  std::optional<std::vector<std::string>> detectedTerms;
  std::optional<std::vector<std::string>> appliedTerms;
  std::vector<vocabulary::RescoringResult> applied;
  if (vocabularyBoosting_) {
    // Uses the unshifted timestamps, because the rescorer is given this window's samples alone and
    // frame 0 has to be their beginning.
    const std::vector<TokenTiming> windowTimings =
        asrManager_->createTokenTimings(chunk.tokens, chunk.timestamps, chunk.confidences, {});
    if (const auto output = vocabularyBoosting_->rescore(rawText, windowTimings, window)) {
      publishedText = output->text;
      detectedTerms = output->detectedTerms;
      std::vector<std::string> words;
      for (const auto& replacement : output->replacements) {
        // Proposals the rescorer decided against are left out, so the applied terms name only
        // words that were really put into the text.
        if (!replacement.shouldReplace) continue;
        applied.push_back(replacement);
        if (replacement.replacementWord) words.push_back(*replacement.replacementWord);
      }
      if (!words.empty()) appliedTerms = std::move(words);
    } else {
      // An empty list, not an absent one: subscribers can tell "boosting is on but gave nothing"
      // from "boosting is off".
      detectedTerms = std::vector<std::string>{};
    }
  }

  const double receivedSeconds = static_cast<double>(receivedLocked()) / static_cast<double>(slidingWindowSampleRate);
  // Both limits are inclusive. With the defaults the first full window comes at 13 s, past the 10
  // s minimum, so confidence alone decides. A stream flushed after 8 s stays volatile however sure
  // the recognizer is.
  const bool shouldConfirm =
      static_cast<double>(confidence) >= config_.confirmationThreshold && receivedSeconds >= config_.minContextForConfirmation;
  updateTranscriptionStateLocked(publishedText, confidence, shouldConfirm);
  // Kept for the next window, which may decode this word again and then has to remove it in the
  // form it has in the transcript.
  lastWindowRenderedLastWord_ = renderedLastWord(rawText, publishedText, applied);

  SlidingWindowTranscriptionUpdate update;
  update.text = std::move(publishedText);
  // Says that this window met the rule. Its text still sits in the volatile transcript and moves
  // to the confirmed one when a later window is confirmed.
  update.isConfirmed = shouldConfirm;
  update.confidence = confidence;
  update.timestamp = clock.wallNow();
  update.tokenIds.assign(chunk.tokens.begin(), chunk.tokens.end());
  update.tokenTimings = std::move(timings);
  update.ctcDetectedTerms = std::move(detectedTerms);
  update.ctcAppliedTerms = std::move(appliedTerms);
  publishLocked(std::move(update));
  return true;
}

// With "a" confirmed, "b" volatile and "c" new, a confirming window leaves "a b" and "c";
// otherwise the result is "a" and "b c". The newest text stays volatile either way, because the
// next window may still replace its last word.
void SlidingWindowAsrManager::updateTranscriptionStateLocked(const std::string& text, float confidence,
                                                             bool shouldConfirm) {
  const double seconds = static_cast<double>(receivedLocked()) / static_cast<double>(slidingWindowSampleRate);
  if (shouldConfirm) {
    if (!volatileTranscript_.empty()) confirmedTranscript_ = appendingVolatile(confirmedTranscript_, volatileTranscript_);
    volatileTranscript_ = text;
    logger_.debug("CONFIRMED (" + numberText(confidence) + ", " + fixedDecimals(seconds, 1) +
                  "s context): promoted to confirmed; new volatile '" + text + "'");
    return;
  }
  volatileTranscript_ = appendingVolatile(volatileTranscript_, text);
  // Too little audio is reported first: low confidence is named only once the minimum context has
  // been reached.
  const std::string reason = seconds >= config_.minContextForConfirmation
                                 ? std::string("low confidence")
                                 : "insufficient context (" + fixedDecimals(seconds, 1) + "s)";
  logger_.debug("VOLATILE (" + numberText(confidence) + "): " + reason + " - updated volatile '" + text + "'");
}

// ---- Recovery ----

void SlidingWindowAsrManager::attemptErrorRecoveryLocked(const std::exception& error) {
  logger_.warning("Attempting error recovery for: " + textFormOf(error));
  const auto* known = dynamic_cast<const SlidingWindowAsrError*>(&error);
  // An error of an unfamiliar type says nothing about what it damaged, so the decoder state is
  // renewed as a precaution.
  if (!known) {
    resetDecoderForRecoveryLocked();
    return;
  }
  using Kind = SlidingWindowAsrErrorKind;
  // Of these kinds only a model failure changes anything; the others are just logged.
  switch (known->kind()) {
    case Kind::streamAlreadyExists:
      logger_.error("Stream already exists - cannot recover automatically");
      break;
    case Kind::audioBufferProcessingFailed:
      // The failed buffer did not get as far as the decoder, so its state still fits the audio
      // decoded before.
      logger_.info("Recovering from audio buffer error");
      break;
    case Kind::audioConversionFailed:
      logger_.info("Recovering from audio conversion error");
      break;
    case Kind::modelProcessingFailed:
      logger_.info("Recovering from model processing error - resetting decoder state");
      resetDecoderForRecoveryLocked();
      break;
    case Kind::invalidConfiguration:
      logger_.error("Configuration error cannot be recovered automatically");
      break;
    case Kind::modelsNotLoaded:
      logger_.error("Models not loaded - cannot recover automatically");
      break;
    case Kind::bufferOverflow:
      logger_.info("Buffer overflow handled automatically");
      break;
  }
}

void SlidingWindowAsrManager::resetDecoderForRecoveryLocked() {
  if (!asrManager_) return;
  // Only the decoder starts over. Token history, transcripts and schedule position stay, so the
  // next window continues the same text.
  decoderState_.emplace(decoderLayersLocked());
  logger_.info("Successfully reset decoder state during error recovery");
}

// ---- Pure steps ----

std::vector<std::int64_t> SlidingWindowAsrManager::applyGlobalFrameOffset(std::vector<std::int64_t> frames,
                                                                          std::int64_t windowStartSample) {
  // Integer division rounds down to a whole frame. Since 64 frames are 5.12 s, a frame is 1,280
  // samples, and a window starting at 144,000 is shifted by 112 frames.
  const std::int64_t offset = windowStartSample / frameSamples;
  if (frames.empty() || offset == 0) return frames;
  for (auto& frame : frames) frame += offset;
  return frames;
}

std::string SlidingWindowAsrManager::appendingVolatile(const std::string& a, const std::string& b) {
  // Returning the other side alone avoids a leading or trailing space, on which the suffix
  // matching in removeFromEnd() would stumble.
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + " " + b;
}

// Finds how the window's last word appears in the published text. If the raw text ends in "foo."
// and an applied replacement turned "Foo" into "Bar", the result is "Bar"; without such a
// replacement it is the published text's last word. Blank raw text gives nullopt.
std::optional<std::string> SlidingWindowAsrManager::renderedLastWord(
    const std::string& rawText, const std::string& renderedText,
    const std::vector<vocabulary::RescoringResult>& replacements) {
  const std::optional<std::string> lastRaw = lastSpaceSeparatedPiece(rawText);
  if (!lastRaw) return std::nullopt;
  const std::string rawKey = trimmedWordKey(*lastRaw);
  // Searched from the end, so that when a word was replaced several times the entry listed last is
  // the one used.
  for (auto replacement = replacements.rbegin(); replacement != replacements.rend(); ++replacement) {
    if (!replacement->shouldReplace || trimmedWordKey(replacement->originalWord) != rawKey) continue;
    if (replacement->replacementWord && !replacement->replacementWord->empty()) return replacement->replacementWord;
    // The matching entry carries no new word. Searching on could pick up an earlier occurrence, so
    // the published text decides instead.
    break;
  }
  return lastSpaceSeparatedPiece(renderedText);
}

// Cuts the last tokens off the history and returns them: 10 tokens with 3 dropped leave 7. A count
// below 1, or one that would take the entire history, changes nothing and returns an empty list.
std::vector<int> SlidingWindowAsrManager::dropSupersededTokens(std::vector<int>& tokens,
                                                               std::vector<std::int64_t>& timestamps,
                                                               std::int64_t dropped) {
  const auto count = static_cast<std::int64_t>(tokens.size());
  if (dropped < 1 || dropped >= count) return {};
  std::vector<int> removed(tokens.end() - dropped, tokens.end());
  tokens.resize(static_cast<std::size_t>(count - dropped));
  const auto stamps = static_cast<std::int64_t>(timestamps.size());
  // The timestamps may be fewer than the tokens; taking the smaller number keeps the new size from
  // going below zero.
  timestamps.resize(static_cast<std::size_t>(stamps - std::min(dropped, stamps)));
  return removed;
}

// Tries each candidate on the volatile text first, as the newest words are there, and then on the
// confirmed text. It stops at the first removal, so one repeated word is not taken out twice.
bool SlidingWindowAsrManager::removeSupersededText(std::string& volatileText, std::string& confirmedText,
                                                   const std::vector<std::string>& candidates) {
  for (const auto& candidate : candidates) {
    if (removeFromEnd(volatileText, candidate) || removeFromEnd(confirmedText, candidate)) return true;
  }
  return false;
}

}  // namespace vocastrand::asr::sliding
