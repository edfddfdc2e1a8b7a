/*
 * Aligns keywords to frames by best score, then turns the scores of alignments ending at each
 * frame into detections. KeywordPass lays the states of its keywords side by side and computes
 * each frame's cells from the previous frame's. terminalStates records one keyword's end entry
 * after each frame, and PeakPicker divides these by the token count and keeps the peaks. Both
 * classes carry state from call to call, so frames must be fed in order.
 */
#include "speech/asr/ctc/CtcDPAlgorithm.hpp"

#include <algorithm>

#include "speech/asr/ctc/ContextBiasingConstants.hpp"

namespace vocastrand::asr::ctc::CtcDPAlgorithm {


std::int64_t nonWildcardCount(const TokenIds& keywordTokens) {
  return std::count_if(keywordTokens.begin(), keywordTokens.end(),
                       [](std::int64_t id) { return id != ContextBiasingConstants::wildcardTokenId; });
}

// Each keyword takes 2N + 1 cells after the two sentinels. For a single keyword {5, -1, 7}, cell 2
// is the leading blank, 3 the token 5, 5 the wildcard, 7 the token 7, and 4, 6 and 8 the blanks
// after them; its lead is 2 and its last state 8.
KeywordPass::KeywordPass(const std::vector<const TokenIds*>& keywords, std::int64_t blankId) : blankId_(blankId) {
  const auto add = [this](bool symbol, bool canSkip, bool first) {
    symbol_.push_back(symbol);
    canSkip_.push_back(canSkip);
    first_.push_back(first);
    return symbol_.size() - 1;
  };
  // Two sentinel cells in front, never reachable, so that s − 2 is readable for every state.
  add(false, false, false);
  add(false, false, false);
  for (const TokenIds* keyword : keywords) {
    leads_.push_back(add(false, false, false));
    for (std::size_t i = 0; i < keyword->size(); ++i) {
      const std::int64_t id = (*keyword)[i];
      const bool wildcard = id == ContextBiasingConstants::wildcardTokenId;
      bool canSkip = false;
      if (i > 0) {
        // Two equal tokens in a row need a blank between them; two wildcards cannot meet either.
        const std::int64_t back = (*keyword)[i - 1];
        const bool backWildcard = back == ContextBiasingConstants::wildcardTokenId;
        // So {5, 7} and {5, -1} may pass directly from one symbol to the next, while {5, 5} and
        // {-1, -1} must spend a frame in the blank between.
        canSkip = wildcard ? !backWildcard : backWildcard || back != id;
      }
      const std::size_t state = add(true, canSkip, i == 0);
      if (!wildcard) {
        tokenStates_.push_back(state);
        tokenIds_.push_back(id);
        largestId_ = std::max(largestId_, id);
        negativeId_ = negativeId_ || id < 0;
      }
      add(false, false, false);  // the blank after the symbol
    }
    lastStates_.push_back(symbol_.size() - 1);
  }
  // The row is read in ascending order, which the hardware recognises and fetches ahead.
  std::vector<std::size_t> order(tokenIds_.size());
  // Sorting a permutation keeps each id paired with its state when both arrays are rebuilt below.
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [this](std::size_t a, std::size_t b) { return tokenIds_[a] < tokenIds_[b]; });
  std::vector<std::size_t> sortedStates;
  std::vector<std::int64_t> sortedIds;
  for (const std::size_t i : order) {
    sortedStates.push_back(tokenStates_[i]);
    sortedIds.push_back(tokenIds_[i]);
  }
  tokenStates_ = std::move(sortedStates);
  tokenIds_ = std::move(sortedIds);
  const std::size_t cells = symbol_.size();
  previousScore_.assign(cells, impossibleScore);
  currentScore_.assign(cells, impossibleScore);
  previousStart_.assign(cells, 0);
  currentStart_.assign(cells, 0);
  previousEnd_.assign(cells, 0);
  currentEnd_.assign(cells, 0);
  emission_.assign(cells, 0.0F);  // wildcards emit at no cost
  // Before the first frame only the leads are reachable, so a keyword can start at frame 0.
  for (const std::size_t lead : leads_) previousScore_[lead] = 0.0F;
}

