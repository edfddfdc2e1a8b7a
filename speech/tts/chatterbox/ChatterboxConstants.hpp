#pragma once
// Every fixed number of the multilingual Chatterbox engine: sizes of its models' inputs and
// outputs, its token ids, the recommended sampling settings and its languages.

#include <array>
#include <cstdint>
#include <string_view>

namespace vocastrand::tts::chatterbox::ChatterboxConstants {

inline constexpr int sampleRate = 24000;
inline constexpr int samplesPerMelFrame = 480;
inline constexpr int prefillLength = 256;
inline constexpr int maxContext = 1024;
inline constexpr int hiddenSize = 1024;
inline constexpr int layerCount = 30;
inline constexpr int kvHeads = 16;
inline constexpr int headDim = 64;
// Values of one layer's key (or value) cache: 2 guidance branches x heads x context x head width.
inline constexpr std::int64_t layerElements = std::int64_t(2) * kvHeads * maxContext * headDim;
inline constexpr int condLength = 34;
inline constexpr int textVocabSize = 2454;
inline constexpr int startTextToken = 255;
inline constexpr int stopTextToken = 0;
inline constexpr int startSpeechToken = 6561;
inline constexpr int stopSpeechToken = 6562;
inline constexpr int speechVocabSize = 6561;
inline constexpr int outputVocabSize = 8194;
inline constexpr int flowTokenBucket = 500;
inline constexpr int melFrameBucket = 1000;
inline constexpr int melChannels = 80;
inline constexpr int speakerEmbeddingSize = 192;
inline constexpr int hiftHarmonics = 9;
// Alignment heads of the language model's "align_attn" output.
inline constexpr int alignHeads = 3;
inline constexpr float cfgWeight = 0.5f;
inline constexpr float temperature = 0.8f;
inline constexpr float repetitionPenalty = 2.0f;
inline constexpr float minP = 0.05f;
inline constexpr float topP = 1.0f;
inline constexpr int maxNewTokens = 1000;
// Speech tokens per second of audio.
inline constexpr double speechTokenRate = 25.0;

// In ascending order (error texts list them so).
inline constexpr std::array<std::string_view, 18> supportedLanguages{
    "ar", "da", "de", "el", "en", "es", "fi", "fr", "hi", "it", "ms", "nl", "no", "pl", "pt", "sv", "sw", "tr"};
// Known to the model but not handled by this text front end; kept for callers, not consulted.
inline constexpr std::array<std::string_view, 5> unsupportedLanguages{"he", "ja", "ko", "ru", "zh"};
inline constexpr std::string_view defaultLanguage = "en";
inline constexpr std::string_view defaultVoice = "default";

constexpr bool isSupported(std::string_view code) noexcept {
  for (const auto language : supportedLanguages) {
    if (language == code) return true;
  }
  return false;
}

}  // namespace vocastrand::tts::chatterbox::ChatterboxConstants
