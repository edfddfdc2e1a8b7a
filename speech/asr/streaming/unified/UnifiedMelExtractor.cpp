#include "speech/asr/streaming/unified/UnifiedMelExtractor.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace vocastrand::asr::streaming {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

UnifiedMelExtractor::UnifiedMelExtractor(std::int64_t nMels, std::int64_t windowSamples)
    : mel_(std::make_shared<AudioMelSpectrogram>(16000, nMels, 512, 160, 400, AudioMelSpectrogram::defaultPreemph, 1,
                                                 AudioMelSpectrogram::defaultLogFloor,
                                                 AudioMelSpectrogram::LogFloorMode::additive, false)),
      nMels_(nMels),
      windowSamples_(windowSamples),
      totalFrames_(windowSamples / 160 + 1) {}

std::pair<std::shared_ptr<MLMultiArray>, std::shared_ptr<MLMultiArray>> UnifiedMelExtractor::features(
    std::span<const float> window, std::int64_t validCount, std::optional<std::int64_t> streamStartSample) {
  if (static_cast<std::int64_t>(window.size()) != windowSamples_) {
    throw std::invalid_argument("A Unified mel window holds " + std::to_string(windowSamples_) + " samples, not " +
                                std::to_string(window.size()));
  }
  const std::int64_t validFrames = std::min(totalFrames_, std::max<std::int64_t>(validCount, 0) / hopLength_);
  raw_.assign(static_cast<std::size_t>(validFrames * nMels_), 0.0F);
  if (!streamStartSample || *streamStartSample < 0 || *streamStartSample % hopLength_ != 0) {
    resetStream();
    computeFrames(window, 0, validFrames, raw_.data());
  } else {
    const std::int64_t base = *streamStartSample / hopLength_;
    // Frames before this window are no longer needed; a window that starts earlier is a new stream.
    if (base < cacheStart_) resetStream();
    const std::int64_t cachedEnd = cacheStart_ + static_cast<std::int64_t>(cache_.size()) / nMels_;
    const std::int64_t drop = std::min(base, cachedEnd) - cacheStart_;
    if (drop > 0) cache_.erase(cache_.begin(), cache_.begin() + drop * nMels_);
    cacheStart_ = cache_.empty() ? base : cacheStart_ + drop;
    // A frame is the stream's own when its 400 samples (and the one before them, for the
    // pre-emphasis) are audio of this window: from frame 2 on (or 0 at the stream's start), up to
    // the last frame that ends within the valid audio.
    const std::int64_t firstOwn = base == 0 ? 0 : 2;
    const std::int64_t ownEnd =
        validCount >= 200 ? std::min(validFrames, (validCount - 200) / hopLength_ + 1) : std::int64_t(0);
    std::int64_t f = 0;
    while (f < validFrames) {
      const std::int64_t kept = cacheStart_ + static_cast<std::int64_t>(cache_.size()) / nMels_;
      if (f >= firstOwn && f < ownEnd && base + f >= cacheStart_ && base + f < kept) {
        std::copy_n(cache_.begin() + (base + f - cacheStart_) * nMels_, nMels_, raw_.begin() + f * nMels_);
        ++f;
        continue;
      }
      std::int64_t end = f + 1;
      while (end < validFrames && !(end >= firstOwn && end < ownEnd && base + end >= cacheStart_ && base + end < kept)) {
        ++end;
      }
      computeFrames(window, f, end, raw_.data() + f * nMels_);
      for (std::int64_t g = std::max(f, firstOwn); g < std::min(end, ownEnd); ++g) {
        if (base + g != cacheStart_ + static_cast<std::int64_t>(cache_.size()) / nMels_) continue;
        cache_.insert(cache_.end(), raw_.begin() + g * nMels_, raw_.begin() + (g + 1) * nMels_);
      }
      f = end;
    }
  }
  normalizePerFeature(raw_, nMels_, validFrames, validFrames);
  // Bin-major, in blocks of frames so the frame-major rows read stay in cache; padding frames zero.
  auto mel = MLMultiArray::make({1, nMels_, totalFrames_}, MLMultiArrayDataType::float32,
                                {nMels_ * totalFrames_, totalFrames_, 1}, false);
  float* out = mel->data<float>();
  constexpr std::int64_t block = 32;
  for (std::int64_t first = 0; first < validFrames; first += block) {
    const std::int64_t last = std::min(validFrames, first + block);
    for (std::int64_t m = 0; m < nMels_; ++m) {
      float* row = out + m * totalFrames_;
      for (std::int64_t t = first; t < last; ++t) row[t] = raw_[static_cast<std::size_t>(t * nMels_ + m)];
    }
  }
  for (std::int64_t m = 0; m < nMels_; ++m) {
    std::fill(out + m * totalFrames_ + validFrames, out + (m + 1) * totalFrames_, 0.0F);
  }
  auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  length->data<std::int32_t>()[0] = static_cast<std::int32_t>(validFrames);
  return {std::move(mel), std::move(length)};
}

