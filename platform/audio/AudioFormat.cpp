/*
 * Converts float samples to 16-bit ones and stores, reads and copies PCM frames. The conversion
 * runs whole groups of samples through vector code chosen once for the processor, then finishes
 * one sample at a time with the same arithmetic, so the result does not depend on the path taken.
 * AudioPCMBuffer fixes its storage layout in the constructor from the format's interleaved flag,
 * and the accessors, sampleAsFloat and monoMix rely on that layout. SampleBuffer::copyPCMData
 * fills such a buffer from a raw capture block, provided both sides have an equal format.
 */
#include "platform/audio/AudioFormat.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <sstream>
#include <stdexcept>

namespace platform::audio {

namespace {

// The NaN test comes first because a clamp would let NaN through, and converting it to an integer
// is undefined. Scaling by 32767 keeps both ends in range: -1 becomes -32767.5 after the half is
// added and truncates to -32767, so -32768 is never produced. 0.5 scales to 16383.5 and gives
// 16384.
std::int16_t toInt16(float x) noexcept {
  const float scaled = (std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, 1.0f)) * 32767.0f;
  return static_cast<std::int16_t>(scaled + (scaled < 0.0f ? -0.5f : 0.5f));
}

// The helpers below take and give lanes by value; the eight-lane ones are only ever inlined into
// the AVX2 function, so the warning that passing them would change the calling convention does
// not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// A packed run, as many at a time as the lanes hold (whole groups only; returns how many were
// done): a sample that is no number is made +0 by a mask, the clip is two selects, and the half
// added before truncation takes the sign of the scaled sample (-0 gives -0.5, which truncates to
// the same 0). Every lane does the same operations whatever the lanes' width.
template <class Lanes, class IntLanes, class ShortLanes>
[[gnu::always_inline]] inline std::size_t packedToInt16(const float* samples, std::size_t count, std::int16_t* out) {
  constexpr std::size_t laneCount = sizeof(Lanes) / sizeof(float);
  const Lanes one = Lanes{} + 1.0f, minusOne = -one;
  const IntLanes half = IntLanes{} + 0x3f000000;  // 0.5f
  const IntLanes sign = IntLanes{} + INT32_MIN;
  std::size_t i = 0;
  // The tail shorter than one group is left to the caller: 10 samples in eight lanes return 8, and
  // the last two go through the scalar function.
  for (; i + laneCount <= count; i += laneCount) {
    Lanes x;
    std::memcpy(&x, samples + i, sizeof x);
    IntLanes bits;
    std::memcpy(&bits, &x, sizeof bits);
    // A vector comparison gives all one bits where it holds and zero where it does not, and NaN is
    // unequal to itself. This has to precede the clip: there NaN > -1 is false, which would select
    // -1 and turn silence into a full-scale sample.
    bits &= (x == x);
    std::memcpy(&x, &bits, sizeof x);
    x = x > minusOne ? x : minusOne;
    x = x < one ? x : one;
    x *= 32767.0f;
    std::memcpy(&bits, &x, sizeof bits);
    // Keeps only the sign bit of the scaled sample and joins it to the bits of 0.5, giving +0.5 or
    // -0.5 without a branch: -16383.5 gets -0.5 and ends as -16384.
    bits = (bits & sign) | half;
    Lanes offset;
    std::memcpy(&offset, &bits, sizeof offset);
    // The first conversion truncates towards zero, as the scalar cast does. After the clip the
    // values lie within ±32767, so narrowing to 16 bits loses nothing.
    const ShortLanes narrow = __builtin_convertvector(__builtin_convertvector(x + offset, IntLanes), ShortLanes);
    std::memcpy(out + i, &narrow, sizeof narrow);
  }
  return i;
}

std::size_t packedInFourLanes(const float* samples, std::size_t count, std::int16_t* out) {
  using Lanes = float __attribute__((vector_size(16)));
  using IntLanes = std::int32_t __attribute__((vector_size(16)));
  using ShortLanes = std::int16_t __attribute__((vector_size(8)));
  return packedToInt16<Lanes, IntLanes, ShortLanes>(samples, count, out);
}

#if defined(__x86_64__)
// Eight lanes where the processor has AVX2: half the instructions for the same samples.
[[gnu::target("avx2")]] std::size_t packedInEightLanes(const float* samples, std::size_t count, std::int16_t* out) {
  using Lanes = float __attribute__((vector_size(32)));
  using IntLanes = std::int32_t __attribute__((vector_size(32)));
  using ShortLanes = std::int16_t __attribute__((vector_size(16)));
  return packedToInt16<Lanes, IntLanes, ShortLanes>(samples, count, out);
}
#endif

#pragma GCC diagnostic pop

using PackedFunction = std::size_t (*)(const float*, std::size_t, std::int16_t*);
// The eight-lane function contains AVX2 instructions whatever the rest of the program is built
// for, so its address may be handed out only after the processor reports support.
PackedFunction widestPacked() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) return packedInEightLanes;
#endif
  return packedInFourLanes;
}

}  // namespace

