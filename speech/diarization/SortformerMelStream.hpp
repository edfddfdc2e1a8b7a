#pragma once
// The streaming Sortformer diarizer's incremental mel front end. Samples arrive in pieces; each
// mel frame is computed once, as soon as its window is complete, and the frames equal those of
// the whole signal computed at once with centre padding: at the start (the stream begins with
// half an FFT of zeros), in the middle, and after flush() at the end (padding that pre-emphasis
// turns into zeros). A stream of N samples yields (N + 512 − 400) / 160 + 1 frames in all.
//
// Not thread-safe: one owner (the diarizer, under its lock).
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "speech/foundation/AudioMelSpectrogram.hpp"

namespace vocastrand::diarization {

class SortformerMelStream {
 public:
  // `window` and `hop` count the frames (the configuration's melWindow and melStride); the front end
  // itself is the diarizers' fixed one.
  SortformerMelStream(std::int64_t window, std::int64_t hop);

  void reset();
  // Appends 16-kHz samples and writes the frames that became complete to `features` (frame-major,
  // 128 values per frame). Does nothing after flush().
  void append(std::span<const float> samples, std::vector<float>& features);
  // Pads the end of the signal and writes the remaining frames; afterwards the stream takes no
  // more samples until reset().
  void flush(std::vector<float>& features);

  bool isExhausted() const noexcept { return exhausted_; }
  std::int64_t realSamplesReceived() const noexcept { return realSamples_; }
  std::int64_t framesEmitted() const noexcept { return framesEmitted_; }
  std::int64_t bands() const noexcept { return mel_->nMels(); }

 private:
  void emit(std::int64_t count, std::vector<float>& features);

  std::int64_t window_;
  std::int64_t hop_;
  std::shared_ptr<AudioMelSpectrogram> mel_;  // shared by copies: its scratch is per call
  std::vector<float> audio_;
  float lastSample_ = 0;
  std::int64_t framesEmitted_ = 0;
  std::int64_t realSamples_ = 0;
  bool exhausted_ = false;
};

}  // namespace vocastrand::diarization
