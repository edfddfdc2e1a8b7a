#pragma once
// The multilingual Nemotron streaming recognizer: its stored state, construction, settings
// (language, prompt, forced language prefix, partial callback, terminal punctuation), counters,
// the custom-vocabulary bias with token selection, and the chunk loop's array helpers and
// silent-chunk gate. Model loading fills the models through installModels(). Streams are decoded
// chunk by chunk (process, finish): each chunk passes the silent-chunk gate, the mel front end with
// the previous chunk's last mel frames in front, the cache-aware encoder (plain, or stateful with
// its caches in the encoder state) and a greedy transducer loop of at most ten tokens per 80-ms
// encoder frame over the first usable decode path at every step: the fused model over projected
// frames (B3), the fused argmax model (B2; passed over for a logits path when a custom vocabulary
// is set), the fused logits model (B1), then the bare decoder and joint. With a batched joint and
// the bare decoder, chunks are decoded in speculative windows of K projected frames instead (two
// model calls per all-blank window; the first non-blank frame is drained through the step paths).
// While a chunk decodes, the next complete chunk's mel and encoder run on the manager's one
// prefetch worker thread (whose model runtime state is built by the warm-up at loading). Loud stretches that decoded to nothing lexical are decoded again from a
// fresh state and spliced in (blank-span rescue).
//
// A chunk that fails (a model error, an output or step buffer of the wrong width, a stop) leaves
// no trace: its samples stay pending, and its tokens, timings, detected language, encoder caches
// (and encoder state), mel tail and decoder state are put back, so a retry decodes it once.
//
// Thread safety: one mutex per instance; every public operation holds it for its whole run. The
// partial callback is called after the mutex is released, in the order the texts were produced,
// on the thread of the operation that produced them (any thread).
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/audio/AudioFormat.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/asr/ASRResult.hpp"
#include "speech/asr/ctc/CustomVocabulary.hpp"
#include "speech/asr/streaming/StreamingAsrManager.hpp"
#include "speech/asr/streaming/multilingual/NemotronMultilingualStreamingConfig.hpp"
#include "speech/asr/streaming/multilingual/NemotronMultilingualTokenizer.hpp"
#include "speech/asr/streaming/multilingual/NemotronVocabularyBias.hpp"
#include "speech/asr/streaming/nemotron/NemotronStreamingConfig.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/AudioConverter.hpp"
#include "speech/foundation/ThreadPool.hpp"
#include "speech/models/DownloadTypes.hpp"

namespace vocastrand::asr::streaming {

// The models of one multilingual variant, as a loader found them.
struct NemotronMultilingualModels {
  platform::ml::MLModelPtr encoder;
  platform::ml::MLModelPtr decoder;                // bare prediction network (with `joint`)
  platform::ml::MLModelPtr joint;                  // bare joint network
  platform::ml::MLModelPtr decoderJoint;           // fused, returns logits (B1)
  platform::ml::MLModelPtr decoderJointArgmax;     // fused, returns the best token only (B2)
  platform::ml::MLModelPtr decoderJointNoEncProj;  // fused over projected encoder frames (B3)
  platform::ml::MLModelPtr jointNoEncProjBatched;  // joint over a window of projected frames
  std::int64_t jointNoEncProjBatchedK = 8;         // that window's length
};

// One variant folder's models, configuration and tokenizer, loaded once for many streams. Fixed at
// creation; copies share the same model and tokenizer objects. Each adopting stream makes its own
// state, caches, prediction outputs and step inputs.
struct SharedNemotronMultilingualModels {
  NemotronMultilingualModels models;  // encoder always present; at most one fused model
  bool encoderIsStateful = false;     // the encoder declares states (system 15 or later)
  NemotronMultilingualStreamingConfig config;
  std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
  platform::ml::MLModelConfiguration mlConfiguration;
};

class StreamingNemotronMultilingualAsrManager {
 public:
  // Width of a projected encoder frame and of the prediction network's output as the step inputs
  // and warm-up feed them (fixed, not read from the configuration).
  static constexpr std::int64_t projectedWidth = 640;
  // CPU and Neural Engine, low-precision GPU accumulation allowed: the configuration an instance
  // or a shared set uses when the caller gives none.
  static platform::ml::MLModelConfiguration defaultModelConfiguration();

