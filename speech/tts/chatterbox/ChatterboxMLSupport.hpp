#pragma once
// Two helpers around the model runtime that both Chatterbox engines share: reading a model output
// into plain floats, and seeding a stateful decoder's key/value caches from a prefill's outputs.

#include <cstdint>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace vocastrand::tts::chatterbox::ChatterboxMLSupport {

// One float per logical element of a float16 or float32 array, in row-major order, read through
// the array's strides (padded rows are skipped). Throws ChatterboxError::processingFailed
// ("innermost stride [a, b, c] unsupported") when the last stride is not 1 (or there is none),
// and ("unexpected MLMultiArray dataType <code>") for any other element type.
std::vector<float> floatBuffer(const platform::ml::MLMultiArray& array);

// Copies layer i's slice of `kvK` (values i x layerElements ... + layerElements - 1 in logical
// order) into the state buffer "kv_k_<i>" as float16, and the same of `kvV` into "kv_v_<i>", for
// i = 0 ... layerCount - 1. Float16 outputs are copied, float32 outputs narrowed once; nothing else
// of the outputs is converted. Everything is checked before any state is written: the outputs'
// element types and strides (floatBuffer's errors), and their sizes
// (processingFailed("prefill output kv_k holds <n> values, expected at least <m>")). A state
// buffer that is missing, not float16, too small or without storage fails with
// processingFailed("state buffer kv_k_<i> unavailable") instead of leaving the decoder on zeros.
void seedState(platform::ml::MLState& state, const platform::ml::MLMultiArray& kvK,
               const platform::ml::MLMultiArray& kvV, int layerCount, std::int64_t layerElements);

}  // namespace vocastrand::tts::chatterbox::ChatterboxMLSupport
