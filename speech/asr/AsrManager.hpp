#pragma once
// The Parakeet TDT recognizer's manager: holds one installed model set (AsrModels), tells whether
// it is usable, prepares the preprocessor input and renders token ids as text. It keeps no decoder
// state: callers own theirs. An actor: every public operation takes the manager's lock for its
// whole run. reset() and cleanup() empty the process-wide array cache, on a worker, for every
// manager; the cache prewarm of construction also runs on a worker. Neither is waited for.
//
// Transcription of one model window (at most 240,000 samples, 15 s at 16 kHz; one encoder frame
// per 1,280 samples): the preprocessor, the encoder (or the shortest encoder-ladder function that
// holds the window's mel frames) and the greedy TDT decoder, with a retry under other length
// policies when a window of clear speech decodes to nothing (v3 family only). Frames in a decoder
// hypothesis are local to the window; "global" frames add the window's frame offset in the stream.
// Cancellation: the stop token is checked before each model run and before every joint step; a
// cancelled call throws platform::CancellationError.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio/AudioFormat.hpp"
#include "platform/ml/MLFeature.hpp"
#include "speech/asr/ASRConfig.hpp"
#include "speech/asr/ASRResult.hpp"
#include "speech/asr/AsrModels.hpp"
#include "speech/asr/InferenceLengthPolicy.hpp"
#include "speech/asr/TdtDecoderState.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/MLModelConfigurationUtils.hpp"
#include "speech/foundation/ProgressEmitter.hpp"
#include "speech/foundation/TokenLanguageFilter.hpp"

namespace vocastrand::asr {

class AsrManager {
 public:
  // One finished long-audio window, as the per-window callback receives it.
  struct WindowProgress {
    int index = 0;
    int windowCount = 0;
    double startSeconds = 0;
    double endSeconds = 0;
    std::string text;
  };
  // May be called from any thread.
  using WindowHandler = std::function<void(const WindowProgress&)>;

  using InferenceLengthPolicy = asr::InferenceLengthPolicy;

  // Everything a window decode reads besides the samples and the decoder state.
  struct WindowInference {
    // Real samples in the (padded) window; the sample count when absent.
    std::optional<std::int64_t> originalLength;
    // Encoder frames holding real audio; ceil(length / 1280) when absent.
    std::optional<std::int64_t> actualAudioFrames;
    std::int64_t contextFrameAdjustment = 0;
    bool isLastChunk = false;
    std::int64_t globalFrameOffset = 0;
    std::optional<Language> language;
    // Tokens found before this frame are withheld (reported as suppressed tokens).
    std::optional<std::int64_t> emitTokensAfterGlobalFrame;
    std::optional<std::int64_t> initialTimeIndexOverride;
  };
  struct WindowDecode {
    TdtHypothesis hypothesis;
    std::int64_t encoderSequenceLength = 0;
  };

  // One stream window decoded after the previous one (transcribeChunk).
  struct ChunkTranscription {
    std::vector<int> tokens;
    std::vector<std::int64_t> timestamps;  // window-local frames
    std::vector<float> confidences;
    std::int64_t encoderSequenceLength = 0;
    // Trailing tokens of the previous window the caller removes: this window decoded them again.
    std::int64_t droppedPreviousTokens = 0;
  };

  // What the window seam rule reads (frames are global).
  struct WindowSeam {
    std::vector<int> previousTokens;
    std::vector<std::int64_t> previousTimestamps;
    std::int64_t trailingWordStart = 0;  // index into the previous tokens where their last word begins
    std::vector<int> currentTokens;
    std::vector<std::int64_t> currentTimestamps;
    std::vector<std::string> currentPieces;
    std::vector<std::string> previousPieces;
    std::vector<std::string> suppressedPieces;
    std::vector<std::int64_t> suppressedTimestamps;
    std::int64_t jitterFrames = 5;
    std::int64_t frameTolerance = 10;
  };
  struct SeamDecision {
    std::int64_t droppedPrevious = 0;
    std::int64_t droppedCurrent = 0;
    bool operator==(const SeamDecision&) const = default;
  };

  // A word of a piece list: its core text and the frame of its first piece.
  struct PieceWord {
    std::string core;
    std::int64_t frame = 0;
    bool operator==(const PieceWord&) const = default;
  };

  // The policies an empty decode is retried under, in order: encoderFull, preprocessorFull,
  // trimmedTail, encoderFull+trimmedTail, preprocessorFull+trimmedTail.
  static const std::vector<InferenceLengthPolicy>& emptyDecodeRecoveryPolicies();

  explicit AsrManager(ASRConfig config = ASRConfig::defaultConfig(), std::optional<AsrModels> models = std::nullopt);