// The processor is asked once, on the first call. The vector code writes adjacent outputs, so any
// stride but 1 takes the scalar loop from the start: with stride 2, samples 0, 1, 2 land in
// out[0], out[2], out[4]. The caller provides room up to index (size - 1) * stride.
void toInt16(std::span<const float> samples, std::int16_t* out, std::size_t stride) noexcept {
  static const PackedFunction packed = widestPacked();
  const std::size_t done = stride == 1 ? packed(samples.data(), samples.size(), out) : 0;
  for (std::size_t i = done; i < samples.size(); ++i) out[i * stride] = toInt16(samples[i]);
}

std::optional<AudioFormat> AudioFormat::make(SampleFormat commonFormat, double sampleRate, std::uint32_t channelCount,
                                             bool interleaved) {
  // The finiteness test is needed for NaN too, since NaN <= 0 is false.
  if (!std::isfinite(sampleRate) || sampleRate <= 0.0 || channelCount == 0) return std::nullopt;
  return AudioFormat{commonFormat, sampleRate, channelCount, interleaved};
}

std::optional<AudioFormat> AudioFormat::monoFloat(double sampleRate) {
  return make(SampleFormat::float32, sampleRate, 1, false);
}

std::size_t AudioFormat::bytesPerSample() const noexcept {
  switch (commonFormat) {
    case SampleFormat::float32: return 4;
    case SampleFormat::float64: return 8;
    case SampleFormat::int16: return 2;
    case SampleFormat::int32: return 4;
  }
  return 4;
}

std::string AudioFormat::description() const {
  // Indexed by the enumerator's value, so the order must follow SampleFormat.
  static const char* names[] = {"Float32", "Float64", "Int16", "Int32"};
  std::ostringstream text;
  text << channelCount << " ch, " << sampleRate << " Hz, " << names[static_cast<int>(commonFormat)] << ", "
       << (interleaved ? "interleaved" : "deinterleaved");
  return text.str();
}

// Does not check the format; make() does that first. Stereo Float32 with 480 frames gets two
// arrays of 1920 bytes when non-interleaved, or one of 3840 when interleaved.
AudioPCMBuffer::AudioPCMBuffer(const AudioFormat& format, std::uint32_t frameCapacity)
    : format_(format), frameCapacity_(frameCapacity) {
  const std::size_t arrays = format.interleaved ? 1 : format.channelCount;
  const std::size_t samplesPerArray =
      static_cast<std::size_t>(frameCapacity) * (format.interleaved ? format.channelCount : 1);
  // Each array zero-filled in place (assigning copies of one zeroed array would write each twice).
  buffers_.resize(arrays);
  for (auto& array : buffers_) array.resize(samplesPerArray * format.bytesPerSample());
}

