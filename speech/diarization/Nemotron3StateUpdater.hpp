#pragma once
// Carries the Nemotron 3 diarizer's memory from chunk to chunk: after each model run it cuts the
// chunk's 10-ms probabilities out of the model output, appends the chunk's core embeddings and
// predictions to the FIFO, moves the oldest FIFO frames into the speaker cache when the FIFO
// overflows, and compresses an overflowing cache back to its capacity, keeping per speaker the
// frames that speak for it most clearly plus silence slots (filled with the silence embedding).
// A plain value; the state passed in is rewritten in place, its buffers keep their sizes.
#include <cstdint>
#include <vector>

#include "speech/diarization/Nemotron3Config.hpp"

namespace vocastrand::diarization {

class Nemotron3StateUpdater {
 public:
  Nemotron3StateUpdater(Nemotron3Config config, std::vector<float> silenceEmbedding);

  // Inputs as the model set's run returns them for one window with `lc` / `rc` context frames;
  // `chunkEncLength` counts the window's valid encoder frames. The sizes are preconditions.
  Nemotron3ChunkResult update(Nemotron3StreamingState& state, const std::vector<float>& chunkEmbeddings,
                              std::int64_t chunkEncLength, const std::vector<float>& predictions,
                              const std::vector<float>& highResPredictions, std::int64_t lc, std::int64_t rc) const;

  struct Compressed {
    std::vector<float> embeddings;   // spkcacheLen × preEncoderDims
    std::vector<float> predictions;  // spkcacheLen × numSpeakers
  };
  Compressed compressSpkcache(const std::vector<float>& embs, const std::vector<float>& preds,
                              std::int64_t frameCount) const;
  // ln clip(p) − ln clip(1 − p) + Σ_s' ln clip(1 − p_s') + ln 2, clip(x) = max(x, predScoreThreshold).
  std::vector<float> logPredScores(const std::vector<float>& preds, std::int64_t frameCount) const;

 private:
  Nemotron3Config config_;
  std::vector<float> silenceEmbedding_;
};

}  // namespace vocastrand::diarization
