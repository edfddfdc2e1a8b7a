#pragma once
// Choosing one speech token per language-model step: classifier-free guidance over the two
// branches' logits, the alignment analyzer that forbids early endings and forces an ending when
// the speech is done (or runs on, repeats text or repeats a token), and the seeded sampler
// (repetition penalty, temperature, softmax, min-p, top-p, one uniform draw).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "speech/tts/common/SplitMix64.hpp"

namespace vocastrand::tts::chatterbox {

class ChatterboxAlignmentAnalyzer {
 public:
  // `textStart`: the first key position of the text (the voice's conditioning rows); `textEnd`:
  // one past its last (start and stop text tokens included).
  ChatterboxAlignmentAnalyzer(int textStart, int textEnd, int eosIndex = 6562);

  // Appends the rows (each cut to the text's positions, zero-padded, masked past the current
  // frame), tracks the text position, and edits the logits: the stop token is forbidden before
  // the last three text positions, and made certain once the speech must end.
  void step(std::span<float> logits, const std::vector<std::vector<float>>& alignRows,
            std::optional<std::int64_t> nextToken);

  int textStart() const noexcept { return textStart_; }
  int textEnd() const noexcept { return textEnd_; }
  int textPosition() const noexcept { return textPosition_; }
  int currFramePos() const noexcept { return currFramePos_; }
  bool started() const noexcept { return started_; }
  bool complete() const noexcept { return complete_; }
  std::optional<std::size_t> completedAt() const noexcept { return completedAt_; }
  const std::vector<std::vector<float>>& alignment() const noexcept { return alignment_; }
  const std::vector<std::int64_t>& generatedTokens() const noexcept { return generatedTokens_; }

 private:
  int textStart_;
  int textEnd_;
  int eosIndex_;
  std::vector<std::vector<float>> alignment_;
  int currFramePos_ = 0;
  int textPosition_ = 0;
  bool started_ = false;
  bool complete_ = false;
  std::optional<std::size_t> completedAt_;
  std::vector<std::int64_t> generatedTokens_;
};

namespace ChatterboxSampling {

// guided[i] = cond[i] + w * (cond[i] - uncond[i]); `logits` holds the conditional branch's
// `vocabulary` values, then the unconditional branch's.
void guidedLogits(std::span<const float> logits, std::size_t vocabulary, float weight, std::vector<float>& guided);

// Draws a token index from `logits` (changed in place into probabilities); advances `rng` by
// exactly one step.
std::int64_t sample(std::vector<float>& logits, std::span<const std::int64_t> generated, float temperature,
                    float repetitionPenalty, float minP, float topP, SplitMix64& rng);

}  // namespace ChatterboxSampling

}  // namespace vocastrand::tts::chatterbox