namespace {

// Every state from the previous frame's cells (cells 0 and 1 are never-reached sentinels, so s − 2
// is readable from s = 2 on). Built for wider vector units as well, chosen by the CPU at load time:
// the lanes do the same comparisons, selects and additions, so every width gives the same cells.
__attribute__((target_clones("avx512f", "avx2", "default"))) void sweep(
    std::size_t count, const float* __restrict pScore, const std::int32_t* __restrict pStart,
    const std::int32_t* __restrict pEnd, float* __restrict cScore, std::int32_t* __restrict cStart,
    std::int32_t* __restrict cEnd, const float* __restrict e, const std::int32_t* __restrict symbol,
    const std::int32_t* __restrict canSkip, const std::int32_t* __restrict first, float blank, std::int32_t now) {
  for (std::size_t s = 2; s < count; ++s) {
    // Staying wins ties, then advancing, then skipping. Written as selects over values already
    // read (whole-lane bit masks for the frame numbers) so that the loop vectorises.
    const float stay = pScore[s];
    // For a symbol, s - 1 is the blank before it and s - 2 the previous symbol; for a blank, s - 1
    // is the symbol it follows.
    const float advance = pScore[s - 1];
    const float skipFrom = pScore[s - 2];
    const float skip = canSkip[s] != 0 ? skipFrom : impossibleScore;
    const float better = advance > stay ? advance : stay;
    const float best = skip > better ? skip : better;
    // Negating 0 or 1 gives a mask of all zero or all one bits, so the and/or pairs below pick a
    // frame number without a branch.
    const std::int32_t advances = -static_cast<std::int32_t>(advance > stay);
    const std::int32_t skips = -static_cast<std::int32_t>(skip > better);
    const std::int32_t reachable = -static_cast<std::int32_t>(best > unreachableThreshold);
    std::int32_t start = (pStart[s - 1] & advances) | (pStart[s] & ~advances);
    start = (pStart[s - 2] & skips) | (start & ~skips);
    // The frame being consumed has index now - 1, so entering the first symbol at now = 4 records
    // start 3. Staying in that symbol keeps the start already recorded.
    const std::int32_t entered = -first[s] & advances & ~skips;  // the first symbol, from the lead
    start = ((now - 1) & entered) | (start & ~entered);
    std::int32_t end = (pEnd[s - 1] & advances) | (pEnd[s] & ~advances);
    end = (pEnd[s - 2] & skips) | (end & ~skips);
    // A symbol moves the end to one past the current frame, and a blank carries the old end on. A
    // symbol held in frames 3 and 4 and followed by blanks keeps end 5.
    const std::int32_t counted = -symbol[s];
    end = (now & counted) | (end & ~counted);
    const float score = best + (symbol[s] != 0 ? e[s] : blank);
    // Unreachable cells are set back to the same score each frame, so emissions do not pile up on
    // them, and their frame numbers become 0.
    cScore[s] = best > unreachableThreshold ? score : impossibleScore;
    cStart[s] = start & reachable;
    cEnd[s] = end & reachable;
  }
}

}  // namespace

void KeywordPass::step(const std::vector<float>& frame) {
  const std::int32_t t = ++t_;
  const float* row = frame.data();
  const auto width = static_cast<std::int64_t>(frame.size());
  // A blank id outside the row scores 0, so blanks are then free rather than impossible.
  const float blankScore = blankId_ >= 0 && blankId_ < width ? row[blankId_] : 0.0F;
  const std::size_t count = symbol_.size();
  // One test per frame replaces a bounds check per token when every id is known to fit the row.
  if (!negativeId_ && largestId_ < width) {
    for (std::size_t i = 0; i < tokenStates_.size(); ++i) emission_[tokenStates_[i]] = row[tokenIds_[i]];
  } else {
    for (std::size_t i = 0; i < tokenStates_.size(); ++i) {
      const std::int64_t id = tokenIds_[i];
      // An id the row does not hold gets the impossible score, which rules out paths through that
      // token.
      emission_[tokenStates_[i]] = id >= 0 && id < width ? row[id] : impossibleScore;
    }
  }

  sweep(count, previousScore_.data(), previousStart_.data(), previousEnd_.data(), currentScore_.data(),
        currentStart_.data(), currentEnd_.data(), emission_.data(), symbol_.data(), canSkip_.data(), first_.data(),
        blankScore, t);
  // A lead cell sits right after the previous keyword's trailing blank, so the sweep carries that
  // score into it. The leads must therefore be reset after each sweep, or one keyword's alignment
  // would run on into the next.
  float* cScore = currentScore_.data();
  std::int32_t* cStart = currentStart_.data();
  std::int32_t* cEnd = currentEnd_.data();
  // A keyword may begin at any frame at no cost: its leading blank always scores 0.
  for (const std::size_t lead : leads_) {
    cScore[lead] = 0.0F;
    cStart[lead] = 0;
    cEnd[lead] = 0;
  }
  // After the swap the previous rows hold the newest frame, which is where terminal() and
  // terminalScores() read. The sweep never writes cells 0 and 1, so both score rows keep them
  // impossible from construction.
  std::swap(previousScore_, currentScore_);
  std::swap(previousStart_, currentStart_);
  std::swap(previousEnd_, currentEnd_);
}

// Needs room in out for one float per keyword. The cell before the trailing blank is the last
// symbol, and it wins ties as in terminal().
void KeywordPass::terminalScores(float* out) const {
  const float* score = previousScore_.data();
  const std::size_t* last = lastStates_.data();
  for (std::size_t k = 0; k < lastStates_.size(); ++k) {
    const float symbol = score[last[k] - 1];
    const float trailing = score[last[k]];
    out[k] = symbol >= trailing ? symbol : trailing;
  }
}

