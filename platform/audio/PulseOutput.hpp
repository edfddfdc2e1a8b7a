#pragma once
// Audio output through PulseAudio's asynchronous API (also served by PipeWire's PulseAudio
// server): one playback stream on the default sink, signed 16-bit, pulled by the server's write
// requests on PulseAudio's own thread. The playback clock is the stream's interpolated time, i.e.
// what has reached the listener, not what was written.
//
// Start and keeping the stream fed on a busy machine: what is written is heard a buffer's length
// later, so the buffer starts short (20 ms by default) while only silence is written (the player's
// lead-in, or nothing yet), and the first sound is not held back behind a long buffer of silence.
// With the first block that holds sound it grows to the target latency (250 ms by default), and it
// doubles, up to two seconds, each time the device runs dry after that (running dry during the
// silence only lengthens the silence and is not counted). The buffer is the stream's whole
// latency (the server gives the sink its share of it): data is requested a sixteenth of the buffer
// at a time but no less than 62.5 ms (and no more than a quarter), and the sink renders its share
// at each wake-up (62 ms of the 250-ms buffer, 1.75 s of the 4-s one) rather than running at its
// shortest latency. A silent lead-in the caller announces is
// written whole with the first request. Samples go to the server as signed 16-bit, the format
// sinks take by default (a float stream would be converted by the server at every block). The
// stream's timing is asked for when it moves (start, underrun, a new buffer) and about once a
// second while data is written, not in the bursts automatic timing updates make; the clock
// interpolates between answers. Where the caller says where its sound ends, the stream stops
// there and lets the server play out what it holds (see setSoundEnd). The writing thread is given a realtime round-robin
// priority where the system grants one: directly (the privilege, or RLIMIT_RTPRIO as some systems
// set it for audio), else through RealtimeKit (as desktops grant it); it plays on at its normal
// priority where neither does. The direct request is made on the writing thread itself once it has
// first written; only where that is refused does a helper thread ask RealtimeKit, so a slow bus
// never delays the sound. Underruns are counted.
//
// The server is found the usual way (PULSE_SERVER, the user's runtime folder); no daemon is
// spawned. Nothing is printed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/AudioGraph.hpp"
#include "platform/audio/RealtimePriority.hpp"

namespace platform::audio {

class PulseOutput final : public AudioOutput {
 public:
  explicit PulseOutput(std::string applicationName = "corvane",
                       std::chrono::milliseconds targetLatency = std::chrono::milliseconds(250),
                       std::chrono::milliseconds startLatency = std::chrono::milliseconds(20));
  ~PulseOutput() override;

  // Called once per start() with how the writing thread's realtime priority was set or why not:
  // on the helper thread where RealtimeKit was asked, else (set directly) when the stream is played
  // out or closes (playOut(), stop() or the destructor), on the thread that does so. Set before
  // start().
  void setPriorityReport(std::function<void(const RealtimeGrant&)> report);
  // The direct request tried first (by default pthread_setschedparam). Set before start().
  void setDirectPriorityRequest(DirectPriorityRequest direct);
  // Where set (before start()), asked on the writing thread after each request has been written:
  // the buffer length the stream keeps from then on once it has sounded, in place of the target
  // latency; clamped between the start buffer and four seconds, and never below what underruns have
  // grown the buffer to. It grows at once (up to sixteen times a doubling, or the target latency),
  // the sink held to the share of a doubled buffer until the writing thread has filled the longer
  // one (two changes of the buffer, not one per doubling), and shrinks only to half its length or
  // less. A player whose whole input is queued asks for more
  // (nothing can starve the render any more, and a longer buffer is topped up less often).
  void setBufferTarget(std::function<std::chrono::milliseconds()> target);
  // Where set (before start()), asked on the writing thread at each request: the frame of the
  // rendered stream (counted from its first) after which only silence follows, once the caller
  // knows it (none until then). Nothing past it is written: once it has been, the stream asks the
  // server to play out what it holds at the buffer's length and writes nothing more; running dry
  // then is the end, not an underrun, and once the server has played all of it the clock counts
  // every written frame heard.
  void setSoundEnd(std::function<std::optional<std::int64_t>()> end);
  // The rendered stream begins with this much silence (a player's lead-in). The server's first
  // request is answered with all of it at once, rather than a few milliseconds at a time through
  // the short start buffer: the writing thread then wakes once for it, not some fifty times, and
  // the block after it is still written more than ten milliseconds before it is due. Set before
  // start().
  void setSilentLeadIn(std::chrono::milliseconds length);
  // Says that what is rendered from now on holds sound (the caller has audio queued behind its
  // lead-in): the buffer follows the target at once, as it does once the first sound is written,
  // rather than staying short while the lead-in plays out of the server's queue (a short buffer
  // runs the sink at a few milliseconds' latency, waking the sound server hundreds of times a
  // second). The first sound still follows the lead-in directly: the server asks for the rest of
  // the buffer at once, and that is rendered from the queued audio. Any thread but the writing
  // one; does nothing before start() or once stopping.
  void soundQueued();

  // Lets the device play out what it holds, as stop() does, and leaves the stream open: for a
  // program that ends right after, whose connection goes with it. Closing first would cost the
  // join of the writing thread and the unmapping of the memory pools while other threads still run
  // (each unmapping makes every core the process ran on flush its address cache), which the end of
  // the process does alone. stop() or the destructor still closes the stream.
  void playOut();

  void start(const AudioFormat& format, RenderBlock render) override;
  void stop() override;
  std::int64_t heardFrames() override;
  bool failed() const override;
  // The stream tells `failed` when it breaks down (the server goes away, the render throws).
  bool notifyFailure(std::function<void()> failed) override;
  std::int64_t underruns() const override;
  // The stream's buffer length now, in milliseconds (grows after underruns).
  std::chrono::milliseconds bufferLength() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform::audio
