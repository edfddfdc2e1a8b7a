#pragma once
// The seven model stages of the stage-per-bundle (legacy) model set, in chain order, with the
// compiled bundle each stage loads. Raw values match exactly and case-sensitively.

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "speech/catalog/RawValues.hpp"

namespace vocastrand::rivaru {

enum class RivaruAneStage { albert, postAlbert, alignment, prosody, noise, vocoder, tail };

}  // namespace vocastrand::rivaru

template <>
struct vocastrand::catalog::RawValues<vocastrand::rivaru::RivaruAneStage> {
  using S = vocastrand::rivaru::RivaruAneStage;
  static constexpr std::array<std::pair<S, std::string_view>, 7> entries{{
      {S::albert, "albert"},
      {S::postAlbert, "postAlbert"},
      {S::alignment, "alignment"},
      {S::prosody, "prosody"},
      {S::noise, "noise"},
      {S::vocoder, "vocoder"},
      {S::tail, "tail"},
  }};
};

namespace vocastrand::rivaru {

constexpr std::string_view rawValue(RivaruAneStage stage) { return catalog::rawValue(stage); }
constexpr std::optional<RivaruAneStage> stageFromRawValue(std::string_view raw) {
  return catalog::fromRawValue<RivaruAneStage>(raw);
}
// albert, postAlbert, alignment, prosody, noise, vocoder, tail.
constexpr std::array<RivaruAneStage, 7> allStages() { return catalog::allCases<RivaruAneStage>(); }

// "RivaruAlbert.mlmodelc", "RivaruPostAlbert.mlmodelc", "RivaruAlignment.mlmodelc",
// "RivaruProsody_v2.mlmodelc", "RivaruNoise_v2.mlmodelc", "RivaruVocoder.mlmodelc",
// "RivaruTail_v2.mlmodelc".
constexpr std::string_view bundleName(RivaruAneStage stage) {
  switch (stage) {
    case RivaruAneStage::albert: return "RivaruAlbert.mlmodelc";
    case RivaruAneStage::postAlbert: return "RivaruPostAlbert.mlmodelc";
    case RivaruAneStage::alignment: return "RivaruAlignment.mlmodelc";
    case RivaruAneStage::prosody: return "RivaruProsody_v2.mlmodelc";
    case RivaruAneStage::noise: return "RivaruNoise_v2.mlmodelc";
    case RivaruAneStage::vocoder: return "RivaruVocoder.mlmodelc";
    case RivaruAneStage::tail: return "RivaruTail_v2.mlmodelc";
  }
  return {};
}

}  // namespace vocastrand::rivaru
