/*
 * Computes the mel features of a whole recording up front, then hands them out as chunks with left
 * and right context. The constructor scales the config's chunk sizes by the subsampling factor;
 * next() advances startFeat by the core alone, so neighbouring chunks share context frames.
 */
#include "speech/diarization/SortformerFeatureLoader.hpp"

#include <algorithm>

namespace vocastrand::diarization {

std::unique_ptr<AudioMelSpectrogram> sortformerMelSpectrogram() {
  return std::make_unique<AudioMelSpectrogram>(16000, 128, 512, 160, 400, 0.97F, 1, AudioMelSpectrogram::defaultLogFloor,
                                               AudioMelSpectrogram::LogFloorMode::additive, false);
}

SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio)
    : lc(config.chunkLeftContext * config.subsamplingFactor),
      rc(config.chunkRightContext * config.subsamplingFactor),
      chunkLen(config.chunkLen * config.subsamplingFactor),
      melFeatures(config.melFeatures) {
  auto mel = sortformerMelSpectrogram();
  auto features = mel->computeFlatTransposed(audio, 0.0F, AudioMelSpectrogram::PaddingMode::center);
  featSeq = std::move(features.mel);
  featLength = features.melLength;
  featSeqLength = features.numFrames;
  // With featLength 200, rc 56 and chunkLen 48 this gives 144 / 48 = 3; features shorter than the
  // right context give 0.
  numChunks = chunkLen > 0 ? std::max<std::int64_t>((featLength - rc) / chunkLen, 0) : 0;
}

std::optional<SortformerFeatureLoader::Chunk> SortformerFeatureLoader::next() {
  endFeat = std::min(featLength, startFeat + chunkLen);
  // A core needs its full right context, so trailing frames without it are not returned.
  if (startFeat >= endFeat || featLength < endFeat + rc) return std::nullopt;
  Chunk chunk;
  chunk.leftOffset = std::min(lc, startFeat);
  const std::int64_t first = startFeat - chunk.leftOffset;
  const std::int64_t end = endFeat + rc;
  chunk.chunkFeatures.assign(featSeq.begin() + first * melFeatures, featSeq.begin() + end * melFeatures);
  chunk.chunkLength = std::max<std::int64_t>(std::min(end - first, featSeqLength - startFeat + chunk.leftOffset), 0);
  chunk.rightOffset = rc;
  startFeat = endFeat;
  return chunk;
}

}  // namespace vocastrand::diarization
