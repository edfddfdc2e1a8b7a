/*
 * Folds the output of one model run into the streaming state, relying on a fixed row order in the
 * predictions: speaker cache rows, then FIFO rows, then chunk rows. update takes the two lengths
 * from the state before changing them, because they locate those rows. FIFO rows that leave are
 * appended to the cache or, when they would not fit, joined to it and reduced by compressSpkcache,
 * which ranks frames starting from logPredScores. The updater itself stays constant, so the state
 * passed in must be the one the run was given.
 */
#include "speech/diarization/Nemotron3StateUpdater.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "speech/diarization/SpeakerCacheSelection.hpp"

namespace vocastrand::diarization {

namespace {
// Writes `frames` rows of `width` values to the front of `buffer` and zeroes the rest.
void writeFront(std::vector<float>& buffer, const float* rows, std::int64_t frames, std::int64_t width) {
  // The source must lie outside the buffer, which must already hold at least this many values.
  // Zeroing the tail removes rows left over from a longer earlier content.
  const auto count = static_cast<std::size_t>(frames * width);
  std::copy_n(rows, count, buffer.begin());
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(count), buffer.end(), 0.0F);
}
}  // namespace

Nemotron3StateUpdater::Nemotron3StateUpdater(Nemotron3Config config, std::vector<float> silenceEmbedding)
    : config_(std::move(config)), silenceEmbedding_(std::move(silenceEmbedding)) {}

std::vector<float> Nemotron3StateUpdater::logPredScores(const std::vector<float>& preds, std::int64_t frameCount) const {
  const std::int64_t s = config_.numSpeakers();
  const float tau = config_.predScoreThreshold;
  // The floor keeps the logarithm finite for a probability of exactly 0 or 1, as long as the
  // threshold is positive.
  const auto clipLog = [tau](float x) { return std::log(std::min(std::max(x, tau), std::numeric_limits<float>::max())); };
  std::vector<float> scores(static_cast<std::size_t>(frameCount * s));
  for (std::int64_t t = 0; t < frameCount; ++t) {
    const float* row = preds.data() + t * s;
    float absent = 0;
    // A speaker's own ln(1 − p) is part of this sum and is subtracted again below, so a high score
    // means this speaker is active and the others are not. With a small threshold, probabilities
    // 0.9 and 0.1 score about 0.48 and −3.91, while 0.9 and 0.9 score about −1.71 each.
    for (std::int64_t k = 0; k < s; ++k) absent += clipLog(1.0F - row[k]);
    for (std::int64_t k = 0; k < s; ++k) {
      scores[static_cast<std::size_t>(t * s + k)] = clipLog(row[k]) - clipLog(1.0F - row[k]) + absent + speakerScoreLn2;
    }
  }
  return scores;
}

Nemotron3StateUpdater::Compressed Nemotron3StateUpdater::compressSpkcache(const std::vector<float>& embs,
                                                                          const std::vector<float>& preds,
                                                                          std::int64_t frameCount) const {
  const std::int64_t s = config_.numSpeakers();
  const std::int64_t d = config_.preEncoderDims();
  const std::int64_t k = config_.spkcacheLen;
  const std::int64_t z = config_.spkcacheSilFramesPerSpk;
  // Integer division gives each speaker an equal share of the cache, less its silence slots: 188
  // rows, 4 speakers and 3 silence slots would leave 47 − 3 = 44. The three counts below are
  // fractions of this, rounded towards zero.
  const float budget = static_cast<float>(k / s - z);
  const auto strongK = static_cast<std::int64_t>(config_.strongBoostRate * budget);
  const auto weakK = static_cast<std::int64_t>(config_.weakBoostRate * budget);
  const auto minPos = static_cast<std::int64_t>(config_.minPosScoresRate * budget);
  auto scores = disableLowSpeakerScores(preds, logPredScores(preds, frameCount), frameCount, s, minPos);
  // Rows from index k on are the newest, since update joins popped frames after the cache rows.
  // Disabled scores are skipped so that they still compare equal to their marker.
  if (config_.scoresBoostLatest > 0 && frameCount > k) {
    for (auto i = static_cast<std::size_t>(k * s); i < static_cast<std::size_t>(frameCount * s); ++i) {
      if (scores[i] != disabledSpeakerScore) scores[i] += config_.scoresBoostLatest;
    }
  }
  scores = boostTopSpeakerScores(std::move(scores), frameCount, s, strongK, 2.0F);
  scores = boostTopSpeakerScores(std::move(scores), frameCount, s, weakK, 1.0F);
  // These z extra rows stand for silence and outrank every finite score. They exist only in the
  // scores, so a slot that is not disabled must index below frameCount, or the copies below would
  // read past the embeddings.
  scores.insert(scores.end(), static_cast<std::size_t>(z * s), std::numeric_limits<float>::infinity());
  const auto slots = topSpeakerCacheSlots(scores, frameCount + z, s, k, config_.maxIndex(), z);
  Compressed out{std::vector<float>(static_cast<std::size_t>(k * d), 0.0F),
                 std::vector<float>(static_cast<std::size_t>(k * s), 0.0F)};
  for (std::int64_t j = 0; j < k; ++j) {
    if (slots.isDisabled[static_cast<std::size_t>(j)]) {
      std::copy_n(silenceEmbedding_.begin(), d, out.embeddings.begin() + j * d);
      continue;
    }
    const std::int64_t frame = slots.indices[static_cast<std::size_t>(j)];
    std::copy_n(embs.begin() + frame * d, d, out.embeddings.begin() + j * d);
    std::copy_n(preds.begin() + frame * s, s, out.predictions.begin() + j * s);
  }
  return out;
}