  // Installs a set, replacing any installed one whole.
  void loadModels(AsrModels models);
  // Decoder and joint present, and the front end the version needs (preprocessor and encoder for a
  // split version; the preprocessor alone for tdtCtc110m or with no set).
  bool isAvailable();
  // 1 for an installed tdtCtc110m set, else 2.
  int decoderLayerCount();
  std::vector<double> encoderLadderSeconds();
  // The config's override when set; else false for the v3 family, true otherwise (no set included).
  bool melChunkContext();
  // The installed set's version, if any.
  std::optional<AsrModelVersion> version();
  // The installed set (its models shared, not copied), if any.
  std::optional<AsrModels> asrModels();
  // The pieces of the known ids joined, "▁" turned into spaces, horizontal white space trimmed.
  std::string convertTokensToText(const std::vector<int>& tokenIds);
  // The same over a given vocabulary.
  static std::string textOf(const TokenVocabulary& vocabulary, const std::vector<int>& tokenIds);
  // "audio_signal" float32 [1, n] (from the shared array cache) and "audio_length" int32 [1]
  // (`actualLength`, else n).
  platform::ml::MLDictionaryFeatureProvider preparePreprocessorInput(const std::vector<float>& samples,
                                                                      std::optional<std::int32_t> actualLength = {});
  std::set<int> punctuationTokenIds();
  const TokenVocabulary& vocabulary();
  // The prediction options every model run uses (empty output backings), made on first use.
  const platform::ml::MLPredictionOptions& predictionOptions();
  std::shared_ptr<ProgressStream> transcriptionProgressStream();
  // The window handler has a lock of its own: it is read and set without waiting for a window
  // the manager is decoding.
  void setWindowHandler(WindowHandler handler);
  WindowHandler windowHandler();
  const ASRConfig& config() const noexcept { return config_; }

  // ---- Entry points ----
  // Samples at 16 kHz, a PCM buffer or an audio file of any length become one ASRResult. Up to
  // 240,000 samples go through transcribeWithState's single window; longer audio goes to the
  // long-audio driver (ChunkProcessor::process) inside a progress session on
  // transcriptionProgressStream(): the session ends with 1.0 on success and with the error on
  // failure. The caller's decoder state is only used on the single-window path. Errors of the
  // conversion, the file, the disk-backed source and the driver pass through unchanged.
  ASRResult transcribe(const std::vector<float>& samples, TdtDecoderState& decoderState,
                       std::optional<Language> language = std::nullopt, std::stop_token stop = {});
  // Converted to mono float at config().sampleRate first.
  ASRResult transcribe(const platform::audio::AudioPCMBuffer& buffer, TdtDecoderState& decoderState,
                       std::optional<Language> language = std::nullopt, std::stop_token stop = {});
  // With config().streamingEnabled, a file whose length at config().sampleRate (estimated from its
  // header before any conversion) exceeds config().streamingThreshold goes disk-backed; any other
  // file is converted into memory.
  ASRResult transcribe(const std::filesystem::path& file, TdtDecoderState& decoderState,
                       std::optional<Language> language = std::nullopt, std::stop_token stop = {});
  // The file read through a disk-backed source (a mono 16-bit WAV at the rate is mapped in place,
  // anything else converted block by block into a temporary file that is unlinked once mapped)
  // and handed to the long-audio driver. Throws ASRError::notInitialized without a usable set,
  // invalidAudioData below the minimum length.
  ASRResult transcribeDiskBacked(const std::filesystem::path& file, TdtDecoderState& decoderState,
                                 std::optional<Language> language = std::nullopt, std::stop_token stop = {});

  // An ASRResult from a token stream's columns: text, token timings and confidence as for one
  // window, a duration of sampleCount / config().sampleRate and the given processing time.
  ASRResult resultFromTokens(const std::vector<int>& tokens, const std::vector<std::int64_t>& timestamps,
                             const std::vector<float>& confidences, const std::vector<std::int64_t>& durations,
                             std::int64_t sampleCount, double processingTime);

  // Transcribes an input of at least 4,800 samples at 16 kHz. Up to 240,000 samples: the length
  // is rounded up to whole frames with zeros (when that stays within the window), the window
  // padded to 240,000, decoded with empty-decode recovery and turned into text, token timings and
  // a confidence; `decoderState` is read and advanced, so consecutive calls continue one stream.
  // Longer input goes to the long-audio driver over an in-memory source (progress reported to the
  // current session, if any; the decoder state untouched). Throws ASRError: notInitialized without
  // a usable set (checked first), invalidAudioData below the minimum; model, decoder, driver and
  // cancellation errors pass through.
  ASRResult transcribeWithState(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                std::optional<Language> language = std::nullopt, std::stop_token stop = {});

