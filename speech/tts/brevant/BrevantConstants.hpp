#pragma once
// The Brevant engine's fixed numbers and its two model sizes.

#include <array>
#include <optional>
#include <string_view>

namespace vocastrand::tts::brevant {

// The two model sizes, in this order; the raw value is also the repository subfolder.
enum class BrevantVariant { micro, nano };

inline constexpr std::array<BrevantVariant, 2> allBrevantVariants{BrevantVariant::micro, BrevantVariant::nano};

constexpr std::string_view rawValue(BrevantVariant variant) noexcept {
  return variant == BrevantVariant::micro ? "micro" : "nano";
}
constexpr std::string_view subdirectory(BrevantVariant variant) noexcept { return rawValue(variant); }

// Exactly "micro" or "nano" (letter case counts); anything else gives no variant.
constexpr std::optional<BrevantVariant> brevantVariant(std::string_view raw) noexcept {
  if (raw == "micro") return BrevantVariant::micro;
  if (raw == "nano") return BrevantVariant::nano;
  return std::nullopt;
}

namespace BrevantConstants {
inline constexpr int sampleRate = 24000;
inline constexpr int hopLength = 256;        // output samples per predicted frame
inline constexpr int encoderTokens = 512;    // fixed token length of the encoder
inline constexpr int maxFrames = 2048;       // largest decoder bucket
// Frame counts with a decoder model, ascending (none between 1024 and 2048).
inline constexpr std::array<int, 8> frameBuckets{256, 384, 512, 640, 768, 896, 1024, 2048};
inline constexpr int maxPhonemeChunkChars = 240;
inline constexpr float defaultNoiseScale = 0.667F;
inline constexpr float defaultSpeed = 1.0F;
inline constexpr double edgeFadeMs = 5.0;    // 120 samples at 24 kHz

// Channels of the encoder's per-token statistics and of the decoder's latent.
constexpr int interChannels(BrevantVariant variant) noexcept { return variant == BrevantVariant::micro ? 192 : 128; }
}  // namespace BrevantConstants

}  // namespace vocastrand::tts::brevant
