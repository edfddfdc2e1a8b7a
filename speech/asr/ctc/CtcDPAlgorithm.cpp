#include "speech/asr/ctc/CtcDPAlgorithm.hpp"

#include <algorithm>

#include "speech/asr/ctc/ContextBiasingConstants.hpp"

namespace vocastrand::asr::ctc::CtcDPAlgorithm {

namespace {

enum class Symbol : std::uint8_t { token, blank, wildcard };

// One state of the expanded keyword, with what the pass needs of it precomputed.
struct State {
  Symbol symbol = Symbol::blank;
  std::int64_t id = 0;       // the token id of a token state
  bool canSkip = false;      // whether the state two back may be skipped from
};

std::vector<State> expand(const TokenIds& tokens) {
  const std::size_t count = 2 * tokens.size() + 1;
  std::vector<State> states(count);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    State& s = states[2 * i + 1];
    s.symbol = tokens[i] == ContextBiasingConstants::wildcardTokenId ? Symbol::wildcard : Symbol::token;
    s.id = tokens[i];
  }
  for (std::size_t s = 3; s < count; s += 2) {
    const State& back = states[s - 2];
    State& here = states[s];
    if (here.symbol == Symbol::token) {
      here.canSkip = back.symbol == Symbol::wildcard || back.id != here.id;
    } else {
      here.canSkip = back.symbol != Symbol::wildcard;
    }
  }
  return states;
}

}  // namespace

std::int64_t nonWildcardCount(const TokenIds& keywordTokens) {
  return std::count_if(keywordTokens.begin(), keywordTokens.end(),
                       [](std::int64_t id) { return id != ContextBiasingConstants::wildcardTokenId; });
}

TerminalStates terminalStates(const LogProbRows& logProbs, const TokenIds& keywordTokens, std::int64_t blankId) {
  const std::size_t frames = logProbs.size();
  const std::size_t n = keywordTokens.size();
  TerminalStates result{std::vector<float>(frames + 1, n > 0 ? impossibleScore : 0.0F),
                        std::vector<std::int64_t>(frames + 1, 0), std::vector<std::int64_t>(frames + 1, 0)};
  if (n == 0 || frames == 0) return result;

  const std::vector<State> states = expand(keywordTokens);
  const std::size_t count = states.size();
  std::vector<float> previousScore(count, impossibleScore), currentScore(count);
  std::vector<std::int64_t> previousStart(count, 0), currentStart(count);
  std::vector<std::int64_t> previousEnd(count, 0), currentEnd(count);
  previousScore[0] = 0.0F;
  const std::size_t last = count - 1;

  for (std::size_t t = 1; t <= frames; ++t) {
    const std::vector<float>& frame = logProbs[t - 1];
    const auto width = static_cast<std::int64_t>(frame.size());
    const float blankScore = blankId >= 0 && blankId < width ? frame[blankId] : 0.0F;
    currentScore[0] = 0.0F;
    currentStart[0] = 0;
    currentEnd[0] = 0;
    for (std::size_t s = 1; s < count; ++s) {
      const State& state = states[s];
      float emission;
      switch (state.symbol) {
        case Symbol::token: emission = state.id >= 0 && state.id < width ? frame[state.id] : impossibleScore; break;
        case Symbol::blank: emission = blankScore; break;
        default: emission = 0.0F; break;
      }
      const float stay = previousScore[s];
      const float advance = previousScore[s - 1];
      const float skip = state.canSkip ? previousScore[s - 2] : impossibleScore;
      std::size_t from;
      float chosen;
      if (stay >= advance && stay >= skip) {
        from = s;
        chosen = stay;
      } else if (advance >= skip) {
        from = s - 1;
        chosen = advance;
      } else {
        from = s - 2;
        chosen = skip;
      }
      if (chosen <= unreachableThreshold) {
        currentScore[s] = impossibleScore;
        currentStart[s] = 0;
        currentEnd[s] = 0;
        continue;
      }
      currentScore[s] = chosen + emission;
      currentStart[s] = s == 1 && from == 0 ? static_cast<std::int64_t>(t - 1) : previousStart[from];
      currentEnd[s] = state.symbol == Symbol::blank ? previousEnd[from] : static_cast<std::int64_t>(t);
    }
    const std::size_t terminal = currentScore[last - 1] >= currentScore[last] ? last - 1 : last;
    result.scores[t] = currentScore[terminal];
    result.starts[t] = currentStart[terminal];
    result.ends[t] = currentEnd[terminal];
    std::swap(previousScore, currentScore);
    std::swap(previousStart, currentStart);
    std::swap(previousEnd, currentEnd);
  }
  return result;
}

std::vector<Detection> ctcWordSpotMultiple(const LogProbRows& logProbs, const TokenIds& keywordTokens, float minScore,
                                           bool mergeOverlap, std::int64_t blankId) {
  std::vector<Detection> detections;
  if (keywordTokens.empty() || logProbs.empty()) return detections;
  const TerminalStates terminal = terminalStates(logProbs, keywordTokens, blankId);
  const std::int64_t nonWildcards = nonWildcardCount(keywordTokens);
  const float divisor = nonWildcards > 0 ? static_cast<float>(nonWildcards) : 1.0F;
  const auto frames = static_cast<std::int64_t>(logProbs.size());
  const auto n = static_cast<std::int64_t>(keywordTokens.size());
  if (frames < n) return detections;
  const auto normalised = [&](std::int64_t t) { return terminal.scores[t] / divisor; };

  for (std::int64_t t = n; t <= frames; ++t) {
    const float score = normalised(t);
    const float left = t > n ? normalised(t - 1) : impossibleScore;
    const float right = t < frames ? normalised(t + 1) : impossibleScore;
    if (left <= score && right < score && score >= minScore) {
      detections.push_back({score, terminal.starts[t], terminal.ends[t]});
    }
  }
  if (detections.empty()) {
    std::int64_t best = n;
    for (std::int64_t t = n + 1; t <= frames; ++t) {
      if (normalised(t) > normalised(best)) best = t;
    }
    if (normalised(best) >= minScore) detections.push_back({normalised(best), terminal.starts[best], terminal.ends[best]});
  }
  return mergeOverlap ? mergeOverlapping(std::move(detections)) : detections;
}

std::vector<Detection> mergeOverlapping(std::vector<Detection> detections) {
  std::stable_sort(detections.begin(), detections.end(),
                   [](const Detection& a, const Detection& b) { return a.startFrame < b.startFrame; });
  std::vector<Detection> merged;
  for (const Detection& current : detections) {
    if (!merged.empty() && merged.back().endFrame >= current.startFrame) {
      Detection& previous = merged.back();
      const Detection higher = current.score > previous.score ? current : previous;
      previous = {higher.score, higher.startFrame, std::max(previous.endFrame, current.endFrame)};
    } else {
      merged.push_back(current);
    }
  }
  return merged;
}

}  // namespace vocastrand::asr::ctc::CtcDPAlgorithm
