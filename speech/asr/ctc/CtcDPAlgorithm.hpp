#pragma once
// Where one keyword (a sequence of CTC token ids) is best aligned to per-frame CTC
// log-probabilities: a Viterbi pass over the keyword's CTC expansion (blank, token 1, blank, ...,
// token N, blank) in which the keyword may begin and end at any frame. The id -1 is a wildcard:
// one or more frames of anything, at no cost. Scores are maxima over alignments, in the input's
// log units. Pure functions, safe from any thread; time is frames × (2N + 1) and the only memory
// besides the results is two rows of 2N + 1 states.
#include <cstdint>
#include <optional>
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

// The best alignment ending at one frame count: one entry of TerminalStates.
struct Terminal {
  float score = impossibleScore;
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// The pass behind terminalStates for any number of keywords at once, one frame at a time: their
// expanded states lie side by side in one array, so one sweep over a frame's row serves them all
// and a caller keeps only what it needs of the per-frame entries. Allocates only at construction;
// every keyword must have at least one token.
class KeywordPass {
 public:
  KeywordPass(const std::vector<const TokenIds*>& keywords, std::int64_t blankId);
  explicit KeywordPass(const TokenIds& keyword, std::int64_t blankId) : KeywordPass({&keyword}, blankId) {}

  // Consumes the next frame.
  void step(const std::vector<float>& frame);
  // Every keyword's entry score for the frames consumed so far, in keyword order (terminal(k).score
  // for each k, in one pass).
  void terminalScores(float* out) const;
  // Keyword k's entry for the frames consumed so far.
  Terminal terminal(std::size_t k) const {
    const std::size_t last = lastStates_[k];
    const std::size_t chosen = previousScore_[last - 1] >= previousScore_[last] ? last - 1 : last;
    return {previousScore_[chosen], previousStart_[chosen], previousEnd_[chosen]};
  }

 private:
  // Per state, as 0 or 1 in 32-bit lanes so that the sweep over the states vectorises: a token or
  // wildcard state (its frames count toward the end; the others emit the frame's blank score); a
  // symbol state that may be entered from the symbol before it; the first symbol state of its
  // keyword.
  std::vector<std::int32_t> symbol_;
  std::vector<std::int32_t> canSkip_;
  std::vector<std::int32_t> first_;
  std::vector<std::size_t> tokenStates_; // the token states (not wildcards) by ascending id, ids below
  std::vector<std::int64_t> tokenIds_;
  std::vector<std::size_t> leads_;       // each keyword's leading blank
  std::vector<std::size_t> lastStates_;  // each keyword's trailing blank
  std::int64_t blankId_;
  std::int64_t largestId_ = -1;  // rows wider than this, with no negative token id, need no checks
  bool negativeId_ = false;
  // Frames are counted in 32 bits inside the pass (over five years of 80 ms frames).
  std::vector<float> previousScore_, currentScore_, emission_;
  std::vector<std::int32_t> previousStart_, currentStart_, previousEnd_, currentEnd_;
  std::int32_t t_ = 0;
};

// Picks ctcWordSpotMultiple's detections from a keyword's entries as they come, frame count after
// frame count, holding only the last two.
class PeakPicker {
 public:
  PeakPicker(const TokenIds& keywordTokens, float minScore, bool mergeOverlap);
  // Every keyword's divisor: entry scores are divided by it (the count of non-wildcard tokens, at
  // least 1).
  float divisor() const noexcept { return divisor_; }
  // Frame count t's entry, given by its score already divided by divisor(), when it changes nothing
  // but the last scores held: not the best so far, and neither it nor the entry before it reaches
  // minScore (so neither can become a detection and their frames are never read). Returns false,
  // having done nothing, when the whole entry must go through push().
  bool pushIfQuiet(std::int64_t t, float normalised) {
    if (t <= n_ || lastT_ < 0 || !hasBest_ || normalised > best_.score || lastScore_ >= minScore_ ||
        normalised >= minScore_) {
      return false;
    }
    beforeLastScore_ = lastScore_;
    lastScore_ = normalised;
    lastT_ = t;
    return true;
  }
  // The entry for frame count t (1, 2, ... in order).
  void push(std::int64_t t, const Terminal& entry) {
    if (t < n_ || n_ == 0) return;
    const float normalised = entry.score / divisor_;
    if (!hasBest_ || normalised > best_.score) {
      best_ = {normalised, entry.start, entry.end};
      hasBest_ = true;
    }
    if (lastT_ >= 0) consider(last_, lastScore_, lastT_ > n_ ? beforeLastScore_ : impossibleScore, normalised);
    beforeLastScore_ = lastScore_;
    lastScore_ = normalised;
    last_ = entry;
    lastT_ = t;
  }
  // The detections, once every frame count has been pushed.
  std::vector<Detection> finish();

 private:
  // A peak: nothing higher just before, strictly lower just after (a plateau counts at its end).
  void consider(const Terminal& entry, float normalised, float left, float right) {
    if (left <= normalised && right < normalised && normalised >= minScore_) {
      detections_.push_back({normalised, entry.start, entry.end});
    }
  }
  std::int64_t n_;
  float divisor_;
  float minScore_;
  bool mergeOverlap_;
  std::vector<Detection> detections_;
  // The last entry pushed at or beyond n, its normalised score and that of the one before it.
  std::int64_t lastT_ = -1;
  Terminal last_;
  float lastScore_ = impossibleScore;
  float beforeLastScore_ = impossibleScore;
  // The first highest normalised score at or beyond n (the fallback detection).
  Detection best_;
  bool hasBest_ = false;
};

// How many of the tokens are not the wildcard -1.
std::int64_t nonWildcardCount(const TokenIds& keywordTokens);

// The local maxima (the last frame of a plateau) of the normalised terminal scores from frame
// count N on, at or above `minScore`; failing any, the single best frame when it reaches
// `minScore`. With `mergeOverlap`, detections ordered by start and chains of overlapping or
// touching ones folded into one (the higher score and its start, the later end).
std::vector<Detection> ctcWordSpotMultiple(const LogProbRows& logProbs, const TokenIds& keywordTokens, float minScore,
                                           bool mergeOverlap, std::int64_t blankId);

// The detections of ctcWordSpotMultiple read from a keyword's per-frame results.
std::vector<Detection> detectionsFrom(const TerminalStates& terminal, const TokenIds& keywordTokens, float minScore,
                                      bool mergeOverlap);

// Detections ordered by start (stably), then each one that overlaps or touches the last kept one
// folded into it: the higher score with its start (the earlier on equal scores), the later end.
std::vector<Detection> mergeOverlapping(std::vector<Detection> detections);

}  // namespace vocastrand::asr::ctc::CtcDPAlgorithm
