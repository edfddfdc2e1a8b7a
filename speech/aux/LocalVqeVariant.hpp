#pragma once
// The echo-cancelling speech enhancer's two model sizes and its two processing chunks, with their
// raw values ("v1.3", "v1.2"; "16ms", "256ms") for rawValue / fromRawValue / allCases. The model
// catalogue owns both enumerations, as it names the model file of each pair; the enhancer uses
// them under these names, with what a chunk means in samples.
#include <cstdint>

#include "speech/catalog/DiarizationModelNames.hpp"

namespace vocastrand::aux {

using catalog::LocalVqeChunk;
using catalog::LocalVqeVariant;

// Samples of one model frame (16 ms at 16 kHz).
inline constexpr std::int64_t localVqeHopSize = 256;

// Frames the model consumes per call: 1 (16 ms) or 16 (256 ms).
constexpr std::int64_t framesPerCall(LocalVqeChunk chunk) { return chunk == LocalVqeChunk::batch256ms ? 16 : 1; }
constexpr std::int64_t samplesPerCall(LocalVqeChunk chunk) { return framesPerCall(chunk) * localVqeHopSize; }

}  // namespace vocastrand::aux
