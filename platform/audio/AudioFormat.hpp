#pragma once
// PCM formats and buffers: what an audio format says about its samples, a buffer of frames in
// such a format, and a capture sample buffer (raw PCM bytes with an optional format description).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::audio {

enum class SampleFormat { float32, float64, int16, int32 };

// Float samples as signed 16-bit ones, every `stride`-th of `out` (interleaving channels): clipped
// at full scale, scaled by 32767 and rounded half away from zero; a sample that is no number is
// silence.
void toInt16(std::span<const float> samples, std::int16_t* out, std::size_t stride = 1) noexcept;

struct AudioFormat {
  SampleFormat commonFormat = SampleFormat::float32;
  double sampleRate = 0.0;
  std::uint32_t channelCount = 0;
  bool interleaved = false;

  // Nothing for a rate that is not finite and positive, or no channels.
  static std::optional<AudioFormat> make(SampleFormat commonFormat, double sampleRate, std::uint32_t channelCount,
                                         bool interleaved);
  // 32-bit float, the given rate, one channel, non-interleaved.
  static std::optional<AudioFormat> monoFloat(double sampleRate);

  std::size_t bytesPerSample() const noexcept;
  // For example "2 ch, 44100 Hz, Float32, interleaved".
  std::string description() const;
  bool operator==(const AudioFormat&) const = default;
};

// A buffer of up to frameCapacity frames in one format. Non-interleaved formats keep one array
// per channel; interleaved formats one array of frames x channels samples.
class AudioPCMBuffer {
 public:
  // Nothing when the format has no valid shape or the storage cannot be had.
  static std::optional<AudioPCMBuffer> make(const AudioFormat& format, std::uint32_t frameCapacity);

  const AudioFormat& format() const noexcept { return format_; }
  std::uint32_t frameCapacity() const noexcept { return frameCapacity_; }
  std::uint32_t frameLength() const noexcept { return frameLength_; }
  // Throws std::out_of_range above the capacity.
  void setFrameLength(std::uint32_t frames);

  // Number of separate sample arrays: channelCount when non-interleaved, 1 when interleaved.
  std::size_t bufferCount() const noexcept { return buffers_.size(); }
  // The raw bytes of one array (capacity-sized).
  std::span<std::byte> bufferBytes(std::size_t index);
  std::span<const std::byte> bufferBytes(std::size_t index) const;
  // The float arrays (one per bufferCount()) when the format is 32-bit float, else empty.
  std::vector<float*> floatChannelData();
  std::vector<const float*> floatChannelData() const;
  std::vector<std::int16_t*> int16ChannelData();

  // Sample `frame` of `channel` as a float in [-1, 1] (integers scaled by 2^-15 or 2^-31).
  float sampleAsFloat(std::uint32_t channel, std::uint32_t frame) const noexcept;
  // The mean of the channels, frame by frame: each frame's samples summed in channel order in
  // 32-bit float, then multiplied by 1 / channelCount.
  std::vector<float> monoMix() const;

 private:
  AudioPCMBuffer(const AudioFormat& format, std::uint32_t frameCapacity);
  AudioFormat format_;
  std::uint32_t frameCapacity_ = 0;
  std::uint32_t frameLength_ = 0;
  std::vector<std::vector<std::byte>> buffers_;
};

// A capture sample buffer: PCM bytes as a capture pipeline delivers them (interleaved formats as
// one block; non-interleaved as one block per channel, back to back) with the format they are
// in, when the pipeline supplied one.
struct SampleBuffer {
  std::optional<AudioFormat> formatDescription;
  std::int64_t sampleCount = 0;  // frames
  std::vector<std::byte> data;

  // The status a copy reports when the data holds fewer frames than asked for.
  static constexpr std::int32_t errorArrayTooSmall = -12737;
  static constexpr std::int32_t errorRequiredParameterMissing = -12731;
  // Copies `count` frames from frame `offset` into `destination` (of the same format), returning
  // 0 or an error status; nothing is copied on error.
  std::int32_t copyPCMData(std::int64_t offset, std::int64_t count, AudioPCMBuffer& destination) const;
};

}  // namespace platform::audio
