#pragma once
// Live transcription of a 16 kHz stream in overlapping windows (left context, centre chunk, right
// context) with the Parakeet TDT recognizer: each window is decoded after the previous one, the
// decoder state and token history carried over, and two texts are kept, a confirmed transcript
// that only grows and a volatile one that later windows may replace. Every decoded window is
// published as a SlidingWindowTranscriptionUpdate; finish() gives the final transcript.
//
// Audio: streamAudio() may be called from any thread (an audio callback included) and never
// blocks on the manager: it queues a copy of the buffer on an unbounded queue read by one intake
// thread, which converts buffers to 16 kHz mono samples and feeds the window schedule. finish()
// ends the queue, waits for the intake thread to decode what remains and returns the text; cancel()
// ends the queue and stops the intake thread at once (no flush).
//
// An actor: every public operation takes the manager's lock, except that the lock is released
// while the recognizer decodes a window, so the texts can be read, and reset, cancel or finish can
// run, meanwhile. A window whose timeline was reset while it decoded is dropped. The manager's
// destructor cancels and waits for the intake thread.
//
// Logging under "SlidingWindowASR".
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/AudioFormat.hpp"
#include "speech/asr/AsrManager.hpp"
#include "speech/asr/AsrModels.hpp"
#include "speech/asr/TdtDecoderState.hpp"
#include "speech/asr/ctc/CtcModels.hpp"
#include "speech/asr/ctc/CustomVocabulary.hpp"
#include "speech/asr/sliding/SlidingWindowAsrConfig.hpp"
#include "speech/asr/sliding/SlidingWindowAsrError.hpp"
#include "speech/asr/sliding/SlidingWindowTranscriptionUpdate.hpp"
#include "speech/asr/vocabulary/VocabularyBoostingSession.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/AudioConverter.hpp"
#include "speech/foundation/AudioSampleSource.hpp"
#include "speech/foundation/Channel.hpp"
#include "speech/models/DownloadTypes.hpp"

namespace vocastrand::asr::sliding {

class SlidingWindowAsrManager {
 public:
  // One decoded (or attempted) window, in stream samples.
  struct WindowSpan {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool isLastChunk = false;
    bool operator==(const WindowSpan&) const = default;
  };
  // Figures of the window schedule, for diagnostics and tests.
  struct Progress {
    std::int64_t segmentIndex = 0;
    std::int64_t processedChunks = 0;
    std::int64_t failedWindowCount = 0;
    std::int64_t lastProcessedFrame = 0;
    std::int64_t bufferStartIndex = 0;
    std::int64_t bufferedSamples = 0;
    // The most samples the buffer held at once since the manager was built.
    std::int64_t peakBufferedSamples = 0;
    std::int64_t nextWindowCenterStart = 0;
  };

  explicit SlidingWindowAsrManager(SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig());
  ~SlidingWindowAsrManager();
  SlidingWindowAsrManager(const SlidingWindowAsrManager&) = delete;
  SlidingWindowAsrManager& operator=(const SlidingWindowAsrManager&) = delete;

  // Downloads the Parakeet v3 int8 set into `folder` (the default models folder when absent),
  // loads it and installs it as loadModels(AsrModels) does. The progress handler may be called on
  // any thread. Download and load errors pass through.
  void loadModels(const std::optional<std::filesystem::path>& folder, models::ProgressHandler progressHandler = {},
                  std::stop_token stop = {});
  // A new transducer manager over the given set. It replaces the current one only once its models
  // are installed and usable: a set lacking a model its version needs fails with
  // ASRError::modelLoadFailed and leaves the working recognizer in place.
  void loadModels(AsrModels models);
  // Window texts are rescored against the vocabulary from the next window on. A construction
  // failure passes through and keeps the earlier vocabulary.
  void configureVocabularyBoosting(ctc::CustomVocabularyContext vocabulary, ctc::CtcModels ctcModels,
                                   std::optional<vocabulary::VocabularyRescorer::Config> config = std::nullopt);
  // Validates the configuration (invalidConfiguration), needs a transducer manager
  // (ASRError::notInitialized), sets a fresh decoder state, clears the token state and starts the
  // intake thread. The sample buffer, the texts and the update stream stay.
  void startStreaming(AudioSource source = AudioSource::microphone);
  // Queues a copy of `buffer`; buffers after finish() or cancel() are dropped. Any thread; never
  // blocks on the manager.
  void streamAudio(const platform::audio::AudioPCMBuffer& buffer);
  // A new update stream. It replaces the previous subscriber's stream, which is finished (its
  // reader sees the end). Dropping or abandoning the reader unsubscribes it.
  ChannelReader<SlidingWindowTranscriptionUpdate> transcriptionUpdates();
  // Ends the input, waits for the intake thread to decode and flush what was queued, and returns
  // the final transcript: the text of every accumulated token without a vocabulary, otherwise the
  // confirmed and volatile texts joined. Throws the intake thread's error, or the last window error
  // when no window succeeded. The update stream stays open; a second call returns the text again.
  std::string finish();
  // Clears texts, tokens, counters and the sample buffer; audio that arrives afterwards starts a
  // new timeline at sample 0. The models, queue, intake thread and update stream stay.
  void reset();
  // Ends the input, stops the intake thread (a window being decoded is dropped) and finishes the
  // update stream.
  void cancel();
  // cancel(), then releases the transducer manager.
  void cleanup();

