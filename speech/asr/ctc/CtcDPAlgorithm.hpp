#pragma once
// Where one keyword (a sequence of CTC token ids) is best aligned to per-frame CTC
// log-probabilities: a Viterbi pass over the keyword's CTC expansion (blank, token 1, blank, ...,
// token N, blank) in which the keyword may begin and end at any frame. The id -1 is a wildcard:
// one or more frames of anything, at no cost. Scores are maxima over alignments, in the input's
// log units. Pure functions, safe from any thread; time is frames × (2N + 1) and the only memory
// besides the results is two rows of 2N + 1 states.
#include <cstdint>
#include <vector>

#include "speech/asr/ctc/CtcTypes.hpp"

namespace vocastrand::asr::ctc::CtcDPAlgorithm {

// A predecessor at or below this score counts as unreachable (half the impossible score).
inline constexpr float unreachableThreshold = impossibleScore / 2;

// Per frame count t = 0..T: the best alignment that has consumed frames [0, t) and sits in the
// keyword's last symbol or its trailing blank. starts[t] is the first frame spent in the first
// symbol; ends[t] is one past the last frame spent in a symbol (trailing blanks do not extend it).
struct TerminalStates {
  std::vector<float> scores;
  std::vector<std::int64_t> starts;
  std::vector<std::int64_t> ends;
};

struct Detection {
  float score = 0;  // best alignment score divided by the number of non-wildcard tokens
  std::int64_t startFrame = 0;
  std::int64_t endFrame = 0;
  bool operator==(const Detection&) const = default;
};

// T + 1 entries each: impossible scores (zeros for a keyword without tokens) where nothing aligns.
TerminalStates terminalStates(const LogProbRows& logProbs, const TokenIds& keywordTokens, std::int64_t blankId);

// How many of the tokens are not the wildcard -1.
std::int64_t nonWildcardCount(const TokenIds& keywordTokens);

// The local maxima (the last frame of a plateau) of the normalised terminal scores from frame
// count N on, at or above `minScore`; failing any, the single best frame when it reaches
// `minScore`. With `mergeOverlap`, detections ordered by start and chains of overlapping or
// touching ones folded into one (the higher score and its start, the later end).
std::vector<Detection> ctcWordSpotMultiple(const LogProbRows& logProbs, const TokenIds& keywordTokens, float minScore,
                                           bool mergeOverlap, std::int64_t blankId);

// Detections ordered by start (stably), then each one that overlaps or touches the last kept one
// folded into it: the higher score with its start (the earlier on equal scores), the later end.
std::vector<Detection> mergeOverlapping(std::vector<Detection> detections);

}  // namespace vocastrand::asr::ctc::CtcDPAlgorithm
