#pragma once
// The Ovalind engine's fixed numbers and its two weight formats.

#include <array>
#include <optional>
#include <string_view>

namespace vocastrand::tts::ovalind {

// The two weight formats, in this order; the raw value is also the repository subfolder.
enum class OvalindVariant { int8, fp32 };

inline constexpr std::array<OvalindVariant, 2> allOvalindVariants{OvalindVariant::int8, OvalindVariant::fp32};

constexpr std::string_view rawValue(OvalindVariant variant) noexcept {
  return variant == OvalindVariant::int8 ? "int8" : "fp32";
}
constexpr std::string_view subdirectory(OvalindVariant variant) noexcept { return rawValue(variant); }

// Exactly "int8" or "fp32"; anything else gives no variant.
constexpr std::optional<OvalindVariant> ovalindVariant(std::string_view raw) noexcept {
  if (raw == "int8") return OvalindVariant::int8;
  if (raw == "fp32") return OvalindVariant::fp32;
  return std::nullopt;
}

namespace OvalindConstants {
inline constexpr int sampleRate = 24000;
inline constexpr int samplesPerFrame = 600;   // 40 frames per second
inline constexpr int maxFrames = 4000;        // largest total frame count of one chunk
inline constexpr int maxPhonemeLength = 510;  // longest phoneme chunk, in Unicode scalars
inline constexpr int prosodyChannels = 224;   // "d" / "en"
inline constexpr int textChannels = 512;      // "asr_tok" / "asr"
inline constexpr int minTokens = 3;
inline constexpr int maxTokens = 512;
inline constexpr float defaultSpeed = 1.0F;
}  // namespace OvalindConstants

}  // namespace vocastrand::tts::ovalind
