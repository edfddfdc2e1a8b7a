#pragma once
// The model memories the streaming Sortformer diarizer carries from chunk to chunk (speaker cache,
// FIFO, mean silence embedding), and the probabilities one chunk confirms or proposes. Embeddings
// are frame-major with preEncoderDims values per frame, predictions with numSpeakers per frame.
#include <cstdint>
#include <optional>
#include <vector>

#include "speech/diarization/SortformerConfig.hpp"

namespace vocastrand::diarization {

struct SortformerStreamingState {
  std::vector<float> spkcache;
  std::int64_t spkcacheLength = 0;
  std::optional<std::vector<float>> spkcachePreds;  // absent until the first compression
  std::vector<float> fifo;
  std::int64_t fifoLength = 0;
  std::optional<std::vector<float>> fifoPreds;
  std::vector<float> meanSilenceEmbedding;
  std::int64_t silenceFrameCount = 0;

  SortformerStreamingState() = default;
  // Empty memories (with room reserved for the most they hold mid-update) and a zero silence mean.
  explicit SortformerStreamingState(const SortformerConfig& config);
  // Releases every buffer (the silence mean too): install a fresh state before using it again.
  void cleanup();
};

struct StreamingUpdateResult {
  std::vector<float> confirmed;  // the chunk's core frames
  std::vector<float> tentative;  // its right-context frames
  std::int64_t numSpeakers = 4;

  std::int64_t confirmedFrameCount() const noexcept {
    return numSpeakers > 0 ? static_cast<std::int64_t>(confirmed.size()) / numSpeakers : 0;
  }
  std::int64_t tentativeFrameCount() const noexcept {
    return numSpeakers > 0 ? static_cast<std::int64_t>(tentative.size()) / numSpeakers : 0;
  }
};

}  // namespace vocastrand::diarization
