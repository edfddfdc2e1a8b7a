// Fuzzes the player's reader of its raw input (standard input, or a raw PCM file): the stream
// decoder fed the input in reads of lengths that the first two bytes choose (1 to 256 bytes, each
// read one longer than the last, wrapping). Checked: a read that completes a frame gives exactly
// one buffer of every frame that is complete, and no other read gives one; at most one byte is
// carried; the samples, read after read, are the input's 16-bit little-endian values / 32768 in
// order, each in [-1, 1).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/audio/AudioGraph.hpp"
#include "player/StreamDecoder.hpp"

using corvane::player::StreamDecoder;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t piece = std::size_t(data[0]) + 1;
  const std::size_t step = data[1];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());

  StreamDecoder decoder(platform::audio::standardFormat(24000, 1));
  std::size_t frames = 0;  // frames given so far
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = std::min(piece, bytes.size() - at);
    const std::size_t waiting = decoder.carried() + length;
    const auto buffer = decoder.append(bytes.substr(at, length));
    at += length;
    if ((buffer != nullptr) != (waiting >= 2)) __builtin_trap();
    if (decoder.carried() != at % 2) __builtin_trap();
    if (buffer) {
      if (buffer->frameLength() != waiting / 2) __builtin_trap();
      const float* samples = channelData(*buffer, 0);
      for (std::size_t i = 0; i < buffer->frameLength(); ++i, ++frames) {
        const auto value = static_cast<std::int16_t>(raw[2 * frames] | raw[2 * frames + 1] << 8);
        if (samples[i] != static_cast<float>(value) / 32768.0f || samples[i] < -1.0f || samples[i] >= 1.0f) {
          __builtin_trap();
        }
      }
    }
    piece = (piece + step) % 256 + 1;
  }
  if (frames != bytes.size() / 2) __builtin_trap();
  return 0;
}
