#pragma once
// The Canary recognizer's constants, its 25 languages with their prompt tokens, the task prompt
// builder and the voice-activity segmentation settings of its speech-segment path. Data and pure
// functions only; safe from any thread.
//
// A task prompt is ten token ids: 16053, 7, 4, 16, the source language's token, the target
// language's token, 5 (punctuation and capitalisation) or 6 (none), 9, 11, 13.
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "speech/asr/CanaryPrecision.hpp"
#include "speech/aux/VadTypes.hpp"
#include "speech/catalog/RawValues.hpp"

namespace vocastrand::asr::canary {

using asr::CanaryPrecision;

// The languages in their table order; raw values are the two-letter codes (exact, lower case).
enum class CanaryLanguage {
  bulgarian, croatian, czech, danish, dutch, english, estonian, finnish, french, german, greek, hungarian, italian,
  latvian, lithuanian, maltese, polish, portuguese, romanian, russian, slovak, slovenian, spanish, swedish, ukrainian
};

// The language's token in a prompt.
std::int32_t tokenId(CanaryLanguage language);

namespace CanaryConfig {

inline constexpr std::int64_t sampleRate = 16000;
inline constexpr std::int64_t maxSamples = 240000;
inline constexpr double chunkOverlapSeconds = 3.0;
inline constexpr std::int64_t chunkOverlapSamples = 48000;
inline constexpr std::int64_t melDim = 128;
inline constexpr std::int64_t melFrames = 1501;
inline constexpr std::int64_t encoderHidden = 1024;
inline constexpr std::int64_t encoderFrames = 188;
inline constexpr std::int64_t maxDecoderSteps = 128;
inline constexpr std::int64_t vocabSize = 16384;
inline constexpr std::int64_t eosId = 3;
inline constexpr std::int64_t padId = 2;
inline constexpr std::int64_t bosId = 4;
inline constexpr std::size_t promptSourceLangIndex = 4;
inline constexpr std::size_t promptTargetLangIndex = 5;
inline const std::vector<std::int32_t> promptEnTranscribePnc{16053, 7, 4, 16, 64, 64, 5, 9, 11, 13};

// The prompt of a trained task: transcription in any language, translation only into or out of
// English. Throws ASRError::processingFailed "canary-1b-v2 only supports translation to or from
// English; <source>→<target> is not a trained task" for any other pair.
std::vector<std::int32_t> makePrompt(CanaryLanguage source, CanaryLanguage target, bool pnc);

// The segmentation settings of the speech-segment path: speech spans of at least 0.15 s, padded by
// 0.1 s, never cut by length, closed by `minSilence` seconds of silence. Throws
// std::invalid_argument for a negative or not-a-number `minSilence`.
aux::VadSegmentationConfig vadSegmentation(double minSilence);

}  // namespace CanaryConfig

}  // namespace vocastrand::asr::canary

template <>
struct vocastrand::catalog::RawValues<vocastrand::asr::canary::CanaryLanguage> {
  using L = vocastrand::asr::canary::CanaryLanguage;
  static constexpr std::array<std::pair<L, std::string_view>, 25> entries{{
      {L::bulgarian, "bg"},  {L::croatian, "hr"},   {L::czech, "cs"},   {L::danish, "da"},     {L::dutch, "nl"},
      {L::english, "en"},    {L::estonian, "et"},   {L::finnish, "fi"}, {L::french, "fr"},     {L::german, "de"},
      {L::greek, "el"},      {L::hungarian, "hu"},  {L::italian, "it"}, {L::latvian, "lv"},    {L::lithuanian, "lt"},
      {L::maltese, "mt"},    {L::polish, "pl"},     {L::portuguese, "pt"}, {L::romanian, "ro"}, {L::russian, "ru"},
      {L::slovak, "sk"},     {L::slovenian, "sl"},  {L::spanish, "es"}, {L::swedish, "sv"},    {L::ukrainian, "uk"},
  }};
};