TerminalStates terminalStates(const LogProbRows& logProbs, const TokenIds& keywordTokens, std::int64_t blankId) {
  const std::size_t frames = logProbs.size();
  // Handled before the pass is built, because KeywordPass needs at least one token per keyword.
  if (keywordTokens.empty() || frames == 0) {
    return {std::vector<float>(frames + 1, keywordTokens.empty() ? 0.0F : impossibleScore),
            std::vector<std::int64_t>(frames + 1, 0), std::vector<std::int64_t>(frames + 1, 0)};
  }
  TerminalStates result{std::vector<float>(frames + 1, impossibleScore), std::vector<std::int64_t>(frames + 1, 0),
                        std::vector<std::int64_t>(frames + 1, 0)};
  KeywordPass pass(keywordTokens, blankId);
  // Entry t describes the first t frames, so it is written after consuming row t - 1; entry 0
  // keeps the impossible score.
  for (std::size_t t = 1; t <= frames; ++t) {
    pass.step(logProbs[t - 1]);
    const Terminal entry = pass.terminal(0);
    result.scores[t] = entry.score;
    result.starts[t] = entry.start;
    result.ends[t] = entry.end;
  }
  return result;
}

std::vector<Detection> ctcWordSpotMultiple(const LogProbRows& logProbs, const TokenIds& keywordTokens, float minScore,
                                           bool mergeOverlap, std::int64_t blankId) {
  if (keywordTokens.empty() || logProbs.empty()) return {};
  return detectionsFrom(terminalStates(logProbs, keywordTokens, blankId), keywordTokens, minScore, mergeOverlap);
}

std::vector<Detection> detectionsFrom(const TerminalStates& terminal, const TokenIds& keywordTokens, float minScore,
                                      bool mergeOverlap) {
  PeakPicker picker(keywordTokens, minScore, mergeOverlap);
  // Entry 0 has consumed no frame and is left out. The scores go in undivided, since push() does
  // the division.
  for (std::size_t t = 1; t < terminal.scores.size(); ++t) {
    picker.push(static_cast<std::int64_t>(t), {terminal.scores[t], terminal.starts[t], terminal.ends[t]});
  }
  return picker.finish();
}

// The two counts differ when there are wildcards: {5, -1, 7} has n_ = 3, the first frame count
// considered, but divisor 2, so a score of -6 becomes -3. A keyword of wildcards alone divides by
// 1 instead of 0.
PeakPicker::PeakPicker(const TokenIds& keywordTokens, float minScore, bool mergeOverlap)
    : n_(static_cast<std::int64_t>(keywordTokens.size())),
      divisor_(nonWildcardCount(keywordTokens) > 0 ? static_cast<float>(nonWildcardCount(keywordTokens)) : 1.0F),
      minScore_(minScore),
      mergeOverlap_(mergeOverlap) {}

std::vector<Detection> PeakPicker::finish() {
  // An entry is judged only once its right neighbour is known, so the last one is still waiting
  // here. It gets an impossible right neighbour, which lets a score still rising at the end of the
  // audio count as a peak. An entry at frame count n_ has no left neighbour and gets an impossible
  // one too.
  if (lastT_ >= 0) consider(last_, lastScore_, lastT_ > n_ ? beforeLastScore_ : impossibleScore, impossibleScore);
  lastT_ = -1;
  if (detections_.empty() && hasBest_ && best_.score >= minScore_) detections_.push_back(best_);
  // Unmerged detections stay in the order of the frame counts at which they peaked.
  return mergeOverlap_ ? mergeOverlapping(std::move(detections_)) : std::move(detections_);
}

// Only the last kept detection is compared with the next, which relies on the sort by start. Score
// -2 over frames 0 to 5 and score -1 over 5 to 9 touch at 5 and become score -1 over 5 to 9, so
// the earlier start is dropped.
std::vector<Detection> mergeOverlapping(std::vector<Detection> detections) {
  std::stable_sort(detections.begin(), detections.end(),
                   [](const Detection& a, const Detection& b) { return a.startFrame < b.startFrame; });
  std::vector<Detection> merged;
  for (const Detection& current : detections) {
    if (!merged.empty() && merged.back().endFrame >= current.startFrame) {
      Detection& previous = merged.back();
      const Detection higher = current.score > previous.score ? current : previous;
      // The maximum matters when one detection lies inside another: 0 to 10 followed by 3 to 6
      // must still end at 10.
      previous = {higher.score, higher.startFrame, std::max(previous.endFrame, current.endFrame)};
    } else {
      merged.push_back(current);
    }
  }
  return merged;
}

}  // namespace vocastrand::asr::ctc::CtcDPAlgorithm
