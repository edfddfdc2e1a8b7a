#include "player/StreamDecoder.hpp"

namespace corvane::player {

std::shared_ptr<platform::audio::AudioPCMBuffer> StreamDecoder::append(std::string_view bytes) {
  carry_.append(bytes);
  const std::size_t n = carry_.size();
  if (n < 2) return nullptr;
  const std::size_t frames = n / 2;
  auto buffer = platform::audio::makeBuffer(format_, frames);
  if (!buffer) return nullptr;
  buffer->setFrameLength(static_cast<std::uint32_t>(frames));
  float* samples = channelData(*buffer, 0);
  const auto* data = reinterpret_cast<const unsigned char*>(carry_.data());
  for (std::size_t i = 0; i < frames; ++i) {
    const auto value = static_cast<std::int16_t>(std::uint16_t(data[2 * i]) | (std::uint16_t(data[2 * i + 1]) << 8));
    samples[i] = static_cast<float>(value) / 32768.0f;
  }
  if (n % 2 == 1) {
    carry_.erase(0, n - 1);
  } else {
    carry_.clear();
  }
  return buffer;
}

}  // namespace corvane::player
