#pragma once
// The longest output Chatterbox Nano is set up for, with its raw values ("standard", "extended").

#include <array>
#include <string_view>
#include <utility>

#include "speech/catalog/RawValues.hpp"

namespace vocastrand::tts {

enum class ChatterboxNanoOutputCapacity { standard, extended };

}  // namespace vocastrand::tts

template <>
struct vocastrand::catalog::RawValues<vocastrand::tts::ChatterboxNanoOutputCapacity> {
  using C = vocastrand::tts::ChatterboxNanoOutputCapacity;
  static constexpr std::array<std::pair<C, std::string_view>, 2> entries{{
      {C::standard, "standard"},
      {C::extended, "extended"},
  }};
};