  // Without a configuration: CPU and Neural Engine, low-precision GPU accumulation allowed. Loads
  // nothing and reads no file.
  explicit StreamingNemotronMultilingualAsrManager(
      std::optional<platform::ml::MLModelConfiguration> configuration = std::nullopt);

  // --- Loading (the loaders' last step) ---
  // Takes a loaded variant: configuration, models, tokenizer and, for a folder load, the folder
  // (kept otherwise). Makes the mel front ends, one set of prediction options per model and the
  // reusable step inputs; the prompt returns to the configuration's default and the last token to
  // its blank. `mlConfiguration` replaces the manager's when given (a shared model set's).
  void installModels(NemotronMultilingualStreamingConfig config, NemotronMultilingualModels models,
                     std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer,
                     std::optional<std::filesystem::path> modelDirectory,
                     std::optional<platform::ml::MLModelConfiguration> mlConfiguration = std::nullopt);

  // Loads a variant folder into this instance: "metadata.json" (required; ASRError
  // processingFailed "metadata.json not found at ..." without it), the encoder (compiled folder,
  // or the package compiled once beside itself), the optional models (bare decoder and joint,
  // then the first present of B2, B3, B1, then the batched joint, whose "encoder_proj" shape
  // gives the window K), "tokenizer.json"; then the vocabulary bias, a reset stream state,
  // prediction options, step inputs and one warm-up prediction per model family. Every optional
  // slot starts empty, so nothing of an earlier folder survives a reload. A failure leaves the
  // instance's models and configuration as they were (only the folder is recorded).
  void loadModels(const std::filesystem::path& folder);
  // Loads a variant folder once for many streams. Packages are compiled into a temporary folder
  // (removed after loading), never beside themselves. Fails with ASRError processingFailed when
  // the folder offers no decode path, or a batched joint without the bare decoder and joint.
  static SharedNemotronMultilingualModels preloadShared(
      const std::filesystem::path& folder,
      std::optional<platform::ml::MLModelConfiguration> configuration = std::nullopt);
  // Adopts a shared set instead of loading: the same model and tokenizer objects, this instance's
  // own mel front ends, encoder state, caches, recurrent state, prediction options and step
  // inputs. Records no folder, does not rebuild the vocabulary bias and does not warm up.
  void loadFromShared(const SharedNemotronMultilingualModels& shared);
  // NemotronMultilingualVariantDownload::downloadVariant, then preloadShared on its folder; errors
  // of either pass through.
  static SharedNemotronMultilingualModels downloadAndPreloadShared(
      const std::string& languageCode, std::int64_t chunkMs,
      const std::optional<std::filesystem::path>& modelsFolder = std::nullopt,
      std::optional<platform::ml::MLModelConfiguration> configuration = std::nullopt,
      const models::ProgressHandler& progressHandler = {});

  // --- Settings ---
  // Prompt for the code (config.promptId), the code kept (also when absent); logs "Prompt id set
  // to <id> for language <code|auto>"; seeds the forced prefix when it is on (errors logged).
  void setLanguage(const std::optional<std::string>& language);
  // Logs "Forced prefix enabled|disabled"; seeds when enabling (errors logged).
  void setForcedPrefix(bool enabled);
  bool forcedPrefixEnabled() const;
  // Sets the prompt directly. A value outside 32 bits is refused with a warning, never truncated.
  void setPromptId(std::int64_t promptId);
  std::int64_t promptId() const;
  std::optional<std::string> currentLanguageCode() const;
  std::optional<std::string> detectedLanguage() const;
  // Replaces the callback; called with complete transcripts, from any thread.
  void setPartialCallback(TranscriptCallback callback);
  bool hasPartialCallback() const;
  bool appendTerminalPunctuation() const;
  void setAppendTerminalPunctuation(bool append);

