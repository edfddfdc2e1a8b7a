/*
 * Copies queued buffers back to back into render blocks and completes each one only when its end
 * has been heard. An entry moves from queue_ to rendered_ when its last frame is copied, and
 * leaves when heard() reaches its end time. Player time is the distance of an output frame from
 * playStart_, so rendering and hearing share one scale. One mutex guards this state, and
 * completions run after it is released.
 */
#include "platform/audio/PlayerNode.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace platform::audio {

void PlayerNode::scheduleBuffer(std::shared_ptr<const AudioPCMBuffer> buffer, Completion completion) {
  if (!buffer) throw std::invalid_argument("scheduleBuffer: null buffer");
  if (!isStandardFormat(buffer->format())) throw std::invalid_argument("scheduleBuffer: the player plays deinterleaved float");
  std::lock_guard lock(mutex_);
  // render() copies format_.channelCount planes from each buffer, so one with fewer channels would
  // be read past its end.
  if (isStandardFormat(format_) && buffer->format().channelCount != format_.channelCount) {
    throw std::invalid_argument("scheduleBuffer: the buffer's channel count differs from the player's");
  }
  queue_.push_back(Entry{std::move(buffer), std::move(completion)});
}

void PlayerNode::play() {
  std::lock_guard lock(mutex_);
  if (!playStart_) playStart_ = pulled_;
}

bool PlayerNode::isPlaying() const {
  std::lock_guard lock(mutex_);
  return playStart_.has_value();
}

std::int64_t PlayerNode::playerTimeOf(std::int64_t renderedFrame) const {
  if (!playStart_) return 0;
  return std::max<std::int64_t>(0, renderedFrame - *playStart_);
}

std::int64_t PlayerNode::renderPlayhead() const {
  std::lock_guard lock(mutex_);
  return playerTimeOf(pulled_);
}

std::int64_t PlayerNode::heardPlayhead() const {
  std::lock_guard lock(mutex_);
  return heard_;
}

std::optional<std::int64_t> PlayerNode::outputFrameOf(std::int64_t playerTime) const {
  std::lock_guard lock(mutex_);
  if (!playStart_) return std::nullopt;
  return *playStart_ + playerTime;
}

void PlayerNode::render(std::uint32_t frames, float* const* channels) {
  const std::uint32_t channelCount = format_.channelCount;
  std::uint32_t written = 0;
  bool added = false;  // a completion now waits to be heard where none waited
  {
    std::lock_guard lock(mutex_);
    if (playStart_) {
      while (written < frames && !queue_.empty()) {
        Entry& entry = queue_.front();
        const AudioPCMBuffer& buffer = *entry.buffer;
        const std::uint32_t length = buffer.frameLength();
        const std::uint32_t take = std::min(frames - written, length - entry.offset);
        for (std::uint32_t c = 0; c < channelCount; ++c) {
          std::memcpy(channels[c] + written, channelData(buffer, c) + entry.offset, sizeof(float) * take);
        }
        entry.offset += take;
        written += take;
        // A zero-length buffer meets this at once with take 0, so its completion still waits its
        // turn.
        if (entry.offset == length) {
          // pulled_ does not include this block yet, hence the added written: with pulled_ 1000,
          // playStart_ 400 and written 100, the entry ends at 700.
          entry.end = playerTimeOf(pulled_ + written);
          // Must come before the push, which makes rendered_ non-empty.
          added = added || rendered_.empty();
          rendered_.push_back(std::move(entry));
          queue_.pop_front();
        }
      }
    }
    pulled_ += frames;
  }
  for (std::uint32_t c = 0; c < channelCount; ++c) std::memset(channels[c] + written, 0, sizeof(float) * (frames - written));
  // Called with the mutex free: it is not recursive, and nextHeardEvent() locks it again.
  if (added) heardEventAdded();
}

std::optional<double> PlayerNode::nextHeardEvent() const {
  std::lock_guard lock(mutex_);
  if (rendered_.empty() || !playStart_) return std::nullopt;
  return static_cast<double>(*playStart_ + rendered_.front().end);
}

void PlayerNode::heard(double outputFrame) {
  std::vector<Completion> due;
  {
    std::lock_guard lock(mutex_);
    // Frames heard are whole frames at or before the mapped position, never past the render cursor.
    const auto frame = static_cast<std::int64_t>(std::floor(std::min(outputFrame, double(pulled_))));
    // The maximum keeps heard time from running backwards when a later mapped position is smaller.
    heard_ = std::max(heard_, playerTimeOf(frame));
    while (!rendered_.empty() && rendered_.front().end <= heard_) {
      if (rendered_.front().completion) due.push_back(std::move(rendered_.front().completion));
      rendered_.pop_front();
    }
  }
  // With the mutex released, a completion can call scheduleBuffer() on this player without
  // deadlocking.
  for (auto& completion : due) completion();
}

}  // namespace platform::audio
