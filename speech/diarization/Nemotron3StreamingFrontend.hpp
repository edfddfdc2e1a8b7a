#pragma once
// The Nemotron 3 diarizer's streaming front end: 16 kHz samples in pieces of any size become the
// model's chunk windows of log-mel features (128 bands, 512-point transform, hop 160, window 400).
// Pre-emphasis (0.97) runs here, across piece and chunk boundaries, so the frames equal those of
// the whole recording at once: frame k centred on sample 160 k with 256 zeros around the signal.
// A frame is computed once all its samples exist; a window is cut once its core and full right
// context exist, or, when final, with whatever right context there is. Only the audio and frames
// later windows need are kept. A value, owned by one caller.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "speech/diarization/Nemotron3Config.hpp"
#include "speech/foundation/AudioMelSpectrogram.hpp"

namespace vocastrand::diarization {

class Nemotron3StreamingFrontend {
 public:
  struct Window {
    std::vector<float> features;  // chunkMelFrames × melFeatures, zero after `length` frames
    std::int64_t length = 0;
    std::int64_t leftOffset = 0;
    std::int64_t rightOffset = 0;
  };

  explicit Nemotron3StreamingFrontend(const Nemotron3Config& config);
  Nemotron3StreamingFrontend(const Nemotron3StreamingFrontend& other);
  Nemotron3StreamingFrontend& operator=(const Nemotron3StreamingFrontend& other);

  void append(std::span<const float> samples);
  std::optional<Window> nextChunk(bool final);
  void reset();

  std::int64_t samplesReceived() const noexcept { return samplesReceived_; }
  std::int64_t melFramesComputed() const noexcept { return melFramesComputed_; }
  std::int64_t nextCoreMel() const noexcept { return nextCoreMel_; }
  // The computed frames still held, from absolute frame melCacheStart().
  const std::vector<float>& melCache() const noexcept { return melCache_; }
  std::int64_t melCacheStart() const noexcept { return melCacheStart_; }
  std::size_t bufferedSamples() const noexcept { return audio_.size(); }

 private:
  void computeMel(bool final);

  Nemotron3Config config_;
  std::unique_ptr<AudioMelSpectrogram> mel_;
  float preemph_ = 0.97F;
  std::vector<float> audio_;
  std::int64_t audioStart_ = 0;
  std::int64_t samplesReceived_ = 0;
  std::vector<float> melCache_;
  std::int64_t melCacheStart_ = 0;
  std::int64_t melFramesComputed_ = 0;
  std::int64_t nextCoreMel_ = 0;
  std::vector<float> scratch_;
};

}  // namespace vocastrand::diarization
