#pragma once
// The Cohere Transcribe recognizer: an audio encoder and an autoregressive decoder whose
// key/value cache the caller holds (the caches are model inputs, the updated caches model
// outputs, handed back at every step).
//
//   loadModels      encoder and decoder of one of three variants from folders the caller names,
//                   the cache length and data type read from the decoder's own description, and
//                   the token vocabulary. One LoadedModels value serves any number of pipelines.
//   transcribe      one window of at most 35 s: mel features padded or cut to 3500 frames, one
//                   encoder run, greedy decoding with a language prompt, a repetition penalty and
//                   a no-repeat n-gram ban, and the ids turned into text (byte pieces reassembled
//                   as UTF-8). Longer audio is cut to its first 35 s, with a warning.
//   transcribeLong  any length: 35-s windows every 30 s, decoded one after the other, their token
//                   streams joined at the longest run the seam's two sides share.
//
// The pipeline holds no mutable state: calls on several threads at once do not affect each other
// (each keeps its caches, masks and tokens to itself).
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/asr/cohere/CohereAsrConfig.hpp"
#include "speech/asr/cohere/CohereMelSpectrogram.hpp"

namespace vocastrand::asr::cohere {

// How each window is decoded.
struct CohereDecodeSettings {
  std::optional<std::int64_t> maxNewTokens;  // absent: as many as the cache allows
  float repetitionPenalty = 1.0f;            // 1 switches it off
  int noRepeatNgram = 0;                     // below 1 switches it off
};

class CoherePipeline {
 public:
  using MLComputeUnits = platform::ml::MLComputeUnits;
  using DataType = platform::ml::MLMultiArrayDataType;
  using Vocabulary = std::map<std::int64_t, std::string>;

  // The cache-external decoders: v2 and v3 take a self-attention mask as long as the whole cache,
  // v1 one that grows by one position per step.
  enum class DecoderVariant { v3, v2, v1 };
  static std::string_view compiledFileName(DecoderVariant variant);
  static bool usesStaticSelfMask(DecoderVariant variant);
  // "v3", "v2", "v1".
  static std::string_view variantName(DecoderVariant variant);

  static constexpr MLComputeUnits defaultEncoderComputeUnits = MLComputeUnits::cpuAndNeuralEngine;
  static constexpr MLComputeUnits defaultDecoderComputeUnits = MLComputeUnits::cpuAndNeuralEngine;

  struct LoadedModels {
    platform::ml::MLModelPtr encoder;
    platform::ml::MLModelPtr decoder;
    Vocabulary vocabulary;
    DecoderVariant decoderVariant = DecoderVariant::v3;
    std::int64_t cacheLength = 0;  // key/value cache slots (decoder positions)
    DataType cacheDataType = DataType::float16;  // of the caches and attention masks
    MLComputeUnits encoderComputeUnits = defaultEncoderComputeUnits;
    MLComputeUnits decoderComputeUnits = defaultDecoderComputeUnits;
  };

  struct TranscriptionResult {
    std::string text;
    std::vector<std::int64_t> tokenIds;  // generated ids, without prompt and end of sequence
    double encoderSeconds = 0;
    double decoderSeconds = 0;
    double totalSeconds = 0;
    int cappedWindows = 0;  // windows whose decoding stopped at the step cap
  };

  using DecodeSettings = CohereDecodeSettings;

  // The mel front end must deliver at least 128 bands (the encoder reads the first 128) at
  // 160-sample hops of 16 kHz audio; throws std::invalid_argument otherwise.
  explicit CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> mel);

  // Loads "cohere_encoder.mlmodelc" from `encoderDir`, the variant's decoder from `decoderDir` and
  // "vocab.json" from `vocabDir`. Compute units: `computeUnits` (default CPU and Neural Engine) for
  // both unless the per-model choices say otherwise. Throws CohereAsrError (modelNotFound for a
  // missing decoder folder or a vocabulary that is not an object of strings, decodingFailed for a
  // decoder that is not cache-external as the variant needs), the runtime's error for a model
  // that cannot be loaded, and std::runtime_error for a vocabulary file that cannot be read or is
  // not JSON.
  static LoadedModels loadModels(const std::filesystem::path& encoderDir, const std::filesystem::path& decoderDir,
                                 const std::filesystem::path& vocabDir, DecoderVariant decoderVariant,
                                 std::optional<MLComputeUnits> computeUnits = std::nullopt,
                                 std::optional<MLComputeUnits> encoderComputeUnits = std::nullopt,
                                 std::optional<MLComputeUnits> decoderComputeUnits = std::nullopt);

  // "cpu-only", "cpu-gpu", "all", "cpu-ane", or "unknown".
  static std::string describe(MLComputeUnits units);
  // The decoder's cache length: the largest position count "k_cache_0" ([1, heads, positions,
  // width]) allows; for v2 and v3 the largest "attention_mask" length must equal it.
  static std::int64_t probeCacheLength(const platform::ml::MLModel& decoder, DecoderVariant variant,
                                       const std::filesystem::path& path);
  // The largest size a flexible input allows along `dimension` (0 outside the shape).
  static std::int64_t maxExtent(const std::vector<std::int64_t>& shape,
                                const platform::ml::MLMultiArrayShapeConstraint* constraint, int dimension);

