#pragma once
// Audio formats and PCM buffers of the playback graph: deinterleaved 32-bit float samples, one
// contiguous plane per channel, with a fixed capacity and a settable frame length.

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::audio {

// The standard processing format: deinterleaved 32-bit float at a sample rate, with a channel
// count. Every connection and buffer of a graph uses one of these.
struct AudioFormat {
  double sampleRate = 0;
  std::uint32_t channelCount = 0;

  static AudioFormat standard(double sampleRate, std::uint32_t channelCount) {
    return AudioFormat{sampleRate, channelCount};
  }
  bool valid() const noexcept { return sampleRate > 0 && channelCount > 0; }
  friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

class PCMBuffer {
 public:
  // Frame counts are 32-bit, as in the audio engine's buffers.
  static constexpr std::uint64_t maximumFrameCapacity = 0xFFFFFFFFull;

  // A zero-filled buffer with frame length 0; nullptr when the format is invalid, the capacity
  // exceeds maximumFrameCapacity or memory for it cannot be had.
  static std::unique_ptr<PCMBuffer> make(const AudioFormat& format, std::uint64_t frameCapacity);

  const AudioFormat& format() const noexcept { return format_; }
  std::uint32_t frameCapacity() const noexcept { return capacity_; }
  std::uint32_t frameLength() const noexcept { return length_; }
  // Throws std::out_of_range beyond the capacity.
  void setFrameLength(std::uint32_t frames);

  float* channelData(std::uint32_t channel) noexcept { return samples_.data() + std::size_t(channel) * capacity_; }
  const float* channelData(std::uint32_t channel) const noexcept {
    return samples_.data() + std::size_t(channel) * capacity_;
  }

 private:
  PCMBuffer(const AudioFormat& format, std::uint32_t capacity);

  AudioFormat format_;
  std::uint32_t capacity_;
  std::uint32_t length_ = 0;
  std::vector<float> samples_;
};

}  // namespace platform::audio
