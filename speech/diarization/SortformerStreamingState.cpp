/*
 * Sizes the streaming memories when a state is built and gives their storage back when a session
 * ends.
 */
#include "speech/diarization/SortformerStreamingState.hpp"

namespace vocastrand::diarization {

SortformerStreamingState::SortformerStreamingState(const SortformerConfig& config)
    : meanSilenceEmbedding(static_cast<std::size_t>(config.preEncoderDims), 0.0F) {
  // Room for one period or chunk beyond capacity, so appending before the overflow is trimmed need
  // not reallocate.
  spkcache.reserve(static_cast<std::size_t>((config.spkcacheLen + config.spkcacheUpdatePeriod) * config.preEncoderDims));
  fifo.reserve(static_cast<std::size_t>((config.fifoLen + config.chunkLen) * config.preEncoderDims));
}

void SortformerStreamingState::cleanup() {
  // Swapping with an empty temporary frees the capacity, which clear() would keep.
  std::vector<float>().swap(spkcache);
  std::vector<float>().swap(fifo);
  std::vector<float>().swap(meanSilenceEmbedding);
  spkcachePreds.reset();
  fifoPreds.reset();
  spkcacheLength = 0;
  fifoLength = 0;
  silenceFrameCount = 0;
}

}  // namespace vocastrand::diarization
