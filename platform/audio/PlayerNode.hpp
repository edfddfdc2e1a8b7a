#pragma once
// The player node: plays scheduled PCM buffers one after another and keeps a player timeline.
//
// Player sample time starts at 0 when play() takes effect and advances with every frame the node
// renders while playing, also while it has nothing to play (it then renders silence: starvation).
// Two playheads are offered: the render playhead (where rendering has got to; a buffer scheduled
// now on an idle player starts exactly there) and the heard playhead (the frame of the player
// timeline the listener hears now, mapped back from the output device's clock through the chain).
//
// A buffer's completion fires once the listener has heard its last frame ("played back"), on the
// engine's notification thread (or a thread calling the engine's updateHeard or renderOffline),
// with no lock held.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/audio/AudioGraph.hpp"

namespace platform::audio {

class PlayerNode final : public AudioNode {
 public:
  using Completion = std::function<void()>;

  // Queues `buffer` after everything scheduled before it. The buffer must have the node's channel
  // count (std::invalid_argument otherwise) and must not change while it is queued.
  void scheduleBuffer(std::shared_ptr<const AudioPCMBuffer> buffer, Completion completion = {});
  // Starts the player timeline at the next rendered frame. Idempotent.
  void play();
  bool isPlaying() const;

  // Player sample time of the render cursor; 0 before play().
  std::int64_t renderPlayhead() const;
  // Player sample time the listener hears now; 0 before anything was heard.
  std::int64_t heardPlayhead() const;
  // The frame of this node's output (counted from the engine's start) that renders player sample
  // time `playerTime`; none before play().
  std::optional<std::int64_t> outputFrameOf(std::int64_t playerTime) const;

 protected:
  void render(std::uint32_t frames, float* const* channels) override;
  void heard(double outputFrame) override;
  std::optional<double> nextHeardEvent() const override;

 private:
  struct Entry {
    std::shared_ptr<const AudioPCMBuffer> buffer;
    Completion completion;
    std::uint32_t offset = 0;   // frames already rendered
    std::int64_t end = 0;       // player time just after its last frame (set once rendered)
  };

  std::int64_t playerTimeOf(std::int64_t renderedFrame) const;  // caller holds mutex_

  mutable std::mutex mutex_;
  std::deque<Entry> queue_;     // not yet fully rendered, in order
  std::deque<Entry> rendered_;  // fully rendered, waiting to be heard
  std::int64_t pulled_ = 0;     // frames rendered since the engine started, playing or not
  std::optional<std::int64_t> playStart_;  // pulled_ when play() took effect
  std::int64_t heard_ = 0;
};

}  // namespace platform::audio
