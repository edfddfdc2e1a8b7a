#pragma once
// What the two Parakeet Unified recognizers share of their work: the loaded model set (encoder,
// prediction network, joint decision, vocabulary, greedy decoder, mel front end) and how it is
// loaded from a folder, one encoder run over a window, and the token timing list they keep.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/asr/ASRResult.hpp"
#include "speech/asr/UnifiedEncoderPrecision.hpp"
#include "speech/asr/streaming/Tokenizer.hpp"
#include "speech/asr/streaming/unified/UnifiedConfig.hpp"
#include "speech/asr/streaming/unified/UnifiedMelExtractor.hpp"
#include "speech/asr/streaming/unified/UnifiedRnntDecoder.hpp"
#include "speech/asr/ctc/CtcModels.hpp"
#include "speech/asr/ctc/CustomVocabulary.hpp"
#include "speech/asr/vocabulary/VocabularyBoostingSession.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/ASRConstants.hpp"
#include "speech/models/DownloadTypes.hpp"

namespace vocastrand::asr::streaming {

struct UnifiedModelSet {
  std::shared_ptr<platform::ml::MLModel> encoder;
  std::shared_ptr<platform::ml::MLModel> decoder;
  std::shared_ptr<platform::ml::MLModel> jointDecision;
  std::shared_ptr<const Tokenizer> tokenizer;
  std::unique_ptr<UnifiedRnntDecoder> rnntDecoder;
  std::optional<UnifiedMelExtractor> melExtractor;

  // Loads `folder`/`encoderFile` with `configuration` (CPU and Neural Engine instead of all units for
  // the int8 encoder; a failing int8 encoder is logged with the advice to use fp16), then the
  // prediction network and joint decision CPU-only, "vocab.json", the decoder and a mel front end
  // for windows of `windowSamples`. Each part is kept as soon as it is loaded; errors are thrown.
  void load(const std::filesystem::path& folder, const std::string& encoderFile,
            const platform::ml::MLModelConfiguration& configuration, UnifiedEncoderPrecision precision,
            const UnifiedConfig& config, std::int64_t windowSamples, const AppLogger& logger);
  void release();

  // The encoder's output over one window of `windowSamples` samples whose first `validCount` are
  // audio: "encoder" and the number of its frames to use, min(T, "encoder_length"[0]). Throws
  // ASRError::notInitialized without mel front end or encoder, ASRError::processingFailed("Unified
  // encoder failed to produce output") for a missing output, the model's errors as they are.
  struct Encoded {
    std::shared_ptr<platform::ml::MLMultiArray> encoder;
    std::int64_t validFrames = 0;
  };
  // `streamStartSample`: the stream index of the window's first sample, for streams of windows that
  // share mel frames (see UnifiedMelExtractor::features).
  Encoded encode(std::span<const float> window, std::int64_t validCount,
                 std::optional<std::int64_t> streamStartSample = std::nullopt);

  // The vocabulary as the long-audio merge reads it.
  TokenVocabulary tokenVocabulary() const;
};

// Downloads what is missing of the Unified repository (`encoderFile`, the decoder, the joint
// decision, the vocabulary, for `variant`) into `parentDirectory` (default: the models root) +
// "parakeet-unified-en-0.6b", then runs `load` on that folder with one purge-and-retry.
void loadUnifiedRepository(const std::optional<std::filesystem::path>& parentDirectory, const std::string& encoderFile,
                           const std::optional<std::string>& variant, const models::ProgressHandler& progressHandler,
                           const std::function<void(const std::filesystem::path&)>& load);

// A vocabulary boosting session with `config`, or the recognizers' default configuration; logs the
// number of terms once built. Throws what the session's construction throws.
std::shared_ptr<const vocabulary::VocabularyBoostingSession> makeBoostingSession(
    const ctc::CustomVocabularyContext& vocabulary, const ctc::CtcModels& ctcModels,
    const std::optional<vocabulary::VocabularyRescorer::Config>& config, const AppLogger& logger);

// The default model configuration of the Unified recognizers: CPU and Neural Engine, low-precision
// accumulation on the GPU allowed.
platform::ml::MLModelConfiguration unifiedDefaultConfiguration();

// Appends `timing`, first cutting the last timing's end back to the new start (never before its own
// start) when they overlap.
void appendTokenTiming(std::vector<TokenTiming>& timings, TokenTiming timing);

}  // namespace vocastrand::asr::streaming
