/*
 * Allocates zeroed sample planes through a factory that reports a bad format, an oversized
 * capacity or a failed allocation as nullptr, and keeps the frame length within the capacity.
 */
#include "platform/audio/PCMBuffer.hpp"

#include <new>
#include <stdexcept>
#include <string>

namespace platform::audio {

// Widened before multiplying: in 32 bits, 0x80000000 frames of 2 channels would wrap to 0 samples.
PCMBuffer::PCMBuffer(const AudioFormat& format, std::uint32_t capacity)
    : format_(format), capacity_(capacity), samples_(std::size_t(capacity) * format.channelCount, 0.0f) {}

std::unique_ptr<PCMBuffer> PCMBuffer::make(const AudioFormat& format, std::uint64_t frameCapacity) {
  if (!format.valid() || frameCapacity > maximumFrameCapacity) return nullptr;
  try {
    return std::unique_ptr<PCMBuffer>(new PCMBuffer(format, static_cast<std::uint32_t>(frameCapacity)));
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const std::length_error&) {
    return nullptr;
  }
}

void PCMBuffer::setFrameLength(std::uint32_t frames) {
  if (frames > capacity_) {
    throw std::out_of_range("frame length " + std::to_string(frames) + " exceeds the buffer's capacity of " +
                            std::to_string(capacity_));
  }
  length_ = frames;
}

}  // namespace platform::audio