  AudioSource source();
  std::string volatileTranscript();
  std::string confirmedTranscript();
  std::vector<int> accumulatedTokens();
  std::optional<SlidingWindowAsrError> lastWindowError();
  Progress progress();
  // Every window decoded or attempted since the last start or reset, in order.
  std::vector<WindowSpan> windowSpans();

  // ---- The window schedule (run by the intake thread; public for tests and benchmarks) ----

  // Appends samples and decodes every window that is complete (cancelled by cancel()).
  void appendSamplesAndProcess(std::span<const float> samples);
  // Decodes what remains after the input ended, without right context.
  void flushRemaining();

  // ---- Pure steps ----

  // `frames` with windowStartSample / 1280 added (unchanged when that is 0 or the list is empty).
  static std::vector<std::int64_t> applyGlobalFrameOffset(std::vector<std::int64_t> frames,
                                                          std::int64_t windowStartSample);
  // The non-empty ones of a and b, in order, joined by one space.
  static std::string appendingVolatile(const std::string& a, const std::string& b);
  // The word that ends a window's published text: the replacement of the raw text's last word when
  // an applied replacement matches it (the later one wins), else the rendered text's last word.
  static std::optional<std::string> renderedLastWord(const std::string& rawText, const std::string& renderedText,
                                                     const std::vector<vocabulary::RescoringResult>& replacements);
  // Removes the last `dropped` tokens (and as many timestamps as there are) and returns them; nothing
  // unless 1 <= dropped < the number of tokens.
  static std::vector<int> dropSupersededTokens(std::vector<int>& tokens, std::vector<std::int64_t>& timestamps,
                                               std::int64_t dropped);
  // Removes the first candidate found as the whole volatile text or its space-led suffix, else as
  // the whole confirmed text or its space-led suffix. Returns whether one was removed.
  static bool removeSupersededText(std::string& volatileText, std::string& confirmedText,
                                   const std::vector<std::string>& candidates);

 private:
  struct IntakeTask;
  struct UpdateSink;

  void runIntake(IntakeTask& task, std::stop_token stop);
  void appendSamplesAndProcessLocked(std::unique_lock<std::mutex>& lock, std::span<const float> samples,
                                     std::stop_token stop);
  void flushRemainingLocked(std::unique_lock<std::mutex>& lock, std::stop_token stop);
  // Whether the schedule may go on (the timeline was not reset meanwhile).
  bool processWindowLocked(std::unique_lock<std::mutex>& lock, std::int64_t start, std::int64_t end,
                           bool isLastChunk, std::stop_token stop);
  void trimBufferLocked();
  void updateTranscriptionStateLocked(const std::string& text, float confidence, bool shouldConfirm);
  void attemptErrorRecoveryLocked(const std::exception& error);
  void resetDecoderForRecoveryLocked();
  int decoderLayersLocked();
  void publishLocked(SlidingWindowTranscriptionUpdate update);
  std::int64_t receivedLocked() const {
    return bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size());
  }

  std::mutex mutex_;
  AppLogger logger_{"SlidingWindowASR"};
  AudioConverter audioConverter_;
  const SlidingWindowAsrConfig config_;
  const std::int64_t chunkSamples_;
  const std::int64_t leftSamples_;
  const std::int64_t rightSamples_;
  Channel<platform::audio::AudioPCMBuffer> input_;
  std::shared_ptr<UpdateSink> updates_;
  std::shared_ptr<AsrManager> asrManager_;
  std::shared_ptr<IntakeTask> recognizerTask_;
  std::vector<std::shared_ptr<IntakeTask>> replacedTasks_;
  std::stop_source cancellation_;
  AudioSource audioSource_ = AudioSource::microphone;
  std::optional<TdtDecoderState> decoderState_;
  std::int64_t segmentIndex_ = 0;
  std::int64_t lastProcessedFrame_ = 0;
  std::vector<int> accumulatedTokens_;
  std::vector<std::int64_t> accumulatedTokenTimestamps_;
  std::optional<std::string> lastWindowRenderedLastWord_;
  std::vector<float> sampleBuffer_;
  std::int64_t bufferStartIndex_ = 0;
  std::int64_t peakBufferedSamples_ = 0;
  std::int64_t nextWindowCenterStart_ = 0;
  std::string volatileTranscript_;
  std::string confirmedTranscript_;
  std::optional<std::chrono::system_clock::time_point> startTime_;
  std::int64_t processedChunks_ = 0;
  std::int64_t failedWindowCount_ = 0;
  std::optional<SlidingWindowAsrError> lastWindowError_;
  std::shared_ptr<const vocabulary::VocabularyBoostingSession> vocabularyBoosting_;
  // Raised by reset(): a window decoded across it belongs to the old timeline.
  std::uint64_t timeline_ = 0;
  std::vector<WindowSpan> windowSpans_;
};

}  // namespace vocastrand::asr::sliding