  // Throws CohereAsrError (invalidInput below 160 samples, encodingFailed, decodingFailed) and the
  // runtime's errors; `stop` is checked before each window and each decoder step, and a stopped
  // call throws platform::CancellationError.
  TranscriptionResult transcribe(std::span<const float> audio, const LoadedModels& models,
                                 CohereAsrConfig::Language language, const DecodeSettings& settings = {},
                                 std::stop_token stop = {}) const;
  TranscriptionResult transcribeLong(std::span<const float> audio, const LoadedModels& models,
                                     CohereAsrConfig::Language language, const DecodeSettings& settings = {},
                                     std::stop_token stop = {}) const;

  // The sample ranges [start, end) transcribeLong decodes: one window up to 35 s, else 35-s
  // windows every 30 s, the last ending at the end.
  static std::vector<std::pair<std::int64_t, std::int64_t>> windowBounds(std::int64_t samples);

  static std::int64_t encoderValidFrames(std::int64_t featureLength, std::int64_t encoderSeqLen, std::int64_t melFrames,
                                         std::int64_t encoderFrames);
  // [1, 1, 1, E]: 0 for the first `encoderValid` positions, -10000 for the rest.
  static platform::ml::MLMultiArrayPtr buildCrossAttentionMask(std::int64_t encoderSeqLen, std::int64_t encoderValid,
                                                               DataType dataType);
  // Static: [1, 1, 1, length], 0 up to `step`, -10000 after it; growing: [1, 1, 1, step + 1] of 0.
  static platform::ml::MLMultiArrayPtr buildSelfAttentionMask(std::int64_t step, std::int64_t length, bool useStatic,
                                                              DataType dataType);
  // Every element as a float, in storage order.
  static std::vector<float> copyLogitsFloat32(const platform::ml::MLMultiArray& array);
  // Each distinct id of `history` that indexes `scores` once: a score >= 0 divided by `penalty`,
  // a negative one multiplied by it. Nothing for a penalty of exactly 1.
  static void applyRepetitionPenalty(std::vector<float>& scores, std::span<const std::int64_t> history, float penalty);
  // Bans (score -1e9) every id that would repeat an n-gram of `history`.
  static void applyNoRepeatNgram(std::vector<float>& scores, std::span<const std::int64_t> history, int n);
  // The byte of a piece "<0xHH>", or none.
  static std::optional<std::uint8_t> parseByteFallback(std::string_view piece);
  // The text of generated ids: control ids and pieces skipped, byte pieces reassembled as UTF-8
  // (ill-formed bytes become U+FFFD), U+2581 read as a space, spaces and tabs trimmed at the ends.
  static std::string convertTokensToText(std::span<const std::int64_t> ids, const Vocabulary& vocabulary);
  // `prefix` and `suffix` joined at the longest run of ids that the last `windowTokens` of the
  // prefix and the first `windowTokens` of the suffix share (the later-ending one in the prefix
  // on a tie), when it has at least `minMatch` ids; otherwise simply one after the other.
  static std::vector<std::int64_t> mergeTokenStreams(std::span<const std::int64_t> prefix,
                                                     std::span<const std::int64_t> suffix, std::size_t windowTokens,
                                                     std::size_t minMatch);

 private:
  struct DecodeOutput {
    std::vector<std::int64_t> tokens;
    bool capped = false;
  };
  struct WindowResult {
    std::vector<std::int64_t> tokens;
    bool capped = false;
    double encoderSeconds = 0;
    double decoderSeconds = 0;
  };

  WindowResult transcribeWindow(std::span<const float> samples, const LoadedModels& models,
                                CohereAsrConfig::Language language, const DecodeSettings& settings,
                                std::stop_token stop) const;
  static std::pair<platform::ml::MLMultiArrayPtr, std::int64_t> runEncoder(const CohereMelSpectrogram::Matrix& paddedMel,
                                                                           std::int64_t featureLength,
                                                                           const platform::ml::MLModel& encoder);
  static DecodeOutput decodeCacheExternal(const platform::ml::MLMultiArrayPtr& encoderHidden,
                                          std::int64_t encoderValidFrames, CohereAsrConfig::Language language,
                                          std::int64_t maxNewTokens, const DecodeSettings& settings,
                                          const platform::ml::MLModel& decoder, std::int64_t cacheLength,
                                          DataType cacheDataType, bool useStaticSelfMask, std::stop_token stop);
  static std::int64_t effectiveMaxNewTokens(std::int64_t cacheLength, std::optional<std::int64_t> maxNewTokens);

  std::shared_ptr<const CohereMelSpectrogram> melExtractor_;
};

}  // namespace vocastrand::asr::cohere