  // Decodes one stream window (at most 240,000 samples) after the previous one. With previous
  // tokens and their global frames the decoder restarts from a fresh state a little before the
  // previous window's last word, the seam between the windows is settled and a repeated token run
  // removed; without them `decoderState` is carried over. Needs a loaded set (notInitialized from
  // the model chain otherwise); a longer window fails with processingFailed.
  ChunkTranscription transcribeChunk(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                     const std::vector<int>& previousTokens,
                                     const std::optional<std::vector<std::int64_t>>& previousTokenTimestamps,
                                     std::int64_t globalFrameOffset, bool isLastChunk,
                                     std::optional<Language> language = std::nullopt, std::stop_token stop = {});

  // One window through the model chain with empty-decode recovery: an empty first decode of clear
  // speech (shouldRecoverEmptyDecode) on a v3-family set is retried from a copy of the state taken
  // before it, under each recovery policy in turn; the first credible retry (recoveryIsCredible)
  // is returned and its state becomes the caller's. Otherwise the first result and state stand.
  WindowDecode executeMLInferenceWithTimings(const std::vector<float>& samples, const WindowInference& window,
                                             TdtDecoderState& decoderState, std::stop_token stop = {});

  // At least 32,000 of the first min(count, actualLength) samples, with a root mean square of at
  // least 0.003.
  static bool shouldRecoverEmptyDecode(std::span<const float> samples, std::int64_t actualLength);
  // At least two tokens whose mean confidence is at least 0.7.
  static bool recoveryIsCredible(const TdtHypothesis& hypothesis);

  // The samples with zeros appended up to the next multiple of 1,280 when alignment is allowed and
  // that stays within 240,000; the samples as they are otherwise. Returns them with their length.
  static std::pair<std::vector<float>, std::int64_t> frameAlignedAudio(const std::vector<float>& samples,
                                                                       bool allowAlignment);
  // A provider whose "mel" holds exactly `frames` frames: unchanged without a three-dimensional
  // "mel" or when it already has them; otherwise the first `frames` frames of a float32
  // [1, bins, F >= frames] mel in a new dense array (ASRError::processingFailed "Cannot slice mel
  // ..." for any other shape or type). Every other feature is shared, not copied.
  static ZeroCopyFeatureProvider slicingMel(const platform::ml::MLFeatureProvider& provider, std::int64_t frames);
  // A provider whose "mel_length" is the mel's frame count (unchanged without both arrays or a
  // three-dimensional mel).
  static ZeroCopyFeatureProvider declaringFullMelLength(const platform::ml::MLFeatureProvider& provider);

  // The result's confidence: 0.1 for an empty text, 0.5 (with a warning) when the confidences do
  // not match the tokens, else their mean within [0.1, 1].
  float calculateConfidence(std::int64_t tokenCount, bool isEmpty, const std::vector<float>& tokenConfidences);
  // Token timings in order of frame (stable). TDT_EMISSION_DELAY_FRAMES (read on every call; an
  // optionally signed decimal integer, default 1) moves every token that many frames earlier.
  // Empty unless tokens, timestamps and confidences have the same non-zero count; durations (in
  // frames) may be empty.
  std::vector<TokenTiming> createTokenTimings(const std::vector<int>& tokens,
                                              const std::vector<std::int64_t>& timestamps,
                                              const std::vector<float>& confidences,
                                              const std::vector<std::int64_t>& tokenDurations);
  // The current tokens without what they repeat from the end of the previous ones (a repeated
  // sentence-final punctuation token first, then the longest suffix-prefix overlap of up to
  // `maxOverlap` tokens, else the longest run of the last 15 previous tokens found near the start
  // of the current ones, which is removed with everything before it), and how many leading
  // current tokens went. Tokens match by id and, when both frames are known (global, not
  // negative), frames within `frameTolerance`.
  std::pair<std::vector<int>, std::int64_t> removeDuplicateTokenSequence(
      const std::vector<int>& previous, const std::vector<int>& current, std::int64_t maxOverlap,
      const std::optional<std::vector<std::int64_t>>& previousTimestamps,
      const std::optional<std::vector<std::int64_t>>& currentTimestamps, std::int64_t frameTolerance,
      const std::optional<std::set<int>>& punctuationTokens = std::nullopt);

