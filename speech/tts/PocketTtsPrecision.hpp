#pragma once
// The precision of PocketTTS's flow language-model step, and where its models run (with the
// placement's raw values "gpu", "ane", "ane-state").

#include <array>
#include <string_view>
#include <utility>

#include "speech/catalog/RawValues.hpp"

namespace vocastrand::tts {

enum class PocketTtsPrecision { fp16, int8 };

enum class PocketTtsModelPlacement { gpu, ane, aneState };

}  // namespace vocastrand::tts

template <>
struct vocastrand::catalog::RawValues<vocastrand::tts::PocketTtsModelPlacement> {
  using C = vocastrand::tts::PocketTtsModelPlacement;
  static constexpr std::array<std::pair<C, std::string_view>, 3> entries{{
      {C::gpu, "gpu"},
      {C::ane, "ane"},
      {C::aneState, "ane-state"},
  }};
};
