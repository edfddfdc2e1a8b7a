/*
 * Holds two parts of speech token generation. The analyzer follows the attention over the text
 * from step to step and edits the logits in place, either to hold back the end token or to force
 * it. The sampling functions blend conditional and unconditional logits and draw one token from a
 * set of logits. The analyzer carries its position, history and flags between calls, so one object
 * serves one utterance and its steps must come in order; the sampling functions keep no state
 * besides the generator passed in.
 */
#include "speech/tts/chatterbox/ChatterboxSampling.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_set>

namespace vocastrand::tts::chatterbox {

namespace {
constexpr float blocked = -32768.0f;
constexpr float certain = 32768.0f;
constexpr std::size_t keptTokens = 8;
}  // namespace

// The text occupies columns textStart up to, but not including, textEnd of each attention row.
ChatterboxAlignmentAnalyzer::ChatterboxAlignmentAnalyzer(int textStart, int textEnd, int eosIndex)
    : textStart_(textStart), textEnd_(textEnd), eosIndex_(eosIndex) {}

// Call once per generated frame. alignRows holds the new attention rows, and nextToken, when
// given, joins the history used to spot repeats.
void ChatterboxAlignmentAnalyzer::step(std::span<float> logits, const std::vector<std::vector<float>>& alignRows,
                                       std::optional<std::int64_t> nextToken) {
  const int length = textEnd_ - textStart_;
  const auto L = static_cast<std::size_t>(std::max(length, 0));
  for (const auto& source : alignRows) {
    std::vector<float> row(L, 0.0f);
    const std::size_t end = std::min(source.size(), static_cast<std::size_t>(std::max(textEnd_, 0)));
    // Cuts out the text columns and shifts them to start at 0; a source row that ends early leaves
    // zeros.
    for (std::size_t i = static_cast<std::size_t>(textStart_); i < end; ++i) row[i - static_cast<std::size_t>(textStart_)] = source[i];
    // Columns past the frame counter are cleared, so the alignment can't run ahead of the frames:
    // at counter 3 only columns 0 to 3 survive.
    for (std::size_t i = static_cast<std::size_t>(currFramePos_) + 1; i < L; ++i) row[i] = 0.0f;
    alignment_.push_back(std::move(row));
  }

  int cur = 0;
  if (!alignment_.empty() && L > 0) {
    const auto& last = alignment_.back();
    cur = static_cast<int>(std::max_element(last.begin(), last.end()) - last.begin());
  }
  const int jump = cur - textPosition_;
  // Only moves of -3 to +6 columns are believed. From position 10, a peak at 7 to 16 is taken, and
  // one at 30 leaves the position alone.
  if (-4 < jump && jump < 7) textPosition_ = cur;

  if (!started_ && !alignment_.empty()) {
    float tailMax = 0.0f;
    for (std::size_t r = alignment_.size() >= 2 ? alignment_.size() - 2 : 0; r < alignment_.size(); ++r) {
      for (std::size_t i = L >= 2 ? L - 2 : 0; i < L; ++i) tailMax = std::max(tailMax, alignment_[r][i]);
    }
    float headMax = 0.0f;
    for (const auto& row : alignment_) {
      for (std::size_t i = 0; i < std::min<std::size_t>(4, L); ++i) headMax = std::max(headMax, row[i]);
    }
    started_ = tailMax <= 0.1f && headMax >= 0.5f;
  }

  // Latches once the position reaches the last three columns, column 17 of 20 for instance; a
  // later step back doesn't clear it.
  if (!complete_) complete_ = textPosition_ >= length - 3;

  bool mustEnd = false;
  if (complete_) {
    // Taken after this call's rows were added, so the sums below cover only rows from later calls.
    if (!completedAt_) completedAt_ = alignment_.size();
    float columns[3] = {0.0f, 0.0f, 0.0f};
    float repetition = 0.0f;
    for (std::size_t r = *completedAt_; r < alignment_.size(); ++r) {
      const auto& row = alignment_[r];
      for (int k = 0; k < 3; ++k) {
        const int index = length - 3 + k;
        if (index >= 0) columns[k] += row[static_cast<std::size_t>(index)];
      }
      if (length > 5) {
        float largest = 0.0f;
        // Leaves out the last five columns, so the sum grows when attention returns to earlier
        // text: for 20 columns it looks at 0 to 14.
        for (std::size_t i = 0; i + 5 < L; ++i) largest = std::max(largest, row[i]);
        repetition += largest;
      }
    }
    const float columnMax = std::max({columns[0], columns[1], columns[2]});
    // Both sums grow with every row. A steady weight of 0.5 on one final column reaches 5 after
    // ten rows, while the repetition sum must exceed 5 and needs eleven.
    mustEnd = repetition > 5.0f || columnMax >= 5.0f;
  }

  bool tokenRepetition = false;
  if (nextToken) {
    generatedTokens_.push_back(*nextToken);
    if (generatedTokens_.size() > keptTokens) {
      generatedTokens_.erase(generatedTokens_.begin(),
                             generatedTokens_.end() - static_cast<std::ptrdiff_t>(keptTokens));
    }
    const std::size_t n = generatedTokens_.size();
    // The last two tokens being equal is enough, but only from the third token on: 5, 9, 9
    // triggers and a bare 9, 9 doesn't.
    tokenRepetition = n >= 3 && generatedTokens_[n - 1] == generatedTokens_[n - 2];
  }

  const auto eos = static_cast<std::size_t>(eosIndex_);
  // Uses the newest row's raw peak, not the filtered position. This must stay ahead of the forced
  // ending below, which has to win when both apply.
  if (length > 5 && cur < length - 3 && eos < logits.size()) logits[eos] = blocked;
  if (mustEnd || tokenRepetition) {
    std::fill(logits.begin(), logits.end(), blocked);
    if (eos < logits.size()) logits[eos] = certain;
  }
  ++currFramePos_;
}

namespace ChatterboxSampling {

// The input holds two runs of vocabulary values, conditional first, and the caller must supply
// both. Values 2 and 1 with weight 0.5 give 2 + 0.5 x 1 = 2.5.
void guidedLogits(std::span<const float> logits, std::size_t vocabulary, float weight, std::vector<float>& guided) {
  guided.resize(vocabulary);
  const float* cond = logits.data();
  const float* uncond = logits.data() + vocabulary;
  for (std::size_t i = 0; i < vocabulary; ++i) guided[i] = cond[i] + weight * (cond[i] - uncond[i]);
}

// Works in place: on return the logits hold the filtered probabilities, not logits.
std::int64_t sample(std::vector<float>& logits, std::span<const std::int64_t> generated, float temperature,
                    float repetitionPenalty, float minP, float topP, SplitMix64& rng) {
  const std::size_t n = logits.size();
  if (repetitionPenalty != 1.0f) {
    std::unordered_set<std::int64_t> seen;
    for (const std::int64_t token : generated) {
      // Each distinct token is penalised once, however often it occurs. Dividing a negative logit
      // would raise it, so it is multiplied: with penalty 2, 3 becomes 1.5 and -3 becomes -6.
      if (token < 0 || static_cast<std::size_t>(token) >= n || !seen.insert(token).second) continue;
      float& v = logits[static_cast<std::size_t>(token)];
      v = v < 0.0f ? v * repetitionPenalty : v / repetitionPenalty;
    }
  }
  if (temperature != 1.0f) {
    // The floor makes temperature 0 practically greedy: a lead of 0.001 grows to 1000.
    // ChatterboxNanoSampler treats 0 differently and leaves the logits unscaled.
    const float scale = 1.0f / std::max(temperature, 1e-6f);
    for (float& v : logits) v *= scale;
  }

  if (n > 0) {
    const float largest = *std::max_element(logits.begin(), logits.end());
    float sum = 0.0f;
    for (float& v : logits) {
      // Subtracting the largest keeps every exponent at 0 or below, so exp() can't overflow.
      v = std::exp(v - largest);
      sum += v;
    }
    for (float& v : logits) v /= sum;
  }

  if (minP > 0.0f && n > 0) {
    // The threshold is relative to the best token: minP 0.05 with a top probability of 0.4 drops
    // everything below 0.02. The rest is rescaled so that topP measures shares of what remains.
    const float threshold = minP * *std::max_element(logits.begin(), logits.end());
    float sum = 0.0f;
    for (float& p : logits) {
      if (p < threshold) p = 0.0f;
      sum += p;
    }
    if (sum > 0.0f) {
      for (float& p : logits) p /= sum;
    }
  }

  if (topP < 1.0f && n > 0) {
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return logits[a] > logits[b]; });
    float running = 0.0f;
    std::size_t cut = n;
    for (std::size_t k = 0; k < n; ++k) {
      running += logits[order[k]];
      if (running >= topP) {
        // The token that crosses topP is kept. For 0.5, 0.3, 0.2 and topP 0.7 the first two stay
        // and become 0.625 and 0.375.
        cut = k + 1;
        break;
      }
    }
    for (std::size_t k = cut; k < n; ++k) logits[order[k]] = 0.0f;
    if (running > 0.0f) {
      for (float& p : logits) p /= running;
    }
  }

  // Drawn even when there are no logits, so each call advances the generator once.
  float u = static_cast<float>(rng.nextUniform());
  std::int64_t lastPositive = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (logits[i] == 0.0f) continue;
    lastPositive = static_cast<std::int64_t>(i);
    u -= logits[i];
    if (u <= 0.0f) return lastPositive;
  }
  // Reached when rounding leaves u just above 0 after the last token; the result is then the last
  // id of non-zero probability, or 0 if there was none.
  return lastPositive;
}

}  // namespace ChatterboxSampling

}  // namespace vocastrand::tts::chatterbox