  // --- Read-only state ---
  NemotronMultilingualStreamingConfig config() const;
  platform::ml::MLModelConfiguration mlConfiguration() const;
  std::optional<std::filesystem::path> modelDirectory() const;
  std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer() const;
  NemotronMultilingualModels models() const;
  // The options the model of `key` ("encoder", "decoder", ... as in the model file table) predicts
  // with; none when it has none.
  std::optional<platform::ml::MLPredictionOptions> predictionOptions(const std::string& key) const;
  std::int32_t lastToken() const;
  std::int64_t absoluteFrameBase() const;

  struct Counters {
    std::uint64_t prepNanos = 0;
    std::uint64_t encNanos = 0;
    std::uint64_t decNanos = 0;
    std::int64_t chunkCount = 0;
    std::int64_t vadSkipCount = 0;
    std::int64_t specWindowsTotal = 0;
    std::int64_t specWindowsAllBlank = 0;
    std::int64_t specWindowsHitNonBlank = 0;
    std::int64_t detectedBlankSpanCount = 0;
    std::int64_t blankRescueCount = 0;
    // Chunks decoded from an encoder output run ahead while the chunk before them decoded.
    std::int64_t prefetchedChunks = 0;
    bool operator==(const Counters&) const = default;
  };
  Counters counters() const;

  // --- Custom vocabulary ---
  // Stores the terms and rebuilds the bias; never fails (problems are logged under
  // "NemotronMultilingualStreaming"). An empty list removes the bias.
  void setCustomVocabulary(std::vector<ctc::CustomVocabularyTerm> terms);
  // The loaders call this after installModels().
  void rebuildVocabularyBias();
  // A bias is set and a logits-producing step decoder (fused B1, or bare decoder and joint) is loaded.
  bool vocabularyBiasPrefersLogits() const;
  bool hasVocabularyBias() const;
  // The bias's candidates for the next step (empty without a bias).
  std::vector<NemotronVocabularyBias::Candidate> vocabularyCandidates();
  // An emitted token, seen by the bias.
  void observeEmittedToken(std::int64_t tokenId);
  // The best logit's token (first of equal maxima), unless a candidate's logit plus its bonus beats
  // that best logit strictly. With VOCASTRAND_BIAS_LOG on, a changed choice writes one
  // "bias-flip: '<base>'(<logit>) -> '<chosen>'(<logit>)" line to standard error.
  std::int64_t selectToken(std::span<const float> logits);

  // --- The chunk loop's arrays (NemotronMultilingualBuffers with this configuration) ---
  std::shared_ptr<platform::ml::MLMultiArray> prependMelCache(const platform::ml::MLMultiArray& chunkMel) const;
  std::shared_ptr<platform::ml::MLMultiArray> extractMelCache(const platform::ml::MLMultiArray& chunkMel) const;
  std::shared_ptr<platform::ml::MLMultiArray> sliceDecoderOutput(const platform::ml::MLMultiArray& output) const;
  void fillEncoderStep(platform::ml::MLMultiArray& destination, const platform::ml::MLMultiArray& encoded,
                       std::int64_t timeIndex) const;
  std::shared_ptr<platform::ml::MLMultiArray> extractEncoderStep(const platform::ml::MLMultiArray& encoded,
                                                                 std::int64_t timeIndex) const;
  void fillEncoderProjStep(platform::ml::MLMultiArray& destination, const platform::ml::MLMultiArray& projected,
                           std::int64_t timeIndex) const;
  std::shared_ptr<platform::ml::MLMultiArray> extractEncoderProjStep(const platform::ml::MLMultiArray& projected,
                                                                     std::int64_t timeIndex) const;
  // The reusable step inputs made by installModels() (none before).
  std::shared_ptr<platform::ml::MLMultiArray> encoderStepBuffer() const;
  std::shared_ptr<platform::ml::MLMultiArray> encoderProjStepBuffer() const;

  // The silent-chunk gate, applied to every chunk after it is counted: true when the chunk is to be
  // skipped (the gate is on, the chunk's RMS is below the threshold and at least
  // vadHangoverChunks quiet chunks came in a row); a skipped chunk advances the frame base by its
  // samples / 1280 and the skip count. Counts the chunk in chunkCount.
  bool countChunkAndGate(std::span<const float> samples);