void UnifiedMelExtractor::resetStream() {
  cache_.clear();
  cacheStart_ = 0;
}

void UnifiedMelExtractor::computeFrames(std::span<const float> window, std::int64_t a, std::int64_t b, float* out) {
  if (b <= a) return;
  // Centre-padded frames of a stretch that starts two frames early (frame j reads samples
  // 160j − 200 ... 160j + 200 of the stretch, so from the third frame on the stretch's own start
  // padding is out of reach) and ends where frame b − 1 ends or the window does.
  const std::int64_t c = std::max<std::int64_t>(0, a - 2);
  const std::int64_t begin = c * hopLength_;
  const std::int64_t end = std::min<std::int64_t>(windowSamples_, (b - 1) * hopLength_ + 200);
  const float last = begin > 0 ? window[static_cast<std::size_t>(begin - 1)] : 0.0F;
  const auto flat = mel_->computeFlatTransposed(window.subspan(static_cast<std::size_t>(begin),
                                                               static_cast<std::size_t>(end - begin)),
                                                last, AudioMelSpectrogram::PaddingMode::center, b - c);
  std::copy(flat.mel.begin() + (a - c) * nMels_, flat.mel.begin() + (b - c) * nMels_, out);
}

void UnifiedMelExtractor::normalizePerFeature(std::span<float> values, std::int64_t nMels, std::int64_t frames,
                                              std::int64_t validFrames) {
  if (validFrames < 1) {
    std::fill(values.begin(), values.end(), 0.0F);
    return;
  }
  // Every bin keeps its own sums, added frame after frame (the bins side by side in SIMD lanes).
  const auto bins = static_cast<std::size_t>(nMels);
  std::vector<float> mean(bins, 0.0F);
  std::vector<float> squares(bins, 0.0F);
  for (std::int64_t f = 0; f < validFrames; ++f) {
    const float* row = values.data() + f * nMels;
    for (std::size_t m = 0; m < bins; ++m) mean[m] += row[m];
  }
  const float count = static_cast<float>(validFrames);
  for (auto& sum : mean) sum /= count;
  for (std::int64_t f = 0; f < validFrames; ++f) {
    const float* row = values.data() + f * nMels;
    for (std::size_t m = 0; m < bins; ++m) {
      const float d = row[m] - mean[m];
      squares[m] += d * d;
    }
  }
  const float divisor = validFrames > 1 ? static_cast<float>(validFrames - 1) : 1.0F;
  for (auto& deviation : squares) deviation = std::sqrt(deviation / divisor) + 0.00001F;
  for (std::int64_t f = 0; f < validFrames; ++f) {
    float* row = values.data() + f * nMels;
    for (std::size_t m = 0; m < bins; ++m) row[m] = (row[m] - mean[m]) / squares[m];
  }
  std::fill(values.begin() + validFrames * nMels, values.begin() + frames * nMels, 0.0F);
}

}  // namespace vocastrand::asr::streaming
