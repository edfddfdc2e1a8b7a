#pragma once
// The Sortformer diarizer's model precisions and bundle variants. Kept apart from the other
// diarization names so that the diarizer's configuration type
// (speech/diarization/SortformerConfig.hpp) can name them without the rest of the catalogue.

#include <array>
#include <string_view>
#include <utility>

#include "speech/catalog/RawValues.hpp"

namespace vocastrand::catalog::ModelNames::Sortformer {

// Raw values "fp16", "palettized".
enum class ModelPrecision { fp16, palettized };

enum class Variant { fastV2, fastV2_1, balancedV2, balancedV2_1, highContextV2, highContextV2_1, efficientV2_1 };

inline constexpr std::array<Variant, 7> allVariants{Variant::fastV2,        Variant::fastV2_1,
                                                     Variant::balancedV2,    Variant::balancedV2_1,
                                                     Variant::highContextV2, Variant::highContextV2_1,
                                                     Variant::efficientV2_1};

}  // namespace vocastrand::catalog::ModelNames::Sortformer

template <>
struct vocastrand::catalog::RawValues<vocastrand::catalog::ModelNames::Sortformer::ModelPrecision> {
  using P = vocastrand::catalog::ModelNames::Sortformer::ModelPrecision;
  static constexpr std::array<std::pair<P, std::string_view>, 2> entries{{
      {P::fp16, "fp16"},
      {P::palettized, "palettized"},
  }};
};
