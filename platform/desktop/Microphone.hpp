#pragma once
// Whether any program is recording from a microphone, asked of the sound server (PulseAudio, or
// PipeWire's PulseAudio service): a recording stream that is running counts, unless it records a
// sink's monitor (what is being played, not a microphone) or is a level meter (a peak-detecting
// stream such as a mixer's VU meter).

#include <memory>

namespace platform::desktop {

class MicrophoneWatch {
 public:
  MicrophoneWatch();
  ~MicrophoneWatch();
  MicrophoneWatch(const MicrophoneWatch&) = delete;
  MicrophoneWatch& operator=(const MicrophoneWatch&) = delete;

  // Blocking (a round trip to the sound server, at most about a second); false when there is no
  // sound server. Reconnects when the connection was lost.
  bool inUse();

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace platform::desktop
