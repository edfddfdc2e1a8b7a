#pragma once
// What the CTC decoders, the keyword spotter and their callers pass around: a vocabulary (token id
// to piece text; ids without an entry are allowed) and per-frame scores (one row per frame,
// index = token id; natural-log probabilities unless a function says otherwise).
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

namespace vocastrand::asr::ctc {

using CtcVocabulary = std::unordered_map<std::int64_t, std::string>;
using TokenIds = std::vector<std::int64_t>;
using LogProbRows = std::vector<std::vector<float>>;

// The score of something impossible: the most negative finite 32-bit float.
inline constexpr float impossibleScore = -std::numeric_limits<float>::max();

}  // namespace vocastrand::asr::ctc
