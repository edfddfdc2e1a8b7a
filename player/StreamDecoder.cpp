#include "player/StreamDecoder.hpp"

namespace corvane::player {

// Built with AVX2 as well (eight samples to an instruction in the conversion; each sample is exact
// either way), chosen when the program loads.
__attribute__((target_clones("avx2", "default"))) std::shared_ptr<platform::audio::AudioPCMBuffer>
StreamDecoder::append(std::string_view bytes) {
  // Bytes carried from an earlier read go first; without any, the read is decoded where it lies.
  const bool carried = !carry_.empty();
  if (carried) {
    carry_.append(bytes);
    bytes = carry_;
  }
  const std::size_t n = bytes.size();
  const std::size_t frames = n / 2;
  auto buffer = frames > 0 ? platform::audio::makeBuffer(format_, frames) : nullptr;
  if (!buffer) {
    // Every byte waits for the next read.
    if (!carried) carry_.assign(bytes);
    return nullptr;
  }
  buffer->setFrameLength(static_cast<std::uint32_t>(frames));
  float* samples = channelData(*buffer, 0);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < frames; ++i) {
    const auto value = static_cast<std::int16_t>(std::uint16_t(data[2 * i]) | (std::uint16_t(data[2 * i + 1]) << 8));
    samples[i] = static_cast<float>(value) / 32768.0f;
  }
  const char odd = bytes.back();
  carry_.clear();
  if (n % 2 == 1) carry_.push_back(odd);
  return buffer;
}

}  // namespace corvane::player
