#pragma once
// Whether any program is recording from a microphone, asked of the sound server (PulseAudio, or
// PipeWire's PulseAudio service): a recording stream that is running counts, unless it records a
// sink's monitor (what is being played, not a microphone) or is a level meter (a peak-detecting
// stream such as a mixer's VU meter). The watch subscribes to the server's changes of sources and
// recording streams and asks for the streams again only after one: an unchanged server costs a poll
// nothing.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace platform::desktop {

class MicrophoneWatch {
 public:
  // `retryPause`: how long after a failed connection the sound server is not asked again (each
  // attempt starts a client thread and reads the client configuration, too much for every poll).
  explicit MicrophoneWatch(std::chrono::milliseconds retryPause = std::chrono::seconds(5));
  ~MicrophoneWatch();
  MicrophoneWatch(const MicrophoneWatch&) = delete;
  MicrophoneWatch& operator=(const MicrophoneWatch&) = delete;

  // Blocking when the server must be asked (after a connection or a change there: a round trip,
  // at most about a second), else the answer of the last question; false when there is no sound
  // server. Reconnects when the connection was lost, at most once a `retryPause`.
  bool inUse();

  // How many times the sound server has been asked for its streams so far.
  std::uint64_t questions() const { return questions_; }

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
  std::chrono::milliseconds retryPause_;
  std::optional<std::chrono::steady_clock::time_point> lastFailure_;
  bool lastAnswer_ = false;
  std::uint64_t questions_ = 0;
};

}  // namespace platform::desktop
