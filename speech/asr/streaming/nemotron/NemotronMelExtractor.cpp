// The Nemotron English recognizers' log-mel front end (declared with the configuration it serves).
#include "speech/asr/streaming/nemotron/NemotronStreamingConfig.hpp"

namespace vocastrand::asr::streaming {

NemotronMelExtractor::NemotronMelExtractor(std::int64_t nMels)
    : nMels_(nMels),
      mel_(std::make_shared<AudioMelSpectrogram>(16000, nMels, 512, 160, 400, AudioMelSpectrogram::defaultPreemph, 1,
                                                 AudioMelSpectrogram::defaultLogFloor,
                                                 AudioMelSpectrogram::LogFloorMode::additive, false)) {}

// Turns the frame-by-frame feature buffer into a [1, bands, frames] array. With 128 bands, band 5
// of frame 2 is read at 2 * 128 + 5 = 261 and written at 5 * bandStride + 2 * frameStride. The
// frame count comes from the computed features, so callers must not assume a fixed one.
std::shared_ptr<platform::ml::MLMultiArray> NemotronMelExtractor::melSpectrogram(const std::vector<float>& samples) {
  const auto features = mel_->computeFlatTransposed(samples, 0.0F, AudioMelSpectrogram::PaddingMode::center);
  const std::int64_t frames = features.numFrames;
  auto array = platform::ml::MLMultiArray::make({1, nMels_, frames}, platform::ml::MLMultiArrayDataType::float32);
  float* out = array->data<float>();
  // Strides are taken from the array itself, since a layout computed from the shape would be wrong
  // if rows are padded.
  const std::int64_t bandStride = array->strides()[1];
  const std::int64_t frameStride = array->strides()[2];
  for (std::int64_t t = 0; t < frames; ++t) {
    const float* row = features.mel.data() + t * nMels_;
    for (std::int64_t m = 0; m < nMels_; ++m) out[m * bandStride + t * frameStride] = row[m];
  }
  return array;
}

}  // namespace vocastrand::asr::streaming