  // Word pieces. A piece is marked when it begins with "▁" or a space; its stripped text drops one
  // leading "▁" and horizontal white space; a punctuation piece's stripped text is non-empty and
  // all Unicode punctuation.
  static bool isPunctuationPiece(const std::string& piece);
  // Whether pieces[index] begins a word: a marked piece that is not punctuation, or a marked joiner
  // (' ’ -) followed by an unmarked piece that is not punctuation. False outside the list.
  static bool startsWordPiece(std::span<const std::string> pieces, std::int64_t index);
  // The exclusive end of the word starting at `start`.
  static std::int64_t wordExtent(std::span<const std::string> pieces, std::int64_t start);
  // The pieces joined, "▁" as a space, ’ as ', lower-cased, with leading and trailing white space
  // and punctuation cut.
  static std::string wordCore(std::span<const std::string> pieces);
  // The words that start before min(piece count, frame count, limit), with their first frames.
  static std::vector<PieceWord> words(std::span<const std::string> pieces, std::span<const std::int64_t> frames,
                                      std::int64_t limit);
  static std::vector<std::string> firstWordPieces(std::span<const std::string> pieces);
  // The index of the last marked piece when it is above 0.
  static std::optional<std::int64_t> trailingWordStartIndex(std::span<const std::string> pieces);
  // How many trailing previous tokens give way to the new window's version of the last word, and
  // how many leading current tokens repeat what stays. (0, 0) when the inputs do not fit together.
  static SeamDecision reconcileFinalWindowSeam(const WindowSeam& seam);

  // Empties the shared array cache (on a worker); models stay.
  void reset();
  // Drops the installed set; the vocabulary stays for convertTokensToText.
  void cleanup();

 private:
  void install(AsrModels models);
  bool isAvailableLocked() const;
  std::string textLocked(const std::vector<int>& tokenIds) const;
  const platform::ml::MLPredictionOptions& predictionOptionsLocked();
  // A window's samples: the given ones, then zeros up to `count` (padding without a copy).
  struct PaddedSamples {
    std::span<const float> samples;
    std::int64_t count = 0;
  };
  // The preprocessor input over a cached [1, count] array: the samples, zeros after them, and
  // [zeroFrom, zeroTo) set to 0. With `borrowSamples`, samples that fill the window with nothing to
  // zero are not copied: the audio array is a view of them, which must not outlive them and is
  // not the cache's to take back.
  platform::ml::MLDictionaryFeatureProvider preprocessorInputLocked(PaddedSamples window,
                                                                    std::optional<std::int32_t> actualLength,
                                                                    std::int64_t zeroFrom = 0, std::int64_t zeroTo = 0,
                                                                    bool borrowSamples = false);
  static bool shouldRecoverEmptyDecode(PaddedSamples window, std::int64_t actualLength);
  WindowDecode runInference(PaddedSamples samples, const WindowInference& window, InferenceLengthPolicy lengthPolicy,
                            TdtDecoderState& decoderState, std::stop_token stop);
  WindowDecode recoveringInference(PaddedSamples samples, const WindowInference& window, TdtDecoderState& decoderState,
                                   std::stop_token stop);
  ZeroCopyFeatureProvider prepareEncoderInput(const MLModel& encoder, const platform::ml::MLFeatureProvider& preprocessorOutput,
                                              const platform::ml::MLFeatureProvider& originalInput) const;
  std::vector<TokenTiming> tokenTimingsLocked(const std::vector<int>& tokens, const std::vector<std::int64_t>& timestamps,
                                              const std::vector<float>& confidences,
                                              const std::vector<std::int64_t>& tokenDurations) const;
  ASRResult resultFrom(const TdtHypothesis& hypothesis, std::size_t sampleCount, double processingTime);
  ASRResult resultFromTokensLocked(const std::vector<int>& tokens, const std::vector<std::int64_t>& timestamps,
                                   const std::vector<float>& confidences, const std::vector<std::int64_t>& durations,
                                   std::int64_t sampleCount, double processingTime);
  // Reports the driver's fractions to the progress session while this manager lives; holds the
  // emitter weakly, so a late call after the manager is gone does nothing.
  std::function<void(double)> progressReporter() const;
  // Runs `transcription` inside a progress session when `longAudio`: finished on success, failed
  // with the same error otherwise.
  template <class Transcription>
  ASRResult inProgressSession(bool longAudio, Transcription&& transcription);

  std::mutex mutex_;
  AppLogger logger_{"ASR"};
  ASRConfig config_;
  std::shared_ptr<MLModel> preprocessorModel_;
  std::shared_ptr<MLModel> encoderModel_;
  std::vector<EncoderLadderFunction> encoderLadder_;
  std::shared_ptr<MLModel> decoderModel_;
  std::shared_ptr<MLModel> jointModel_;
  std::optional<AsrModels> asrModels_;
  std::shared_ptr<ProgressEmitter> progressEmitter_ = std::make_shared<ProgressEmitter>();
  TokenVocabulary vocabulary_;
  std::set<int> punctuationTokenIds_;
  std::optional<platform::ml::MLPredictionOptions> predictionOptions_;
  std::mutex handlerMutex_;
  WindowHandler windowHandler_;  // guarded by handlerMutex_
};

}  // namespace vocastrand::asr
