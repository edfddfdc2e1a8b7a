#pragma once
// The multilingual Nemotron streaming recognizer: its stored state, construction, settings
// (language, prompt, forced language prefix, partial callback, terminal punctuation), counters,
// the custom-vocabulary bias with token selection, and the chunk loop's array helpers and
// silent-chunk gate. Model loading fills the models through installModels(); the chunk loop
// (encoder, decoding paths, partial transcripts) builds on the state kept here.
//
// Thread safety: one mutex per instance; every public operation holds it for its whole run. The
// partial callback may be called from any thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/asr/ASRResult.hpp"
#include "speech/asr/ctc/CustomVocabulary.hpp"
#include "speech/asr/streaming/StreamingAsrManager.hpp"
#include "speech/asr/streaming/multilingual/NemotronMultilingualStreamingConfig.hpp"
#include "speech/asr/streaming/multilingual/NemotronMultilingualTokenizer.hpp"
#include "speech/asr/streaming/multilingual/NemotronVocabularyBias.hpp"
#include "speech/asr/streaming/nemotron/NemotronStreamingConfig.hpp"
#include "speech/foundation/AppLogger.hpp"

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

class StreamingNemotronMultilingualAsrManager {
 public:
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

 private:
  void applyForcedPrefixIfNeededLocked();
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
  std::vector<float> audioBuffer_;
  std::size_t audioBufferOffset_ = 0;
  std::int64_t processedChunks_ = 0;

  // Encoder streaming state.
  std::shared_ptr<platform::ml::MLMultiArray> cacheChannel_;
  std::shared_ptr<platform::ml::MLMultiArray> cacheTime_;
  std::shared_ptr<platform::ml::MLMultiArray> cacheLen_;
  std::shared_ptr<platform::ml::MLState> encoderState_;
  std::shared_ptr<platform::ml::MLMultiArray> melCache_;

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