Nemotron3ChunkResult Nemotron3StateUpdater::update(Nemotron3StreamingState& state,
                                                   const std::vector<float>& chunkEmbeddings,
                                                   std::int64_t chunkEncLength, const std::vector<float>& predictions,
                                                   const std::vector<float>& highResPredictions, std::int64_t lc,
                                                   std::int64_t rc) const {
  const std::int64_t s = config_.numSpeakers();
  const std::int64_t d = config_.preEncoderDims();
  const std::int64_t u = config_.upsampleFactor();
  const std::int64_t q = config_.fifoLen;
  const std::int64_t k = config_.spkcacheLen;
  const std::int64_t l = state.spkcacheLength;
  const std::int64_t f = state.fifoLength;
  // Context frames are not core. With 14 encoder frames, lc 1 and rc 7, a full window yields 6
  // core frames and one with 5 valid frames yields 4.
  const std::int64_t core = std::min(std::max<std::int64_t>(chunkEncLength - lc, 0), config_.chunkEncFrames() - lc - rc);

  Nemotron3ChunkResult result;
  result.numSpeakers = s;
  result.frameCount = u * core;
  const auto hires = highResPredictions.begin() + (u * (l + f + lc)) * s;
  result.probabilities.assign(hires, hires + u * core * s);

  // The FIFO with the chunk's core appended; predictions from this run.
  const std::int64_t n = f + core;
  // A separate copy is needed because state.fifo is overwritten before the popped rows reach the
  // cache.
  std::vector<float> fifo(state.fifo.begin(), state.fifo.begin() + f * d);
  fifo.insert(fifo.end(), chunkEmbeddings.begin() + lc * d, chunkEmbeddings.begin() + (lc + core) * d);
  std::vector<float> fifoPreds(predictions.begin() + l * s, predictions.begin() + (l + f) * s);
  const auto chunkPreds = predictions.begin() + (l + f + lc) * s;
  fifoPreds.insert(fifoPreds.end(), chunkPreds, chunkPreds + core * s);

  // A window without core frames empties the whole FIFO into the cache. Otherwise an overflow pops
  // at least the update period: with q 40, n 44 and a period of 30, 30 rows leave and 14 stay.
  // Popping no less than n − q keeps the rest within q.
  std::int64_t pop = 0;
  if (core == 0) pop = f;
  else if (n > q) pop = std::min(std::max(config_.spkcacheUpdatePeriod, n - q), n);

  writeFront(state.fifo, fifo.data() + pop * d, n - pop, d);
  writeFront(state.fifoPreds, fifoPreds.data() + pop * s, n - pop, s);
  state.fifoLength = n - pop;

  const std::int64_t v = l + pop;
  if (v <= k) {
    if (pop > 0) {
      std::copy_n(fifo.begin(), pop * d, state.spkcache.begin() + l * d);
      std::copy_n(fifoPreds.begin(), pop * s, state.spkcachePreds.begin() + l * s);
      state.spkcacheLength = v;
    }
  } else {
    std::vector<float> embs(state.spkcache.begin(), state.spkcache.begin() + l * d);
    embs.insert(embs.end(), fifo.begin(), fifo.begin() + pop * d);
    // Before the first compression the cache rows are scored with this run's predictions.
    // Afterwards the stored ones are used, which were selected together with their embeddings and
    // are zero for silence slots.
    std::vector<float> preds = state.spkcacheCompressed
                                   ? std::vector<float>(state.spkcachePreds.begin(), state.spkcachePreds.begin() + l * s)
                                   : std::vector<float>(predictions.begin(), predictions.begin() + l * s);
    preds.insert(preds.end(), fifoPreds.begin(), fifoPreds.begin() + pop * s);
    auto compressed = compressSpkcache(embs, preds, v);
    writeFront(state.spkcache, compressed.embeddings.data(), k, d);
    writeFront(state.spkcachePreds, compressed.predictions.data(), k, s);
    state.spkcacheLength = k;
    state.spkcacheCompressed = true;
  }
  return result;
}

}  // namespace vocastrand::diarization
