#pragma once
// The Supertonic-3 engine's shared vocabulary: its fixed numbers and language lists, the model
// configuration read from the repository's "tts.json", the ten stored voices, and the choice of
// vector-estimator variant. Plain values, copied and compared freely.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ml/MLModel.hpp"
#include "speech/catalog/RawValues.hpp"

namespace vocastrand::tts::supertonic3 {

namespace Supertonic3Constants {
// In this order (the order in which the unsupported-language message lists them).
inline constexpr std::array<std::string_view, 32> availableLanguages{
    "en", "ko", "ja", "ar", "bg", "cs", "da", "de", "el", "es", "et", "fi", "fr", "hi", "hr", "hu",
    "id", "it", "lt", "lv", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "tr", "uk", "vi", "na"};
inline constexpr int textTFixed = 128;
inline constexpr std::array<std::string_view, 2> cjkLanguages{"ko", "ja"};
inline constexpr int maxChunkLengthCJK = 57;
inline constexpr int maxChunkLengthLatin = 70;
inline constexpr int sampleRate = 44100;
inline constexpr int baseChunkSize = 512;
inline constexpr int chunkCompressFactor = 6;
inline constexpr int latentDim = 24;
inline constexpr int ttlStyleTokens = 50;
inline constexpr int ttlStyleDim = 256;
inline constexpr int dpStyleTokens = 8;
inline constexpr int dpStyleDim = 16;
inline constexpr int textEmbDim = 256;
inline constexpr int defaultTotalSteps = 8;
inline constexpr float defaultSpeed = 1.05F;
inline constexpr float defaultSilenceDuration = 0.05F;

// Exact, case-sensitive membership tests.
bool isAvailableLanguage(std::string_view language);
bool isCJKLanguage(std::string_view language);
}  // namespace Supertonic3Constants

// The content of "tts.json": {"ae": {"sample_rate", "base_chunk_size"}, "ttl":
// {"chunk_compress_factor", "latent_dim"}}, every key required, further keys ignored.
struct Supertonic3Config {
  struct AEConfig {
    std::int64_t sampleRate = Supertonic3Constants::sampleRate;
    std::int64_t baseChunkSize = Supertonic3Constants::baseChunkSize;
    bool operator==(const AEConfig&) const = default;
  };
  struct TTLConfig {
    std::int64_t chunkCompressFactor = Supertonic3Constants::chunkCompressFactor;
    std::int64_t latentDim = Supertonic3Constants::latentDim;
    bool operator==(const TTLConfig&) const = default;
  };
  AEConfig ae;
  TTLConfig ttl;

  static Supertonic3Config defaults() { return {}; }
  // Throws std::invalid_argument naming what is missing or wrong (invalid JSON included).
  static Supertonic3Config decode(std::string_view json);
  std::string encode() const;
  bool operator==(const Supertonic3Config&) const = default;
};

enum class Supertonic3Voice { f1, f2, f3, f4, f5, m1, m2, m3, m4, m5 };

namespace Supertonic3Voices {
inline constexpr Supertonic3Voice defaultVoice = Supertonic3Voice::m1;
// "F1" ... "M5".
std::string_view rawValue(Supertonic3Voice voice);
// Exact, case-sensitive match of a raw value.
std::optional<Supertonic3Voice> fromRawValue(std::string_view raw);
// The name upper-cased, then matched as a raw value ("m3" and "M3" give m3).
std::optional<Supertonic3Voice> fromName(std::string_view name);
// "voice_styles/" + raw value + ".json": the path in the repository and its local folder.
std::string fileName(Supertonic3Voice voice);
}  // namespace Supertonic3Voices

enum class Supertonic3Quantization { int8, int6, int4 };

// Which vector-estimator model runs the denoising steps.
struct Supertonic3VectorEstimator {
  enum class Kind {
    dynamic,      // one flexible-length quantised model
    aneBucketed,  // three fixed-length quantised models (128, 256, 512 latent frames)
    fp16Dynamic,  // the plain flexible-length model
  };
  Kind kind = Kind::aneBucketed;
  Supertonic3Quantization quantization = Supertonic3Quantization::int4;  // unused by fp16Dynamic

  static Supertonic3VectorEstimator dynamic(Supertonic3Quantization q) { return {Kind::dynamic, q}; }
  static Supertonic3VectorEstimator aneBucketed(Supertonic3Quantization q) { return {Kind::aneBucketed, q}; }
  static Supertonic3VectorEstimator fp16Dynamic() { return {Kind::fp16Dynamic, Supertonic3Quantization::int4}; }
  static Supertonic3VectorEstimator defaultChoice() { return aneBucketed(Supertonic3Quantization::int4); }

  // "dyn-<q>", "ane-<q>", none for fp16Dynamic: the variant the downloader and catalogue take.
  std::optional<std::string> downloadVariant() const;

  bool operator==(const Supertonic3VectorEstimator& other) const {
    return kind == other.kind && (kind == Kind::fp16Dynamic || quantization == other.quantization);
  }
};

// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine", or "unknown".
std::string computeUnitsName(platform::ml::MLComputeUnits units);

}  // namespace vocastrand::tts::supertonic3

template <>
struct vocastrand::catalog::RawValues<vocastrand::tts::supertonic3::Supertonic3Voice> {
  using C = vocastrand::tts::supertonic3::Supertonic3Voice;
  static constexpr std::array<std::pair<C, std::string_view>, 10> entries{{
      {C::f1, "F1"}, {C::f2, "F2"}, {C::f3, "F3"}, {C::f4, "F4"}, {C::f5, "F5"},
      {C::m1, "M1"}, {C::m2, "M2"}, {C::m3, "M3"}, {C::m4, "M4"}, {C::m5, "M5"},
  }};
};

template <>
struct vocastrand::catalog::RawValues<vocastrand::tts::supertonic3::Supertonic3Quantization> {
  using C = vocastrand::tts::supertonic3::Supertonic3Quantization;
  static constexpr std::array<std::pair<C, std::string_view>, 3> entries{{
      {C::int8, "int8"},
      {C::int6, "int6"},
      {C::int4, "int4"},
  }};
};
