#pragma once
// The precision of the Canary recognizer's encoder and decoder, with its raw values
// ("int4", "fp16", "int8"; see speech/catalog/RawValues.hpp for rawValue / fromRawValue).

#include <array>
#include <string_view>
#include <utility>

#include "speech/catalog/RawValues.hpp"

namespace vocastrand::asr {

enum class CanaryPrecision { int4, fp16, int8 };

}  // namespace vocastrand::asr

template <>
struct vocastrand::catalog::RawValues<vocastrand::asr::CanaryPrecision> {
  using P = vocastrand::asr::CanaryPrecision;
  static constexpr std::array<std::pair<P, std::string_view>, 3> entries{{
      {P::int4, "int4"},
      {P::fp16, "fp16"},
      {P::int8, "int8"},
  }};
};