  // --- Streaming ---
  // Converts the buffer to 16 kHz mono samples and appends them; decodes nothing. A conversion
  // error appends nothing.
  void appendAudio(const platform::audio::AudioPCMBuffer& buffer);
  // Appends the samples (16 kHz mono) and decodes every complete chunk (chunkMelFrames × 160
  // samples). Returns "": text arrives through the partial callback, getPartialTranscript and
  // finish. Throws ASRError::notInitialized (appending nothing) without an encoder, mel front end
  // and decode path. A failing or stopped chunk ends the call with its error and stays pending;
  // the chunks before it keep their results and their partial texts are delivered.
  std::string process(const std::vector<float>& samples, std::stop_token stop = {});
  // The buffer converted as appendAudio does (readiness checked first), then process.
  std::string process(const platform::audio::AudioPCMBuffer& buffer, std::stop_token stop = {});
  // Ends the utterance: decodes every complete pending chunk, then the remainder padded with zeros
  // to one chunk; publishes the final partial text while blank spans are tracked; returns the text
  // of every token since the last finish or reset (tidied when appendTerminalPunctuation is set),
  // records the statistics and timings (lastDecodeStats, lastFinishTokenTimings) and clears the
  // tokens. The encoder caches, decoder state, frame base and detected language carry on. Also
  // needs the tokenizer. On an error or a stop the pending samples, tokens and statistics are as
  // before the failing chunk, and finish can be called again.
  std::string finish(std::stop_token stop = {});
  std::pair<std::string, std::vector<TokenTiming>> finishWithTokenTimings(std::stop_token stop = {});
  std::vector<TokenTiming> lastFinishTokenTimings() const;
  // Samples received and not yet decoded.
  std::size_t pendingSamples() const;
  std::int64_t processedChunks() const;
  // Quiet chunks in a row seen by the silent-chunk gate.
  std::int64_t vadConsecutiveLowChunks() const;
  // Publication of partial texts is held while this is above 0 (a tracked chunk is running).
  int partialPublicationSuppressionDepth() const;

  // --- Stream state ---
  // Text of the tokens emitted so far (empty without a tokenizer); the first language it shows
  // becomes the detected language when none is set yet.
  std::string getPartialTranscript();
  std::vector<TokenTiming> getTokenTimings() const;
  struct DecodeStats {
    std::int64_t tokenCount = 0;
    std::optional<std::string> detectedLanguage;
    std::int64_t processedChunks = 0;
    bool operator==(const DecodeStats&) const = default;
  };
  // The statistics of the most recent finished utterance (0, none, 0 before any).
  DecodeStats lastDecodeStats() const;
  // A new utterance on the same models and language settings: clears the audio, tokens, timings,
  // frame base and detected language, the bias's match state, rebuilds the recurrent state
  // (errors logged as "Failed to reset states: ...") and seeds the forced prefix when it is on
  // (errors logged as "Forced prefix seeding failed: ..."). Never throws.
  void reset();
  // reset(), then releases the mel front ends, encoder, bare decoder and joint, tokenizer, caches
  // and recurrent state; the fused models, batched joint, options and step inputs stay.
  void cleanup();
  // Zeroed encoder caches (length 1) or, for an encoder that declares states (system 15 or
  // later), a fresh encoder state holding the channel and time caches (the stream then keeps no
  // channel or time cache arrays, only the length), no mel cache or prefetched encoder output, zeroed prediction-network
  // state [layers, 1, hidden], the blank as last token, and a cleared blank-span tracker. Throws
  // when an array cannot be made (caches: nothing changed; recurrent state: the caches stay new).
  void resetStates();
  // The blank-span tracker back to its initial values, its two counters included.
  void resetRescueState();
  // Runs the chosen language's tag through the bare prediction network when the forced prefix is
  // on and a bare decoder, tokenizer, language and recurrent state are there; errors propagate.
  void applyForcedPrefixIfNeeded();
  // Capitalises the first character and, unless the text already ends in . ! ? 。 ！ ？ …, appends
  // "." ("。" for a language beginning with zh or ja). Whitespace at both ends is dropped; a text
  // that is empty or only whitespace comes back unchanged.
  static std::string tidyTerminalPunctuation(const std::string& text, const std::optional<std::string>& language);
  // The chunk loop's record of one emitted token (language tags included) and its timing.
  void recordEmittedToken(std::int64_t tokenId, std::optional<TokenTiming> timing);

