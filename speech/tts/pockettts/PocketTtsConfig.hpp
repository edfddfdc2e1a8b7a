#pragma once
// PocketTTS's fixed values, its language packs, the per-model compute units and the engine's
// error enumeration. Plain values: copied, compared and hashed freely.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ml/MLModel.hpp"
#include "speech/catalog/RawValues.hpp"
#include "speech/foundation/TypedError.hpp"
#include "speech/tts/PocketTtsPrecision.hpp"

namespace vocastrand::tts::pockettts {

namespace PocketTtsConstants {
inline constexpr int audioSampleRate = 24000;
inline constexpr int samplesPerFrame = 1920;
inline constexpr int latentDim = 32;
inline constexpr int transformerDim = 1024;
inline constexpr int embeddingDim = 1024;
inline constexpr int vocabSize = 4001;
inline constexpr int numLsdSteps = 8;
inline constexpr int kvCacheMaxLen = 512;
inline constexpr int condPrefillMaxTokens = 256;
inline constexpr int maxTokensPerChunk = 512;
inline constexpr int preferredTokensPerChunk = 50;
inline constexpr int extraFramesAfterDetection = 2;
inline constexpr float eosThreshold = -4.0f;
inline constexpr float temperature = 0.7f;
inline constexpr std::string_view defaultVoice = "alba";
inline constexpr int shortTextWordThreshold = 5;
inline constexpr int shortTextPadFrames = 3;
inline constexpr int longTextExtraFrames = 1;
inline constexpr int voicePromptLength = 125;
inline constexpr std::string_view defaultModelsSubdirectory = "Models";
}  // namespace PocketTtsConstants

// The ten language packs, in catalogue order.
enum class PocketTtsLanguage {
  english,
  french24L,
  german,
  german24L,
  italian,
  italian24L,
  portuguese,
  portuguese24L,
  spanish,
  spanish24L,
};

// The pack's folder inside the model repository: "v2.1/" + raw value.
std::string repoSubdirectory(PocketTtsLanguage language);
// 6 for the plain packs, 24 for the "_24l" ones.
int transformerLayers(PocketTtsLanguage language);

using ComputeUnits = platform::ml::MLComputeUnits;

// One optional compute-unit choice per model; an absent one takes the engine's default.
struct PocketTtsComputeUnits {
  std::optional<ComputeUnits> conditioner;
  std::optional<ComputeUnits> flowLM;
  std::optional<ComputeUnits> flowDecoder;
  std::optional<ComputeUnits> mimiDecoder;
  std::optional<ComputeUnits> mimiEncoder;

  struct Resolved {
    ComputeUnits conditioner;
    ComputeUnits flowLM;
    ComputeUnits flowDecoder;
    ComputeUnits mimiDecoder;
    bool operator==(const Resolved&) const = default;
  };

  static PocketTtsComputeUnits defaultUnits() { return {}; }
  static PocketTtsComputeUnits avoidNeuralEngine();
  static PocketTtsComputeUnits uniform(ComputeUnits units);

  // Present fields win; absent ones take the defaults for the placement.
  Resolved resolved(PocketTtsModelPlacement placement) const;

  bool operator==(const PocketTtsComputeUnits&) const = default;
};

// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine", or "unknown(<raw value>)".
std::string pocketTtsLabel(ComputeUnits units);

enum class PocketTTSErrorKind { downloadFailed, corruptedModel, modelNotFound, processingFailed };

class PocketTTSError : public ErrorFamily<PocketTTSErrorKind> {
 public:
  static PocketTTSError downloadFailed(std::string text);    // "Download failed: " + text
  static PocketTTSError corruptedModel(std::string text);    // "Model " + text + " is corrupted"
  static PocketTTSError modelNotFound(std::string text);     // "Model " + text + " not found"
  static PocketTTSError processingFailed(std::string text);  // "Processing failed: " + text

  const std::string& text() const noexcept { return text_; }
  std::string textForm() const override;

 private:
  PocketTTSError(Kind kind, std::string description, std::string text);
  std::string text_;
};

}  // namespace vocastrand::tts::pockettts

template <>
struct vocastrand::catalog::RawValues<vocastrand::tts::pockettts::PocketTtsLanguage> {
  using C = vocastrand::tts::pockettts::PocketTtsLanguage;
  static constexpr std::array<std::pair<C, std::string_view>, 10> entries{{
      {C::english, "english"},
      {C::french24L, "french_24l"},
      {C::german, "german"},
      {C::german24L, "german_24l"},
      {C::italian, "italian"},
      {C::italian24L, "italian_24l"},
      {C::portuguese, "portuguese"},
      {C::portuguese24L, "portuguese_24l"},
      {C::spanish, "spanish"},
      {C::spanish24L, "spanish_24l"},
  }};
};

template <>
struct std::hash<vocastrand::tts::pockettts::PocketTtsComputeUnits> {
  std::size_t operator()(const vocastrand::tts::pockettts::PocketTtsComputeUnits& units) const noexcept {
    std::size_t seed = 0;
    for (const auto& field : {units.conditioner, units.flowLM, units.flowDecoder, units.mimiDecoder, units.mimiEncoder}) {
      const std::size_t value = field ? static_cast<std::size_t>(*field) + 1 : 0;
      seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
  }
};
