#pragma once
// Audio output through PulseAudio's asynchronous API (also served by PipeWire's PulseAudio
// server): one playback stream on the default sink, 32-bit float, pulled by the server's write
// requests on PulseAudio's own thread, with a target latency of about 50 ms. The playback clock
// is the stream's interpolated time, i.e. what has reached the listener, not what was written.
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
                       std::chrono::milliseconds targetLatency = std::chrono::milliseconds(50));
  ~PulseOutput() override;

  void start(const AudioFormat& format, RenderBlock render) override;
  void stop() override;
  std::int64_t heardFrames() override;
  bool failed() const override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform::audio