  // What the recurrent and per-stream state holds now (the arrays themselves, not copies).
  struct StreamState {
    std::shared_ptr<platform::ml::MLMultiArray> cacheChannel;
    std::shared_ptr<platform::ml::MLMultiArray> cacheTime;
    std::shared_ptr<platform::ml::MLMultiArray> cacheLen;
    std::shared_ptr<platform::ml::MLState> encoderState;
    std::shared_ptr<platform::ml::MLMultiArray> melCache;
    std::shared_ptr<platform::ml::MLMultiArray> hState;
    std::shared_ptr<platform::ml::MLMultiArray> cState;
    std::int32_t lastToken = 0;
    std::vector<std::int64_t> accumulatedTokenIds;
    std::int64_t processedChunks = 0;
    bool melExtractor = false;
    bool prefetchMelExtractor = false;
    std::shared_ptr<platform::ml::MLMultiArray> tokenInputBuf;
    std::shared_ptr<platform::ml::MLMultiArray> tokenLenBuf;
  };
  StreamState streamState() const;
  // The blank-span tracker's state.
  struct RescueState {
    std::int64_t frameCursor = 0;
    bool spanOpen = false;
    std::int64_t spanStartFrame = 0;
    std::int64_t spanLastSpeechFrame = 0;
    std::int64_t spanSpeechWindows = 0;
    std::int64_t spanPreRollFrames = 0;
    std::int64_t silentWindowRun = 0;
    std::vector<float> spanAudio;
    bool spanOverflowed = false;
    std::vector<float> preRollTail;
    bool inBlankRescue = false;
    bool operator==(const RescueState&) const = default;
  };
  RescueState rescueState() const;

 private:
  struct ChunkStart;
  using Notices = TranscriptNotices;

