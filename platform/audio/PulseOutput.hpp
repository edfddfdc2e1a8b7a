#pragma once
// Audio output through PulseAudio's asynchronous API (also served by PipeWire's PulseAudio
// server): one playback stream on the default sink, 32-bit float, pulled by the server's write
// requests on PulseAudio's own thread. The playback clock is the stream's interpolated time, i.e.
// what has reached the listener, not what was written.
//
// Keeping the stream fed on a busy machine: the buffer starts at the target latency (250 ms by
// default, as long as the player's silent lead-in, which fills it before playback starts, so the
// first sound comes no later) and doubles, up to two seconds, each time the device runs dry; the writing thread asks for a realtime round-robin priority where the
// system grants one (RLIMIT_RTPRIO, as desktops set it for audio, or the privilege), and plays on
// at its normal priority where not. Underruns are counted.
//
// The server is found the usual way (PULSE_SERVER, the user's runtime folder); no daemon is
// spawned. Nothing is printed.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio/AudioGraph.hpp"

namespace platform::audio {

class PulseOutput final : public AudioOutput {
 public:
  explicit PulseOutput(std::string applicationName = "corvane",
                       std::chrono::milliseconds targetLatency = std::chrono::milliseconds(250));
  ~PulseOutput() override;

  void start(const AudioFormat& format, RenderBlock render) override;
  void stop() override;
  std::int64_t heardFrames() override;
  bool failed() const override;
  std::int64_t underruns() const override;
  // The stream's buffer length now, in milliseconds (grows after underruns).
  std::chrono::milliseconds bufferLength() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform::audio
