#pragma once
// Cuts the mel features of one whole 16-kHz recording into Sortformer model chunks: cores of
// chunkLen encoder frames tiling the valid frames from frame 0, each with up to the left context
// before it and exactly the right context after it. The mel front end is the diarizers' fixed one
// (see sortformerMelSpectrogram), run once over the whole signal with centre padding.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "speech/diarization/SortformerConfig.hpp"
#include "speech/foundation/AudioMelSpectrogram.hpp"

namespace vocastrand::diarization {

// The Sortformer models' mel front end: 16 kHz, FFT 512, hop 160, symmetric Hann window of 400,
// 128 bands over 0-8000 Hz, pre-emphasis 0.97, additive log floor 2^-24, no frame padding.
std::unique_ptr<AudioMelSpectrogram> sortformerMelSpectrogram();

struct SortformerFeatureLoader {
  struct Chunk {
    std::vector<float> chunkFeatures;  // time-major, melFeatures values per frame
    std::int64_t chunkLength = 0;      // mel frames
    std::int64_t leftOffset = 0;       // left-context mel frames in front of the core
    std::int64_t rightOffset = 0;      // right-context mel frames after it
  };

  SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio);

  // The next chunk, or absent when no further core has its full right context.
  std::optional<Chunk> next();

  std::int64_t numChunks = 0;
  std::int64_t lc = 0;
  std::int64_t rc = 0;
  std::int64_t chunkLen = 0;
  std::int64_t melFeatures = 0;
  std::vector<float> featSeq;
  std::int64_t featLength = 0;
  std::int64_t featSeqLength = 0;
  std::int64_t startFeat = 0;
  std::int64_t endFeat = 0;
};

}  // namespace vocastrand::diarization
