#pragma once
// Carries the streaming Sortformer model's memories from chunk to chunk. After each model run it
// splits the chunk's probabilities into confirmed (core) and tentative (right context) frames,
// appends the core embeddings to the FIFO, moves the FIFO's oldest frames into the speaker cache
// when it overflows (learning a mean silence embedding from the silent ones), and compresses an
// overflowing speaker cache back to its capacity: every cached frame is scored for every speaker
// and each speaker keeps the frames that speak most clearly for it, plus a few silence slots.
//
// A plain value: a call changes only the state passed in. One state is updated by one caller at a
// time, in chunk order.
#include <cstdint>
#include <vector>

#include "speech/diarization/SortformerConfig.hpp"
#include "speech/diarization/SortformerStreamingState.hpp"
#include "speech/foundation/AppLogger.hpp"

namespace vocastrand::diarization {

class SortformerStateUpdater {
 public:
  explicit SortformerStateUpdater(SortformerConfig config);

  // `chunk`: the chunk's valid embeddings (left context, core, right context); `preds`: the model's
  // probabilities for the cache frames, the FIFO frames and the chunk's frames, in that order.
  // Throws SortformerError (insufficientPredsLength, insufficientChunkLength) for short inputs.
  StreamingUpdateResult streamingUpdate(SortformerStreamingState& state, const std::vector<float>& chunk,
                                        const std::vector<float>& preds, std::int64_t leftContext,
                                        std::int64_t rightContext) const;

  static std::vector<float> applySigmoid(const std::vector<float>& logits);

  // The compression and its steps, exposed for tests. compressSpkcache expects a cache longer than
  // spkcacheLen with its predictions present.
  void compressSpkcache(SortformerStreamingState& state) const;
  std::vector<float> getLogPredScores(const std::vector<float>& preds, std::int64_t frameCount) const;
  std::vector<float> disableLowScores(const std::vector<float>& preds, std::vector<float> scores,
                                      std::int64_t frameCount, std::int64_t minPosScores) const;
  std::vector<float> boostTopKScores(std::vector<float> scores, std::int64_t frameCount, std::int64_t k,
                                     float scaleFactor) const;
  struct TopK {
    std::vector<std::int64_t> indices;
    std::vector<bool> isDisabled;
  };
  TopK getTopKIndices(const std::vector<float>& scores, std::int64_t frameCount, std::int64_t k) const;

  const SortformerConfig& config() const noexcept { return config_; }

 private:
  void updateSilenceProfile(SortformerStreamingState& state, const float* embs, const float* preds,
                            std::int64_t frameCount) const;

  AppLogger logger_;
  SortformerConfig config_;
};

}  // namespace vocastrand::diarization