std::optional<AudioPCMBuffer> AudioPCMBuffer::make(const AudioFormat& format, std::uint32_t frameCapacity) {
  // AudioFormat is a plain aggregate whose fields can be set without its own make(), so the shape
  // is checked again here.
  if (!AudioFormat::make(format.commonFormat, format.sampleRate, format.channelCount, format.interleaved)) {
    return std::nullopt;
  }
  try {
    return AudioPCMBuffer(format, frameCapacity);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// Only moves the count of valid frames; the samples are neither cleared nor resized. The limit
// keeps monoMix, which trusts this count, inside the arrays.
void AudioPCMBuffer::setFrameLength(std::uint32_t frames) {
  if (frames > frameCapacity_) throw std::out_of_range("frame length above the buffer's capacity");
  frameLength_ = frames;
}

std::span<std::byte> AudioPCMBuffer::bufferBytes(std::size_t index) { return buffers_.at(index); }

std::span<const std::byte> AudioPCMBuffer::bufferBytes(std::size_t index) const { return buffers_.at(index); }

// Nothing is converted: another sample format gives an empty vector, so check before indexing. An
// interleaved buffer yields a single pointer with the channels alternating behind it.
std::vector<float*> AudioPCMBuffer::floatChannelData() {
  std::vector<float*> channels;
  if (format_.commonFormat != SampleFormat::float32) return channels;
  for (auto& buffer : buffers_) channels.push_back(reinterpret_cast<float*>(buffer.data()));
  return channels;
}

std::vector<const float*> AudioPCMBuffer::floatChannelData() const {
  std::vector<const float*> channels;
  if (format_.commonFormat != SampleFormat::float32) return channels;
  for (const auto& buffer : buffers_) channels.push_back(reinterpret_cast<const float*>(buffer.data()));
  return channels;
}

std::vector<std::int16_t*> AudioPCMBuffer::int16ChannelData() {
  std::vector<std::int16_t*> channels;
  if (format_.commonFormat != SampleFormat::int16) return channels;
  for (auto& buffer : buffers_) channels.push_back(reinterpret_cast<std::int16_t*>(buffer.data()));
  return channels;
}

// Indexes without checks: channel must be below channelCount and frame below the capacity. In
// interleaved stereo Int16, frame 3 of channel 1 is sample 3 * 2 + 1 = 7, at byte 14.
float AudioPCMBuffer::sampleAsFloat(std::uint32_t channel, std::uint32_t frame) const noexcept {
  const std::size_t array = format_.interleaved ? 0 : channel;
  const std::size_t index =
      format_.interleaved ? static_cast<std::size_t>(frame) * format_.channelCount + channel : frame;
  const std::byte* at = buffers_[array].data() + index * format_.bytesPerSample();
  switch (format_.commonFormat) {
    case SampleFormat::float32: {
      float v;
      std::memcpy(&v, at, 4);
      return v;
    }
    case SampleFormat::float64: {
      double v;
      std::memcpy(&v, at, 8);
      return static_cast<float>(v);
    }
    case SampleFormat::int16: {
      std::int16_t v;
      std::memcpy(&v, at, 2);
      // Divides by 32768 so that -32768 maps to exactly -1. toInt16 multiplies by 32767, so a
      // round trip is not exact for loud samples.
      return static_cast<float>(v) * (1.0f / 32768.0f);
    }
    case SampleFormat::int32: {
      std::int32_t v;
      std::memcpy(&v, at, 4);
      // A double holds any 32-bit integer exactly, which leaves the cast to float as the only
      // rounding; 2147483647 rounds up to 1.0.
      return static_cast<float>(static_cast<double>(v) / 2147483648.0);
    }
  }
  return 0.0f;
}

std::vector<float> AudioPCMBuffer::monoMix() const {
  std::vector<float> mono(frameLength_);
  const std::uint32_t channels = format_.channelCount;
  // With one channel, interleaved and non-interleaved layouts are the same, so the floats can be
  // copied whole. Other cases go sample by sample: 0.5 and -0.25 average to 0.125.
  if (channels == 1 && format_.commonFormat == SampleFormat::float32) {
    std::memcpy(mono.data(), buffers_[0].data(), mono.size() * sizeof(float));
    return mono;
  }
  const float scale = 1.0f / static_cast<float>(channels);
  for (std::uint32_t frame = 0; frame < frameLength_; ++frame) {
    float sum = 0.0f;
    for (std::uint32_t channel = 0; channel < channels; ++channel) sum += sampleAsFloat(channel, frame);
    mono[frame] = sum * scale;
  }
  return mono;
}

// The formats must match in rate and interleaving as well as sample type, because bytes are copied
// unconverted. The destination's frame length is left alone; the caller sets it after a successful
// copy.
std::int32_t SampleBuffer::copyPCMData(std::int64_t offset, std::int64_t count, AudioPCMBuffer& destination) const {
  if (!formatDescription || destination.format() != *formatDescription || offset < 0 || count < 0) {
    return errorRequiredParameterMissing;
  }
  if (offset + count > sampleCount || count > destination.frameCapacity()) return errorArrayTooSmall;
  const auto& format = *formatDescription;
  const std::size_t arrays = format.interleaved ? 1 : format.channelCount;
  const std::size_t frameBytes = format.bytesPerSample() * (format.interleaved ? format.channelCount : 1);
  // Channel blocks are spaced by the whole sampleCount, not by the count copied. For
  // non-interleaved stereo Float32 with 1000 frames, channel 1 starts at byte 4000, and offset 100
  // reads from byte 4400.
  const std::size_t arrayBytes = static_cast<std::size_t>(sampleCount) * frameBytes;
  // sampleCount is only a claim about data, so the real size is checked before the first copy.
  if (data.size() < arrays * arrayBytes) return errorArrayTooSmall;
  for (std::size_t array = 0; array < arrays; ++array) {
    std::memcpy(destination.bufferBytes(array).data(),
                data.data() + array * arrayBytes + static_cast<std::size_t>(offset) * frameBytes,
                static_cast<std::size_t>(count) * frameBytes);
  }
  return 0;
}

}  // namespace platform::audio
