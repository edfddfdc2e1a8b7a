/*
 * Advances the streaming state by one model run. streamingUpdate() slices the predictions into
 * cache, FIFO and chunk parts, returns the chunk's core as confirmed and its right context as
 * tentative, and appends the core to the FIFO. When the FIFO overflows, its oldest frames feed the
 * silence profile and move to the speaker cache. When that overflows too, compressSpkcache()
 * scores the frames per speaker and keeps the best. Embeddings and probabilities must stay aligned
 * frame by frame throughout.
 */
#include "speech/diarization/SortformerStateUpdater.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <utility>

#include "speech/diarization/SortformerError.hpp"
#include "speech/diarization/SpeakerCacheSelection.hpp"

namespace vocastrand::diarization {

namespace {

constexpr float ln2 = 0.6931472F;
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
constexpr float plusInfinity = std::numeric_limits<float>::infinity();

std::string shortBy(std::int64_t needed, std::int64_t available) {
  return std::to_string(needed) + " > " + std::to_string(available);
}

}  // namespace

SortformerStateUpdater::SortformerStateUpdater(SortformerConfig config)
    : logger_("SortformerStateUpdater"), config_(std::move(config)) {}

std::vector<float> SortformerStateUpdater::applySigmoid(const std::vector<float>& logits) {
  std::vector<float> out(logits.size());
  // A logit of 0 gives 0.5. For a very negative logit the exponential overflows to infinity and
  // the quotient becomes 0, not NaN.
  std::transform(logits.begin(), logits.end(), out.begin(), [](float x) { return 1.0F / (1.0F + std::exp(-x)); });
  return out;
}

// The predictions are laid out as s cache frames, f FIFO frames, then left context, core and right
// context, with n values each. The length checks come before the FIFO and cache grow, so a throw
// leaves at most fifoPreds refreshed, still f frames long.
StreamingUpdateResult SortformerStateUpdater::streamingUpdate(SortformerStreamingState& state,
                                                              const std::vector<float>& chunk,
                                                              const std::vector<float>& preds,
                                                              std::int64_t leftContext,
                                                              std::int64_t rightContext) const {
  const std::int64_t n = config_.numSpeakers;
  const std::int64_t d = config_.preEncoderDims;
  const std::int64_t s = state.spkcacheLength;
  const std::int64_t f = state.fifoLength;
  const auto available = static_cast<std::int64_t>(preds.size());

  // 1. The FIFO frames' probabilities come from the newest run.
  if (f > 0) {
    const std::int64_t needed = n * (s + f);
    if (available < needed) {
      throw SortformerError::insufficientPredsLength("Not enough predictions for FIFO in streaming update: " +
                                                     shortBy(needed, available));
    }
    state.fifoPreds = std::vector<float>(preds.begin() + n * s, preds.begin() + needed);
  }

  // 2. The chunk's core embeddings.
  const std::int64_t frames = static_cast<std::int64_t>(chunk.size()) / d;
  // With 14 frames, left context 1 and right context 7, the core is 6 frames. With 5 frames it
  // would be -3; the 8 context frames are then demanded and the check throws, so core is never
  // negative further down.
  const std::int64_t core = frames - leftContext - rightContext;
  const std::int64_t coreEnd = (leftContext + core) * d;
  // A chunk shorter than its two contexts has no core at all.
  const std::int64_t chunkNeeded = core < 0 ? (leftContext + rightContext) * d : coreEnd;
  if (static_cast<std::int64_t>(chunk.size()) < chunkNeeded || leftContext < 0 || rightContext < 0) {
    throw SortformerError::insufficientChunkLength("Not enough chunk embeddings for streaming update: " +
                                                   shortBy(chunkNeeded, static_cast<std::int64_t>(chunk.size())));
  }

  // 3. The chunk's probabilities: left context dropped, core confirmed, right context tentative.
  const std::int64_t a = n * (s + f + leftContext);
  const std::int64_t b = a + n * core;
  const std::int64_t c = b + n * rightContext;
  if (available < c) {
    // The core is covered and only the right context is short, which gets its own message.
    if (available >= b) {
      throw SortformerError::insufficientPredsLength(
          "Not enough predictions for tentative predictions in streaming update: " + shortBy(c, available));
    }
    throw SortformerError::insufficientPredsLength("Not enough predictions for chunk in streaming update: " +
                                                   shortBy(b, available));
  }
  StreamingUpdateResult result;
  result.numSpeakers = n;
  result.confirmed.assign(preds.begin() + a, preds.begin() + b);
  result.tentative.assign(preds.begin() + b, preds.begin() + c);

  // 4. FIFO append.
  state.fifo.insert(state.fifo.end(), chunk.begin() + leftContext * d, chunk.begin() + coreEnd);
  state.fifoLength = f + core;
  // With an empty FIFO step 1 did not run, so there may be no probabilities to append to yet.
  if (!state.fifoPreds) {
    state.fifoPreds = result.confirmed;
  } else {
    state.fifoPreds->insert(state.fifoPreds->end(), result.confirmed.begin(), result.confirmed.end());
  }

  // 5. FIFO overflow: the oldest frames move into the speaker cache.
  if (state.fifoLength > config_.fifoLen) {
    // At least a whole update period is popped, so that overflow does not recur with each chunk.
    // With fifoLen 40, a period of 31 and 46 frames, the excess is 6 but 31 are popped and 15
    // stay.
    const std::int64_t pop =
        std::min(state.fifoLength, std::max(config_.spkcacheUpdatePeriod, state.fifoLength - config_.fifoLen));
    std::vector<float> poppedEmbs(state.fifo.begin(), state.fifo.begin() + pop * d);
    std::vector<float> poppedPreds(state.fifoPreds->begin(), state.fifoPreds->begin() + pop * n);
    // Done before any compression, which fills silence slots from this mean.
    updateSilenceProfile(state, poppedEmbs.data(), poppedPreds.data(), pop);
    state.fifo.erase(state.fifo.begin(), state.fifo.begin() + pop * d);
    state.fifoPreds->erase(state.fifoPreds->begin(), state.fifoPreds->begin() + pop * n);
    state.fifoLength -= pop;
    state.spkcache.insert(state.spkcache.end(), poppedEmbs.begin(), poppedEmbs.end());
    state.spkcacheLength += pop;
    if (state.spkcachePreds) {
      state.spkcachePreds->insert(state.spkcachePreds->end(), poppedPreds.begin(), poppedPreds.end());
    }
    if (state.spkcacheLength > config_.spkcacheLen) {
      if (!state.spkcachePreds) {
        // Until the first compression the cache has no stored probabilities, so this run's are
        // used. The count is s, the length before the pop: the predictions cover only those
        // frames, and poppedPreds supplies the rest.
        std::vector<float> cachePreds(preds.begin(), preds.begin() + std::max<std::int64_t>(s, 0) * n);
        cachePreds.insert(cachePreds.end(), poppedPreds.begin(), poppedPreds.end());
        state.spkcachePreds = std::move(cachePreds);
      }
      compressSpkcache(state);
    }
  }
  return result;
}

void SortformerStateUpdater::updateSilenceProfile(SortformerStreamingState& state, const float* embs,
                                                  const float* preds, std::int64_t frameCount) const {
  const std::int64_t n = config_.numSpeakers;
  const std::int64_t d = config_.preEncoderDims;
  for (std::int64_t t = 0; t < frameCount; ++t) {
    float sum = 0;
    for (std::int64_t k = 0; k < n; ++k) sum += preds[t * n + k];
    // Written as a negated comparison so that a NaN sum is skipped as well and cannot spoil the
    // mean.
    if (!(sum < config_.silenceThreshold)) continue;
    const auto count = static_cast<float>(state.silenceFrameCount);
    for (std::int64_t k = 0; k < d; ++k) {
      auto& mean = state.meanSilenceEmbedding[static_cast<std::size_t>(k)];
      // Running mean without stored history: mean 2 over 3 frames and a new value of 6 give (2 × 3
      // + 6) / 4 = 3.
      mean = (mean * count + embs[t * d + k]) / (count + 1.0F);
    }
    state.silenceFrameCount += 1;
  }
}

std::vector<float> SortformerStateUpdater::getLogPredScores(const std::vector<float>& preds,
                                                            std::int64_t frameCount) const {
  const std::int64_t n = config_.numSpeakers;
  const float theta = config_.predScoreThreshold;
  const auto count = static_cast<std::size_t>(frameCount * n);
  std::vector<float> scores(count);
  std::vector<float> log1pValues(count);
  for (std::size_t i = 0; i < count; ++i) {
    const float p = preds[i];
    // Both clamps keep the logarithms finite: p = 0 gives log theta here, and p = 1 gives log
    // theta on the next line.
    const float logP = std::log(std::clamp(p, theta, std::numeric_limits<float>::max()));
    log1pValues[i] = std::log1p(-std::clamp(p, 0.0F, 1.0F - theta));
    scores[i] = logP - log1pValues[i] + ln2;
  }
  for (std::int64_t t = 0; t < frameCount; ++t) {
    float sum = 0;
    for (std::int64_t k = 0; k < n; ++k) sum += log1pValues[static_cast<std::size_t>(t * n + k)];
    // The sum includes the speaker's own term, which the subtraction above cancels.
    for (std::int64_t k = 0; k < n; ++k) scores[static_cast<std::size_t>(t * n + k)] += sum;
  }
  return scores;
}

std::vector<float> SortformerStateUpdater::disableLowScores(const std::vector<float>& preds, std::vector<float> scores,
                                                            std::int64_t frameCount,
                                                            std::int64_t minPosScores) const {
  return disableLowSpeakerScores(preds, std::move(scores), frameCount, config_.numSpeakers, minPosScores);
}

std::vector<float> SortformerStateUpdater::boostTopKScores(std::vector<float> scores, std::int64_t frameCount,
                                                           std::int64_t k, float scaleFactor) const {
  return boostTopSpeakerScores(std::move(scores), frameCount, config_.numSpeakers, k, scaleFactor);
}

SortformerStateUpdater::TopK SortformerStateUpdater::getTopKIndices(const std::vector<float>& scores,
                                                                    std::int64_t frameCount, std::int64_t k) const {
  if (k < 1) return {};
  auto slots = topSpeakerCacheSlots(scores, frameCount, config_.numSpeakers, k, config_.maxIndex,
                                    config_.spkcacheSilFramesPerSpk);
  return {std::move(slots.indices), std::move(slots.isDisabled)};
}

// Reduces the cache from total frames to exactly capacity slots. It needs spkcachePreds to be
// present and as long as the cache, which the caller ensures.
void SortformerStateUpdater::compressSpkcache(SortformerStreamingState& state) const {
  const std::int64_t n = config_.numSpeakers;
  const std::int64_t d = config_.preEncoderDims;
  const std::int64_t total = state.spkcacheLength;
  const std::int64_t capacity = config_.spkcacheLen;
  const std::int64_t sil = config_.spkcacheSilFramesPerSpk;
  // With capacity 188, 4 speakers and 3 silence frames each, this is 47 - 3 = 44; a rate of 0.75
  // then gives 33 frames. Fractions are cut off.
  const auto perSpk = static_cast<float>(capacity / n - sil);
  const auto strong = static_cast<std::int64_t>(config_.strongBoostRate * perSpk);
  const auto weak = static_cast<std::int64_t>(config_.weakBoostRate * perSpk);
  const auto minPos = static_cast<std::int64_t>(config_.minPosScoresRate * perSpk);
  const std::vector<float>& preds = *state.spkcachePreds;

  std::vector<float> scores = getLogPredScores(preds, total);
  scores = disableLowScores(preds, std::move(scores), total, minPos);
  // New frames are appended at the end, so those past capacity are the newest and get a bonus.
  for (std::int64_t t = capacity; t < total; ++t) {
    for (std::int64_t k = 0; k < n; ++k) scores[static_cast<std::size_t>(t * n + k)] += config_.scoresBoostLatest;
  }
  if (n >= 1 && total >= 1) {
    if (strong >= 1) scores = boostTopKScores(std::move(scores), total, std::min(total, strong), 2.0F);
    // Runs on scores the strong boost has already raised, so the order of the two calls affects
    // the ranking.
    if (weak >= 1) scores = boostTopKScores(std::move(scores), total, std::min(total, weak), 1.0F);
  }
  // Adds sil virtual frames with an infinite score, which no finite score can outrank. They have
  // no embedding behind them.
  scores.insert(scores.end(), static_cast<std::size_t>(sil * n), plusInfinity);
  const TopK top = getTopKIndices(scores, total + sil, capacity);

  std::vector<float> cache(static_cast<std::size_t>(capacity * d), 0.0F);
  std::vector<float> cachePreds(static_cast<std::size_t>(capacity * n), 0.0F);
  for (std::int64_t j = 0; j < capacity; ++j) {
    float* slot = cache.data() + j * d;
    // A disabled slot takes the mean silence embedding and keeps zero probabilities; its index is
    // not used to read the cache.
    if (top.isDisabled[static_cast<std::size_t>(j)]) {
      std::copy_n(state.meanSilenceEmbedding.begin(), d, slot);
      continue;
    }
    const std::int64_t i = top.indices[static_cast<std::size_t>(j)];
    std::copy_n(state.spkcache.begin() + i * d, d, slot);
    std::copy_n(preds.begin() + i * n, n, cachePreds.begin() + j * n);
  }
  state.spkcache = std::move(cache);
  state.spkcacheLength = capacity;
  // Replaced only after the loop, because preds refers to the old vector.
  state.spkcachePreds = std::move(cachePreds);
}

}  // namespace vocastrand::diarization
