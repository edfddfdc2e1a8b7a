#pragma once
// Every fixed number of Chatterbox Nano: sizes of its models' inputs and outputs, its token ids,
// the recommended sampling settings, and what each output capacity changes (flow and vocoder
// models built for longer inputs, and the speech-token budget that follows from them).

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "speech/catalog/SynthesisModelNames.hpp"
#include "speech/tts/ChatterboxNanoOutputCapacity.hpp"

namespace vocastrand::tts::chatterbox::ChatterboxNanoConstants {

inline constexpr int hiddenSize = 768;
inline constexpr int textVocabSize = 50276;
inline constexpr int outputVocabSize = 6563;
inline constexpr int speechVocabSize = 6561;
inline constexpr int startSpeechToken = 6561;
inline constexpr int stopSpeechToken = 6562;
inline constexpr int silenceToken = 4299;
inline constexpr int silenceTokenCount = 3;
inline constexpr int sampleRate = 24000;
inline constexpr int samplesPerMelFrame = 480;
inline constexpr int prefillLength = 512;
inline constexpr int maxContext = 1536;
inline constexpr int layerCount = 12;
inline constexpr int kvHeads = 12;
inline constexpr int headDim = 64;
// Values of one layer's key (or value) cache: heads x context x head width.
inline constexpr std::int64_t layerElements = std::int64_t(kvHeads) * maxContext * headDim;
inline constexpr int flowTokenBucket = 500;
inline constexpr int melFrameBucket = 1000;
inline constexpr int melChannels = 80;
inline constexpr int speakerEmbeddingSize = 192;
inline constexpr int hiftHarmonics = 9;
inline constexpr float temperature = 0.8f;
inline constexpr int topK = 1000;
inline constexpr float topP = 0.95f;
inline constexpr float repetitionPenalty = 1.2f;
inline constexpr int maxNewTokens = 1000;
inline constexpr std::string_view defaultVoice = "default";

// Flow model token slots: 500 (standard) or 1000 (extended).
constexpr int flowTokenBucketOf(ChatterboxNanoOutputCapacity capacity) noexcept {
  return capacity == ChatterboxNanoOutputCapacity::extended ? 1000 : flowTokenBucket;
}
// Mel frames of the flow output and vocoder input: two per flow token slot.
constexpr int melFrameBucketOf(ChatterboxNanoOutputCapacity capacity) noexcept {
  return capacity == ChatterboxNanoOutputCapacity::extended ? 2000 : melFrameBucket;
}
constexpr std::int64_t vocoderNoiseLength(ChatterboxNanoOutputCapacity capacity) noexcept {
  return std::int64_t(melFrameBucketOf(capacity)) * samplesPerMelFrame;
}
constexpr std::string_view flowFile(ChatterboxNanoOutputCapacity capacity) noexcept {
  return capacity == ChatterboxNanoOutputCapacity::extended ? catalog::ModelNames::ChatterboxNano::flowFileExtended
                                                            : catalog::ModelNames::ChatterboxNano::flowFile;
}
constexpr std::string_view vocoderFile(ChatterboxNanoOutputCapacity capacity) noexcept {
  return capacity == ChatterboxNanoOutputCapacity::extended ? catalog::ModelNames::ChatterboxNano::vocoderFileExtended
                                                            : catalog::ModelNames::ChatterboxNano::vocoderFile;
}
// The speech tokens an utterance may have when the voice brings `promptTokens` reference tokens:
// the flow's slots less the reference and the trailing silence, never below 0.
constexpr std::int64_t generationBudget(ChatterboxNanoOutputCapacity capacity, std::int64_t promptTokens) noexcept {
  return std::max<std::int64_t>(0, flowTokenBucketOf(capacity) - promptTokens - silenceTokenCount);
}

}  // namespace vocastrand::tts::chatterbox::ChatterboxNanoConstants
