#pragma once
// Turns raw signed 16-bit little-endian PCM, arriving in reads of any length, into float buffers:
// each read that completes at least one frame becomes exactly one buffer; an odd byte waits for
// its partner in the next read.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/audio/AudioGraph.hpp"

namespace corvane::player {

class StreamDecoder {
 public:
  explicit StreamDecoder(platform::audio::AudioFormat format) : format_(format) {}

  // Appends one read. Returns the buffer of every complete frame (sample = value / 32768, in
  // channel 0), or nullptr when fewer than two bytes wait or the buffer cannot be made (then
  // every byte stays carried and is tried again with the next read).
  std::shared_ptr<platform::audio::AudioPCMBuffer> append(std::string_view bytes);
  std::size_t carried() const noexcept { return carry_.size(); }

 private:
  platform::audio::AudioFormat format_;
  std::string carry_;
};

}  // namespace corvane::player
