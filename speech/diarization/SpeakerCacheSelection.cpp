/*
 * Works on one frame-major score table in three stateless steps: rule out unclear frames, lift
 * each speaker's best ones, then pick the winners. Minus infinity is the only signal between the
 * steps: the first writes it, the second passes over it and the third refuses to give it a slot.
 * The score tables are taken by value in the first two steps, so the caller's copy stays as it was
 * unless it is moved in.
 */
#include "speech/diarization/SpeakerCacheSelection.hpp"

#include <algorithm>
#include <numeric>

namespace vocastrand::diarization {

std::vector<float> disableLowSpeakerScores(const std::vector<float>& preds, std::vector<float> scores,
                                           std::int64_t frameCount, std::int64_t n, std::int64_t minPosScores) {
  std::vector<std::int64_t> positives(static_cast<std::size_t>(n), 0);
  // The counts must be complete before the second pass, because whether a weak score survives
  // depends on later frames as well. A speaker with fewer than minPosScores strong frames keeps
  // its weak ones, so that it is not left with almost nothing to choose from.
  for (std::int64_t t = 0; t < frameCount; ++t) {
    for (std::int64_t k = 0; k < n; ++k) {
      const auto i = static_cast<std::size_t>(t * n + k);
      if (preds[i] > 0.5F && scores[i] > 0) positives[static_cast<std::size_t>(k)] += 1;
    }
  }
  for (std::int64_t t = 0; t < frameCount; ++t) {
    for (std::int64_t k = 0; k < n; ++k) {
      const auto i = static_cast<std::size_t>(t * n + k);
      if (preds[i] <= 0.5F) {
        scores[i] = disabledSpeakerScore;
      } else if (scores[i] <= 0 && positives[static_cast<std::size_t>(k)] >= minPosScores) {
        scores[i] = disabledSpeakerScore;
      }
    }
  }
  return scores;
}

std::vector<float> boostTopSpeakerScores(std::vector<float> scores, std::int64_t frameCount, std::int64_t n,
                                         std::int64_t k, float scaleFactor) {
  if (k <= 0 || frameCount <= 0) return scores;
  std::vector<std::int64_t> frames;
  frames.reserve(static_cast<std::size_t>(frameCount));
  for (std::int64_t s = 0; s < n; ++s) {
    frames.clear();
    for (std::int64_t t = 0; t < frameCount; ++t) {
      if (scores[static_cast<std::size_t>(t * n + s)] != disabledSpeakerScore) frames.push_back(t);
    }
    const auto chosen = static_cast<std::ptrdiff_t>(std::min<std::int64_t>(k, static_cast<std::int64_t>(frames.size())));
    // Highest first; of equal scores the earlier frame.
    std::partial_sort(frames.begin(), frames.begin() + chosen, frames.end(), [&](std::int64_t x, std::int64_t y) {
      const float vx = scores[static_cast<std::size_t>(x * n + s)];
      const float vy = scores[static_cast<std::size_t>(y * n + s)];
      return vx != vy ? vx > vy : x < y;
    });
    for (std::ptrdiff_t i = 0; i < chosen; ++i) {
      scores[static_cast<std::size_t>(frames[static_cast<std::size_t>(i)] * n + s)] += scaleFactor * speakerScoreLn2;
    }
  }
  return scores;
}

SpeakerCacheSlots topSpeakerCacheSlots(const std::vector<float>& scores, std::int64_t frameCount, std::int64_t n,
                                       std::int64_t k, std::int64_t maxIndex, std::int64_t silenceFrames) {
  SpeakerCacheSlots top;
  if (k < 1) return top;
  const std::int64_t total = frameCount * n;
  const std::int64_t kk = std::min(k, total);
  // A flat index is speaker * frameCount + frame, while scores are stored by frame. With 10 frames
  // and 4 speakers, index 23 is frame 3 of speaker 2 and reads scores[14].
  auto valueOf = [&](std::int64_t e) { return scores[static_cast<std::size_t>((e % frameCount) * n + e / frameCount)]; };
  std::vector<std::int64_t> candidates(static_cast<std::size_t>(total));
  std::iota(candidates.begin(), candidates.end(), 0);
  // Highest value first; of equal values the lower flat (speaker-major) index.
  std::partial_sort(candidates.begin(), candidates.begin() + kk, candidates.end(), [&](std::int64_t x, std::int64_t y) {
    const float vx = valueOf(x);
    const float vy = valueOf(y);
    return vx != vy ? vx > vy : x < y;
  });
  top.indices.assign(static_cast<std::size_t>(k), maxIndex);
  for (std::int64_t i = 0; i < kk; ++i) {
    const std::int64_t e = candidates[static_cast<std::size_t>(i)];
    if (valueOf(e) != disabledSpeakerScore) top.indices[static_cast<std::size_t>(i)] = e;
  }
  // Sorting has to come before the modulo below: the flat index still holds the speaker, which
  // groups the slots, and maxIndex puts the unfilled ones last.
  std::sort(top.indices.begin(), top.indices.end());
  top.isDisabled.resize(top.indices.size());
  // Rows from here on stand for silence. With 200 frames and 12 silence rows, a slot that lands on
  // frame 188 or later is kept but marked disabled.
  const std::int64_t firstPlaceholder = frameCount - silenceFrames;
  for (std::size_t j = 0; j < top.indices.size(); ++j) {
    bool disabled = top.indices[j] == maxIndex;
    if (!disabled) {
      top.indices[j] %= frameCount;
      disabled = top.indices[j] >= firstPlaceholder;
    }
    top.isDisabled[j] = disabled;
    if (disabled) top.indices[j] = 0;
  }
  return top;
}

}  // namespace vocastrand::diarization
