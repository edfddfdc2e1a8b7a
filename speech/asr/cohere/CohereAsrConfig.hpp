#pragma once
// The Cohere Transcribe recognizer's fixed numbers: model dimensions, window sizes of long-audio
// transcription, the reference settings of its mel front end, the special token ids, the fourteen
// languages with their language tokens and decoder prompt, the error type and the logger shared by
// the recognizer's parts. Nothing here is read from a file or the environment.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/TypedError.hpp"

namespace vocastrand::asr::cohere {

namespace CohereAsrConfig {

inline constexpr int sampleRate = 16000;
inline constexpr float maxAudioSeconds = 35.0f;
inline constexpr std::int64_t maxSamples = 560000;  // one model window: 35 s
inline constexpr float chunkOverlapSeconds = 5.0f;
inline constexpr float chunkHopSeconds = 30.0f;
inline constexpr std::int64_t vocabSize = 16384;
inline constexpr std::int64_t encoderHiddenSize = 1280;
inline constexpr std::int64_t decoderHiddenSize = 1024;
inline constexpr std::int64_t numEncoderLayers = 48;
inline constexpr std::int64_t numDecoderLayers = 8;
inline constexpr std::int64_t numDecoderHeads = 8;
inline constexpr std::int64_t headDim = 128;
inline constexpr std::int64_t maxSeqLen = 108;  // nominal; the loaded decoder declares the real cache length
inline constexpr std::int64_t numMelBins = 128;

namespace MelSpec {
inline constexpr int nFFT = 512;
inline constexpr int hopLength = 160;
inline constexpr int nMels = 128;
inline constexpr float fMin = 0.0f;
inline constexpr float fMax = 8000.0f;
inline constexpr float preemphasis = 0.97f;
}  // namespace MelSpec

namespace SpecialTokens {
inline constexpr std::int64_t unkToken = 0;
inline constexpr std::int64_t noSpeechToken = 1;
inline constexpr std::int64_t padToken = 2;
inline constexpr std::int64_t eosToken = 3;
inline constexpr std::int64_t startToken = 4;
inline constexpr std::int64_t pnc = 5;
inline constexpr std::int64_t startOfContext = 7;
inline constexpr std::int64_t noitn = 9;
inline constexpr std::int64_t notimestamp = 11;
inline constexpr std::int64_t nodiarize = 13;
inline constexpr std::int64_t emoUndefined = 16;
inline constexpr std::int64_t wordBoundary = 13764;
}  // namespace SpecialTokens

// The supported languages, in their catalogue order (English first, Korean last).
enum class Language {
  english,
  french,
  german,
  spanish,
  italian,
  portuguese,
  dutch,
  polish,
  greek,
  arabic,
  japanese,
  chinese,
  vietnamese,
  korean,
};

inline constexpr std::size_t promptLength = 10;

const std::array<Language, 14>& allLanguages();
// The language whose two-letter code is exactly `code` (case-sensitive), or none.
std::optional<Language> languageFromRawValue(std::string_view code);
std::string_view rawValue(Language language);
std::string_view englishName(Language language);
std::int64_t tokenId(Language language);
// The ten ids the decoder is prompted with: word boundary, start of context, start, emotion
// undefined, the language token twice, punctuation, no inverse normalisation, no timestamps, no
// diarization.
std::array<std::int64_t, promptLength> promptSequence(Language language);

}  // namespace CohereAsrConfig

enum class CohereAsrErrorKind { modelNotFound, encodingFailed, decodingFailed, invalidInput, generationFailed };

class CohereAsrError : public ErrorFamily<CohereAsrErrorKind> {
 public:
  // "Model not found: " + message.
  static CohereAsrError modelNotFound(std::string message);
  // "Encoding failed: " + message.
  static CohereAsrError encodingFailed(std::string message);
  // "Decoding failed: " + message.
  static CohereAsrError decodingFailed(std::string message);
  // "Invalid input: " + message.
  static CohereAsrError invalidInput(std::string message);
  // "Generation failed: " + message.
  static CohereAsrError generationFailed(std::string message);

  const std::string& message() const noexcept { return message_; }
  // The case name with its message, e.g. invalidInput("Audio too short to extract mel features").
  std::string textForm() const override;

 private:
  CohereAsrError(Kind kind, std::string_view prefix, std::string message)
      : ErrorFamily(kind, std::string(prefix) + message), message_(std::move(message)) {}
  std::string message_;
};

// The recognizer's one process-wide logger, category "CoherePipeline", made on first use.
const AppLogger& pipelineLogger();

}  // namespace vocastrand::asr::cohere
