/*
 * Converts model precisions to and from text; parsing compares against the formatter's own output,
 * so a new precision has to be added to both functions.
 */
#include "speech/asr/paraformer/ParaformerConfig.hpp"

namespace vocastrand::asr::paraformer {

std::string_view rawValue(ParaformerPrecision precision) {
  return precision == ParaformerPrecision::int8 ? "int8" : "fp16";
}

std::optional<ParaformerPrecision> paraformerPrecision(std::string_view text) {
  for (const ParaformerPrecision precision : {ParaformerPrecision::fp16, ParaformerPrecision::int8}) {
    if (rawValue(precision) == text) return precision;
  }
  return std::nullopt;
}

}  // namespace vocastrand::asr::paraformer
