#pragma once
// The echo-cancelling speech enhancer's two model sizes and its two processing chunks, with their
// raw values ("v1.3", "v1.2"; "16ms", "256ms") for rawValue / fromRawValue / allCases.
#include <cstdint>
#include <string_view>
#include <utility>
#include <array>

#include "speech/catalog/RawValues.hpp"

namespace vocastrand::aux {

enum class LocalVqeVariant { v13, v12 };

enum class LocalVqeChunk { realtime16ms, batch256ms };

// Samples of one model frame (16 ms at 16 kHz).
inline constexpr std::int64_t localVqeHopSize = 256;

// Frames the model consumes per call: 1 (16 ms) or 16 (256 ms).
constexpr std::int64_t framesPerCall(LocalVqeChunk chunk) { return chunk == LocalVqeChunk::batch256ms ? 16 : 1; }
constexpr std::int64_t samplesPerCall(LocalVqeChunk chunk) { return framesPerCall(chunk) * localVqeHopSize; }

}  // namespace vocastrand::aux

namespace vocastrand::catalog {

template <>
struct RawValues<aux::LocalVqeVariant> {
  static constexpr std::array<std::pair<aux::LocalVqeVariant, std::string_view>, 2> entries{
      {{aux::LocalVqeVariant::v13, "v1.3"}, {aux::LocalVqeVariant::v12, "v1.2"}}};
};

template <>
struct RawValues<aux::LocalVqeChunk> {
  static constexpr std::array<std::pair<aux::LocalVqeChunk, std::string_view>, 2> entries{
      {{aux::LocalVqeChunk::realtime16ms, "16ms"}, {aux::LocalVqeChunk::batch256ms, "256ms"}}};
};

}  // namespace vocastrand::catalog
