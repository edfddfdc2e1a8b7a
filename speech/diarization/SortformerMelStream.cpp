/*
 * Turns arriving samples into mel frames without recomputing earlier ones. append() and flush()
 * each work out the last frame index the samples allow, subtract what framesEmitted_ already
 * covers and let emit() compute the rest. emit() then drops one hop of audio per frame, so audio_
 * starts where the next frame begins.
 */
#include "speech/diarization/SortformerMelStream.hpp"

#include <algorithm>

#include "speech/diarization/SortformerFeatureLoader.hpp"

namespace vocastrand::diarization {

SortformerMelStream::SortformerMelStream(std::int64_t window, std::int64_t hop)
    : window_(window), hop_(hop), mel_(sortformerMelSpectrogram()) {
  reset();
}

void SortformerMelStream::reset() {
  audio_.assign(static_cast<std::size_t>(mel_->nFFT() / 2), 0.0F);
  lastSample_ = 0;
  framesEmitted_ = 0;
  realSamples_ = 0;
  exhausted_ = false;
}

void SortformerMelStream::append(std::span<const float> samples, std::vector<float>& features) {
  if (exhausted_) return;
  audio_.insert(audio_.end(), samples.begin(), samples.end());
  realSamples_ += static_cast<std::int64_t>(samples.size());
  // The division below truncates towards zero, so without this test 199 samples with a window of
  // 400 would give last = 0 and emit frame 0 too early.
  if (realSamples_ < window_ / 2) return;
  const std::int64_t last = (realSamples_ - window_ / 2) / hop_;
  const std::int64_t count = last - framesEmitted_ + 1;
  if (count > 0) emit(count, features);
}

void SortformerMelStream::flush(std::vector<float>& features) {
  if (exhausted_) return;
  exhausted_ = true;
  if (realSamples_ <= 0) return;
  // With 1000 samples, window 400, hop 160 and FFT 512, append() got to frame 5; this gives 1112 /
  // 160 = 6, so one frame remains.
  const std::int64_t last = (realSamples_ + mel_->nFFT() - window_) / hop_;
  const std::int64_t count = last - framesEmitted_ + 1;
  if (count <= 0) return;
  const float preemph = mel_->preemph();
  float value = audio_.empty() ? 0.0F : audio_.back();
  for (std::int64_t i = 0; i < mel_->nFFT() / 2; ++i) {
    value *= preemph;
    audio_.push_back(value);
  }
  emit(count, features);
}

void SortformerMelStream::emit(std::int64_t count, std::vector<float>& features) {
  const auto computed =
      mel_->computeFlatTransposed(audio_, lastSample_, AudioMelSpectrogram::PaddingMode::prePadded, count);
  const auto values = std::min(static_cast<std::size_t>(count * mel_->nMels()), computed.mel.size());
  features.insert(features.end(), computed.mel.begin(), computed.mel.begin() + static_cast<std::ptrdiff_t>(values));
  const auto consumed = std::min(static_cast<std::size_t>(count * hop_), audio_.size());
  // Saved before the erase, because pre-emphasis of the first retained sample needs its
  // predecessor.
  if (consumed > 0) lastSample_ = audio_[consumed - 1];
  audio_.erase(audio_.begin(), audio_.begin() + static_cast<std::ptrdiff_t>(consumed));
  framesEmitted_ += count;
}

}  // namespace vocastrand::diarization
