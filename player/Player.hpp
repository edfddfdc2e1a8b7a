#pragma once
// purlsound's playback: the processing chain (player → time-pitch → high-pass → compressor →
// limiter → main mixer), the silent lead-in, the loudness ride, the fade-in, the pending-buffer
// count that ends the program, and the published play position.
//
// Threads: one thread feeds buffers (loudness, fadeIn, play); the engine's notification thread
// runs completions (and so may the position tick, which reads the device clock itself); the
// position tick runs on its own thread. `exit` is called once, from any of
// them, with the exit status.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/audio/AudioGraph.hpp"
#include "platform/audio/Dynamics.hpp"
#include "platform/audio/Equalizer.hpp"
#include "platform/audio/PlayerNode.hpp"
#include "platform/audio/TimePitch.hpp"
#include "player/Options.hpp"

namespace corvane::player {

class Player {
 public:
  using Exit = std::function<void(int status)>;
  // The silence played before the first buffer.
  static constexpr std::chrono::milliseconds leadIn{250};

  // Builds the chain in `format` and sets every parameter; nothing plays yet.
  Player(const Options& options, const platform::audio::AudioFormat& format, Exit exit);
  ~Player();

  // The engine, for choosing its output (or manual rendering) before start().
  platform::audio::AudioEngine& engine() noexcept { return engine_; }

  // Starts the engine and the player and schedules the lead-in; throws AudioEngineError.
  void start();

  // Called on the feeding thread once per start(), when the first buffer of audio has been
  // scheduled behind the lead-in (the output can then size its buffer for playing on, as the
  // render holds sound from then on). Set before the first play().
  void setAudioQueued(std::function<void()> queued) { audioQueued_ = std::move(queued); }

  // The loudness ride, the fade-in and scheduling, in that order (the feeding thread only); the
  // first buffer with audio calls the setAudioQueued() callback once scheduled.
  void play(std::shared_ptr<platform::audio::AudioPCMBuffer> buffer);
  void loudness(platform::audio::AudioPCMBuffer& buffer);
  void fadeIn(platform::audio::AudioPCMBuffer& buffer);
  void schedule(std::shared_ptr<const platform::audio::AudioPCMBuffer> buffer);
  // All input has been read and scheduled; exits 0 at once when everything was played back.
  void endOfInput();
  // Whether endOfInput() has been called since start().
  bool inputEnded();
  // Once the whole input is queued (endOfInput), the frame of the engine's output (counted from its
  // start) after which only silence follows: where the last queued frame leaves the chain, and
  // 50 ms more for what the time-pitch's window and the filters let ring on past it. None before.
  std::optional<std::int64_t> soundEnd();

  // The position tick: publishes at + 2 × (frames of real audio heard) when that count is ≥ 1
  // and differs from what the file already holds.
  void tick();
  // Frames of real audio (after the lead-in, without starved gaps) the listener has heard.
  std::int64_t framesHeard();

  // Inspection for tests and the program.
  std::int64_t lead() const noexcept { return lead_; }
  std::int64_t pending();
  // Frames of scheduled audio (player time) not yet rendered.
  std::int64_t framesToRender();
  std::int64_t waited();
  float level() const noexcept { return level_; }
  float lastGain() const noexcept { return lastGain_; }
  std::int64_t faded() const noexcept { return faded_; }
  platform::audio::PlayerNode& playerNode() noexcept { return *player_; }
  platform::audio::TimePitch& timePitch() noexcept { return *pitch_; }
  platform::audio::EqualizerNode& highPass() noexcept { return *highPass_; }
  platform::audio::EffectUnit& compressor() noexcept { return *comp_; }
  platform::audio::EffectUnit& limiter() noexcept { return *limiter_; }

 private:
  struct Gap {
    std::int64_t start;   // player time where the player ran dry
    std::int64_t length;  // frames of silence until the next buffer began
  };

  void completed();
  void finish(int status);

  Options options_;
  platform::audio::AudioFormat format_;
  Exit exit_;
  std::once_flag exited_;

  platform::audio::AudioEngine engine_;
  std::shared_ptr<platform::audio::PlayerNode> player_;
  std::shared_ptr<platform::audio::TimePitch> pitch_;
  std::shared_ptr<platform::audio::EqualizerNode> highPass_;
  std::shared_ptr<platform::audio::EffectUnit> comp_;
  std::shared_ptr<platform::audio::EffectUnit> limiter_;

  std::int64_t lead_ = 0;

  std::mutex lock_;  // guards pending_, eof_, queued_, waited_, gaps_, heardGaps_
  std::int64_t pending_ = 0;
  bool eof_ = false;
  std::int64_t queued_ = 0;
  std::int64_t waited_ = 0;
  std::deque<Gap> gaps_;        // starved stretches not yet wholly heard
  std::int64_t heardGaps_ = 0;  // starved frames already wholly heard

  // The last position written to the position file (the tick's own).
  std::optional<std::int64_t> published_;

  std::function<void()> audioQueued_;

  // The feeding thread's own state.
  bool announced_ = false;  // audioQueued_ was called since start()
  float level_ = 0;
  float lastGain_ = 0;
  std::int64_t faded_ = 0;
};

}  // namespace corvane::player