  void requireReadyLocked() const;
  void appendSamplesLocked(std::span<const float> samples);
  // Decodes every complete pending chunk; returns how many ran. Errors propagate.
  std::int64_t runCompleteChunksLocked(Notices& notices, std::stop_token stop);
  // The chunk pipeline with publication held while it runs; the blank-span tracker's frame
  // cursor advances by the chunk's whole 80-ms windows, then the partial text is published.
  // `next`, when given, is the chunk the following call receives: its mel and encoder run on the
  // prefetch worker while this chunk decodes, and the following call uses their output.
  // `committed`, when given, turns true once the chunk itself is decoded (a blank-span re-decode
  // after it may still fail).
  void processChunkTrackedLocked(std::span<const float> samples, Notices& notices, std::stop_token stop,
                                 std::optional<std::span<const float>> next = std::nullopt,
                                 bool* committed = nullptr);
  void processChunkLocked(std::span<const float> samples, Notices& notices, std::stop_token stop,
                          std::optional<std::span<const float>> next = std::nullopt);
  struct Prefetched;
  // Starts the next chunk's mel and encoder on the prefetch worker from the caches as they stand;
  // none when there is nothing to do (switched off, stateful encoder, no caches, a quiet chunk).
  // The stage reads `next` and the configuration in place: the caller awaits it before either
  // can change.
  std::optional<std::future<std::optional<Prefetched>>> startPrefetchLocked(std::span<const float> next);
  ChunkStart noteChunkStartLocked();
  void restoreChunkStartLocked(ChunkStart& start);
  bool countChunkAndGateLocked(std::span<const float> samples);
  struct Encoded;
  Encoded encodeChunkLocked(std::span<const float> samples);
  struct StepResult;
  // Decodes the encoder frames; the working decoder state is committed only when all succeed.
  void decodeFramesLocked(const Encoded& encoded, std::vector<std::int64_t>& newTokens, std::stop_token stop);
  // One symbol step over the first usable path. `drain` names failures as a speculative window's
  // drain steps do.
  StepResult decodeStepLocked(std::int32_t token, const std::shared_ptr<platform::ml::MLMultiArray>& h,
                              const std::shared_ptr<platform::ml::MLMultiArray>& c,
                              const std::shared_ptr<platform::ml::MLMultiArray>& encoderStep,
                              const std::shared_ptr<platform::ml::MLMultiArray>& projectedStep, bool reuseTokenBuffers,
                              bool drain = false);
  // The token and encoder-frame inputs of a step at frame t (reusable buffers when there are).
  std::shared_ptr<platform::ml::MLMultiArray> tokenInputLocked(std::int32_t token, bool reuseTokenBuffers);
  std::shared_ptr<platform::ml::MLMultiArray> encoderStepLocked(const Encoded& encoded, std::int64_t t);
  std::shared_ptr<platform::ml::MLMultiArray> projectedStepLocked(const Encoded& encoded, std::int64_t t);
  // Appends an emitted token (ids, timing at frame t of the chunk, first detected language).
  void emitTokenLocked(std::int64_t tokenId, std::int64_t frameInChunk, std::vector<std::int64_t>& newTokens);
  // Decodes the chunk in windows of K projected frames: one prediction-network run and one batched
  // joint over the window; an all-blank window costs those two calls, the first non-blank frame
  // is emitted and drained step by step (at most ten tokens a frame). Commits like
  // decodeFramesLocked.
  void decodeSpeculativeLocked(const Encoded& encoded, std::vector<std::int64_t>& newTokens, std::stop_token stop);
  // Whether this chunk is decoded speculatively: the switch is on and the batched joint, bare
  // decoder and projected frames are there.
  bool speculativeUsableLocked(const Encoded& encoded) const;
  std::int64_t selectTokenLocked(std::span<const float> logits);
  void appendTokenTimingLocked(std::int64_t tokenId, std::int64_t frameInChunk);
  std::optional<std::string> tokenizerPieceLocked(std::int64_t tokenId) const;
  void publishPartialTranscriptLocked(Notices& notices, bool isFinal);
  void resetLocked();
  void resetStatesLocked();
  // Fresh encoder caches (or encoder state), no mel tail or run-ahead output, zeroed recurrent
  // state, the blank as last token; the transcript and the blank-span tracker stay.
  void resetDecodingStateLocked();

  // --- Blank spans: loud stretches that decoded to nothing lexical are decoded again ---
  // Scans a decoded chunk's whole 80-ms windows (from `chunkStartFrame`): opens a span at a loud
  // window (with up to three quiet windows of pre-roll), closes it after two quiet windows.
  void updateRescueSpansLocked(std::span<const float> chunk, std::int64_t chunkStartFrame, Notices& notices,
                               std::stop_token stop);
  // Ends the open span; one of two or more loud windows that did not overflow and had no lexical
  // token timed in it is decoded again.
  void closeSpanAndMaybeRescueLocked(Notices& notices, std::stop_token stop);
  // Decodes the span's audio (padded with silence to whole chunks, plus one) from a fresh state,
  // then puts the stream's decoding state back and splices the tokens it found in at the span's
  // place (behind any language tag there), their timings capped at the span's end.
  void rescueDecodeLocked(const std::vector<float>& span, std::int64_t spanStartFrame, std::int64_t spanEndFrame,
                          Notices& notices, std::stop_token stop);
  void applyForcedPrefixIfNeededLocked();
  // One prediction per model family with neutral inputs; every error is dropped and no stream
  // state changes.
  void warmupModels();
  // The encoder declares states and the system keeps them (15 or later).
  bool encoderIsStatefulLocked() const;
  void rebuildVocabularyBiasLocked();
  void loadLogitsStepDecoderForVocabularyLocked();
  bool setPromptIdLocked(std::int64_t promptId);

  mutable std::mutex mutex_;
  AppLogger logger_{"NemotronMultilingualStreaming"};
  platform::ml::MLModelConfiguration mlConfiguration_;
  NemotronMultilingualStreamingConfig config_;
  std::optional<std::filesystem::path> modelDirectory_;
  bool appendTerminalPunctuation_ = false;
  TranscriptCallback partialCallback_;

  NemotronMultilingualModels models_;
  std::optional<NemotronMelExtractor> melExtractor_;
  std::optional<NemotronMelExtractor> prefetchMelExtractor_;
  std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer_;
  std::optional<platform::ml::MLPredictionOptions> encoderPredictionOptions_;
  std::optional<platform::ml::MLPredictionOptions> decoderPredictionOptions_;
  std::optional<platform::ml::MLPredictionOptions> jointPredictionOptions_;
  std::optional<platform::ml::MLPredictionOptions> decoderJointPredictionOptions_;
  std::optional<platform::ml::MLPredictionOptions> decoderJointArgmaxPredictionOptions_;
  std::optional<platform::ml::MLPredictionOptions> decoderJointNoEncProjPredictionOptions_;
  std::optional<platform::ml::MLPredictionOptions> jointNoEncProjBatchedPredictionOptions_;

  std::shared_ptr<platform::ml::MLMultiArray> encoderStepBuf_;
  std::shared_ptr<platform::ml::MLMultiArray> encoderProjStepBuf_;
  std::shared_ptr<platform::ml::MLMultiArray> encProjBatchReusable_;
  std::shared_ptr<platform::ml::MLMultiArray> tokenInputBuf_;
  std::shared_ptr<platform::ml::MLMultiArray> tokenLenBuf_;

  // Audio stream.
  AudioConverter audioConverter_{16000.0};
  std::vector<float> audioBuffer_;
  std::size_t audioBufferOffset_ = 0;
  std::int64_t processedChunks_ = 0;

  // Encoder streaming state.
  std::shared_ptr<platform::ml::MLMultiArray> cacheChannel_;
  std::shared_ptr<platform::ml::MLMultiArray> cacheTime_;
  std::shared_ptr<platform::ml::MLMultiArray> cacheLen_;
  std::shared_ptr<platform::ml::MLState> encoderState_;
  // A copy of the encoder state's arrays taken before each stateful encoder run (the run updates
  // them in place), put back when the chunk fails. Reused from chunk to chunk.
  std::vector<std::vector<std::byte>> encoderStateSnapshot_;
  std::shared_ptr<platform::ml::MLMultiArray> melCache_;
  std::shared_ptr<platform::ml::MLMultiArray> prefetchedEncoded_;
  std::shared_ptr<platform::ml::MLMultiArray> prefetchedEncoderProj_;
  // The one long-lived thread the next chunk's mel and encoder run on (made on first use).
  std::unique_ptr<ThreadPool> prefetchWorker_;

  // Prediction-network state.
  std::shared_ptr<platform::ml::MLMultiArray> hState_;
  std::shared_ptr<platform::ml::MLMultiArray> cState_;
  std::int32_t lastToken_;

  // Transcript state.
  std::vector<std::int64_t> accumulatedTokenIds_;
  std::vector<TokenTiming> accumulatedTokenTimings_;
  std::int64_t absoluteFrameBase_ = 0;
  std::optional<std::string> firstDetectedLanguage_;
  std::optional<std::string> lastDeliveredPartialText_;
  int partialPublicationSuppressionDepth_ = 0;
  std::vector<TokenTiming> lastFinishTokenTimings_;
  DecodeStats lastFinish_;
  RescueState rescue_;

  // Language, prompt and forced prefix.
  std::int32_t currentPromptId_;
  std::optional<std::string> currentLanguageCode_;
  bool useForcedPrefix_ = false;

  // Custom vocabulary.
  std::vector<ctc::CustomVocabularyTerm> vocabularyTerms_;
  std::unique_ptr<NemotronVocabularyBias> vocabularyBias_;

  Counters counters_;
  std::int64_t vadConsecutiveLowChunks_ = 0;
};

}  // namespace vocastrand::asr::streaming
