#include "platform/audio/PulseOutput.hpp"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace platform::audio {

struct PulseOutput::State {
  std::string name;
  std::chrono::milliseconds latency;
  std::function<std::chrono::milliseconds()> target;  // the caller's buffer target, if any
  std::function<std::optional<std::int64_t>()> soundEnd;  // the caller's end of sound, if any
  std::chrono::milliseconds startLatency;
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  pa_sample_spec streamFormat{};
  AudioFormat format;
  RenderBlock render;
  std::vector<std::vector<float>> planes;
  std::vector<float*> pointers;
  bool draining = false;  // guarded by the main loop's lock
  std::atomic<bool> failed{false};
  std::function<void()> failureNotice;  // the caller's, told when the stream breaks down
  std::int64_t lastHeard = 0;
  std::atomic<std::int64_t> underruns{0};
  std::atomic<std::uint32_t> bufferBytes{0};  // the stream's tlength
  std::uint32_t prebufBytes = 0;  // its prebuf (main loop locked)
  // The sink's part of the buffer is held below its usual share until the server's queue is full
  // (followTarget); main loop locked.
  bool heldShare = false;
  std::uint32_t grownBytes = 0;  // the length underruns have grown the buffer to (PulseAudio's thread)
  bool writerNoted = false;  // the writing thread only
  bool sounded = false;      // a block with sound has been written (the writing thread only)
  std::chrono::milliseconds leadIn{0};
  bool leadInWritten = false;  // the writing thread only
  bool soundAhead = false;     // soundQueued() was called (guarded by the main loop's lock)
  std::int64_t writtenFrames = 0;  // frames written since start (guarded by the main loop's lock)
  // The end of the sound has been written and the server asked to play out what it holds (the
  // stream writes nothing more); guarded by the main loop's lock.
  bool ended = false;
  pa_operation* endDrain = nullptr;     // that request, until stop() has waited for it
  std::atomic<bool> playedOut{false};   // the server has played everything written
  std::optional<pa_usec_t> endHeardAt;  // when the last written frame will be heard (main loop locked)
  pa_usec_t timingAsked = 0;            // when the stream's timing was last asked for (main loop locked)

  // The writing thread's realtime priority (askPriority): the helper that asks RealtimeKit where the
  // direct request was refused, and a priority set directly, to be reported when the stream
  // closes (both set on the writing thread, main loop locked).
  std::jthread priorityRequest;
  std::optional<RealtimeGrant> directGrant;
  DirectPriorityRequest direct = setPriorityDirectly;
  std::function<void(const RealtimeGrant&)> report;

  static constexpr std::chrono::milliseconds longestBuffer{2000};  // what underruns grow the buffer to
  static constexpr std::chrono::milliseconds longestTarget{4000};  // what a caller's target may ask for
  // How often the stream's timing is asked for while it plays on unchanged: the interpolated clock
  // runs on the system's clock, and a sound card's drifts from it by some tens of microseconds a
  // second.
  static constexpr pa_usec_t timingInterval = 5 * PA_USEC_PER_SEC;
  static constexpr int writerPriority = 10;

  // Asks for the writing thread's realtime priority, on that thread once its first request has
  // been written (main loop locked): directly, one system call. Only where that is refused does a
  // helper thread ask RealtimeKit and report how that ended, so a slow bus never delays the sound
  // (and a process allowed the priority starts no thread for it). A priority set directly is
  // reported when the stream closes, not on the writing thread (a report may wait on the system log).
  void askPriority() {
    const ThreadIdentity thread = ThreadIdentity::current();
    int refusal = 0;
    const RealtimeGrant grant = makeThreadRealtimeDirectly(thread, writerPriority, direct, refusal);
    if (refusal == 0) {
      directGrant = grant;
      return;
    }
    priorityRequest = std::jthread([this, thread, refusal] {
      const RealtimeGrant kitGrant = makeThreadRealtimeThroughKit(thread, writerPriority, refusal);
      if (report) report(kitGrant);
    });
  }

  // A buffer of `bytes` (whole frames), the stream's whole latency, that playback waits to hold
  // `prebuf` bytes of before it (re)starts. The stream adjusts its latency (PA_STREAM_ADJUST_LATENCY):
  // the server asks the sink for a latency of (tlength - 2 minreq) / 2 and keeps the rest in the
  // stream's queue. The sink renders its latency's worth at each wake-up and the server asks for
  // data as often (on a busy machine each wake-up costs more than the block it writes), so the
  // sink should have as much of the buffer as leaves the writing thread time to answer: that time
  // is about 2 minreq (what is still queued when the sink takes its next block). Data is asked for
  // a sixteenth of the buffer at a time, but never less than 62.5 ms (a quarter of the 250-ms
  // buffer) nor more than a quarter: the writing thread keeps at least 125 ms to answer on a loaded
  // machine, and the sink runs at a quarter of the 250-ms buffer (62 ms), 875 ms of the 2-s one and
  // 1.75 s of the 4-s one (where a quarter at a time would leave it half as much and wake the server
  // twice as often). Half the buffer at a time would leave it nothing: it would run at its shortest
  // latency (half a millisecond on a null sink), some two thousand wake-ups a second.
  //
  // `share` caps the sink's part (sinkShare) where the server's queue does not hold that much yet
  // (a buffer that has just grown): data is then asked for in larger requests, which leave the sink
  // no more than `share`.
  pa_buffer_attr attributesFor(std::uint32_t bytes, std::uint32_t prebuf,
                               std::uint32_t share = std::numeric_limits<std::uint32_t>::max()) const {
    const auto frame = static_cast<std::uint32_t>(pa_frame_size(&streamFormat));
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = bytes;
    attributes.prebuf = prebuf;
    attributes.minreq = requestFor(bytes);
    if (sinkShare(bytes, attributes.minreq) > share) {
      attributes.minreq = (bytes - std::min(bytes, 2 * share) + 2 * frame - 1) / (2 * frame) * frame;
    }
    attributes.fragsize = static_cast<std::uint32_t>(-1);
    return attributes;
  }

  // The usual request size of a buffer of `bytes` (attributesFor).
  std::uint32_t requestFor(std::uint32_t bytes) const {
    const auto frame = static_cast<std::uint32_t>(pa_frame_size(&streamFormat));
    const std::uint32_t answerTime = bytesFor(std::chrono::milliseconds(125)) / 2;
    return std::max(frame, std::min(bytes / 4, std::max(bytes / 16, answerTime)) / frame * frame);
  }

  // The sink's part of a buffer of `bytes` asked for `minreq` at a time: (tlength - 2 minreq) / 2.
  static std::uint32_t sinkShare(std::uint32_t bytes, std::uint32_t minreq) {
    return bytes > 2 * minreq ? (bytes - 2 * minreq) / 2 : 0;
  }

  // Asks the server for the stream's timing (main loop locked). The playback clock interpolates
  // from the last answer; it is asked for when the stream starts playing, after an underrun or a
  // change of the buffer (each moves the clock's base), and every timingInterval while data is
  // written. (Automatic timing updates would ask ten times in the first 150 ms after each of those
  // events and every 1.5 s after: each answer wakes both of the sound server's threads.)
  void askTiming(pa_stream* stream) {
    if (pa_operation* operation = pa_stream_update_timing_info(stream, nullptr, nullptr)) pa_operation_unref(operation);
    timingAsked = pa_rtclock_now();
  }

  static void timingMoved(pa_stream* stream, void* self) { static_cast<State*>(self)->askTiming(stream); }

  static void bufferSet(pa_stream* stream, int success, void* self) {
    if (success) static_cast<State*>(self)->askTiming(stream);
  }

  // Asks the server for a buffer of `bytes` that playback waits to hold `prebuf` bytes of before
  // it (re)starts, the sink's part capped at `share` (attributesFor).
  bool setBuffer(pa_stream* stream, std::uint32_t bytes, std::uint32_t prebuf,
                 std::uint32_t share = std::numeric_limits<std::uint32_t>::max()) {
    const pa_buffer_attr attributes = attributesFor(bytes, prebuf, share);
    pa_operation* operation = pa_stream_set_buffer_attr(stream, &attributes, &State::bufferSet, this);
    if (!operation) return false;
    pa_operation_unref(operation);
    bufferBytes = bytes;
    prebufBytes = prebuf;
    heldShare = attributes.minreq != requestFor(bytes);
    return true;
  }

  std::uint32_t bytesFor(std::chrono::milliseconds length) const {
    return static_cast<std::uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(length.count()) * 1000, &streamFormat));
  }

  // `factor` times a buffer of `bytes`, in whole frames (a buffer grows by a factor at a time).
  std::uint32_t times(std::uint32_t bytes, std::uint32_t factor) const {
    const auto frame = static_cast<std::uint64_t>(pa_frame_size(&streamFormat));
    const std::uint64_t grown = std::uint64_t(factor) * bytes / frame * frame;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(grown, std::numeric_limits<std::uint32_t>::max() / frame * frame));
  }

  // The device ran dry: counted, and the buffer doubles (up to two seconds) so that the same
  // stall does not empty it again. While nothing but silence has been written, running dry only
  // lengthens that silence: it is neither counted nor a reason to grow.
  static void underflow(pa_stream* stream, void* self) {
    auto* state = static_cast<State*>(self);
    if (state->draining || state->ended) return;  // the end of playback empties the buffer on purpose
    state->askTiming(stream);  // the clock stands still until the stream plays again
    if (!state->sounded) return;
    state->underruns.fetch_add(1);
    const std::uint32_t longest = state->bytesFor(longestBuffer);
    const std::uint32_t now = state->bufferBytes.load();
    const std::uint32_t grown = std::min(longest, state->times(now, 2));
    if (grown <= now) return;
    state->grownBytes = grown;  // a target set later does not shrink it below this again
    state->setBuffer(stream, grown, grown);
  }

  // The stream has broken down: failed() says so from now on, and the caller is told once.
  void breakDown() {
    if (!failed.exchange(true) && failureNotice) failureNotice();
  }

  // The thread waiting in start() is woken only by the states it waits for (ready, or broken
  // down), not by each step of connecting: every wake-up is a round of the main loop's lock
  // between the two threads.
  static void contextChanged(pa_context* context, void* self) {
    auto* state = static_cast<State*>(self);
    const pa_context_state_t now = pa_context_get_state(context);
    if (now == PA_CONTEXT_FAILED || now == PA_CONTEXT_TERMINATED) state->breakDown();
    if (now == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(now)) pa_threaded_mainloop_signal(state->loop, 0);
  }

  static void streamChanged(pa_stream* stream, void* self) {
    auto* state = static_cast<State*>(self);
    const pa_stream_state_t now = pa_stream_get_state(stream);
    if (now == PA_STREAM_FAILED || now == PA_STREAM_TERMINATED) state->breakDown();
    if (now == PA_STREAM_READY || !PA_STREAM_IS_GOOD(now)) pa_threaded_mainloop_signal(state->loop, 0);
  }

  static void writeRequested(pa_stream* stream, std::size_t bytes, void* self) {
    auto* state = static_cast<State*>(self);
    if (state->draining || state->ended) return;
    const std::size_t frameBytes = pa_frame_size(&state->streamFormat);
    if (!state->leadInWritten) {
      // The whole announced lead-in goes with the first request: it plays out of the server's
      // queue, and the next block is asked for once no more than the short buffer's refill is left.
      state->leadInWritten = true;
      bytes = std::max<std::size_t>(bytes, state->bytesFor(state->leadIn) / frameBytes * frameBytes);
    }
    // Nothing past the end of the sound, where the caller knows it, is written.
    const std::optional<std::int64_t> end = state->soundEnd ? state->soundEnd() : std::nullopt;
    if (end) bytes = std::min<std::size_t>(bytes, std::size_t(std::max<std::int64_t>(*end - state->writtenFrames, 0)) * frameBytes);
    // A request larger than one block of the client's memory pool is written block by block.
    while (bytes >= frameBytes) {
      const std::size_t written = writeBlock(stream, bytes, *state);
      if (written == 0) break;
      bytes -= std::min(bytes, written);
    }
    if (!std::exchange(state->writerNoted, true)) state->askPriority();
    if (end && state->writtenFrames >= *end) {
      // What is left plays out at the sink's usual share of the buffer, now that the queue holds it.
      if (state->heldShare) state->setBuffer(stream, state->bufferBytes, state->prebufBytes);
      state->finish(stream);
      return;
    }
    if (pa_rtclock_now() - state->timingAsked >= timingInterval) state->askTiming(stream);
    // Once sound has been written, or the caller has said that sound follows (soundQueued), the
    // buffer is the target length (the caller's, where it gives one); until then it stays short,
    // so the first sound is not held back.
    if (!state->sounded && !state->soundAhead) return;
    state->followTarget(stream);
  }

  // The end of the sound has been written (main loop locked): the stream writes nothing more and
  // asks the server to play out what it holds, at the buffer's length (no shorter buffer, which
  // would run the sink at a few milliseconds for the rest). Running dry now is the end, not an
  // underrun; once the server says all has been played, the clock counts every written frame heard.
  //
  // The interpolated clock stops once the server has taken the last frame (the sink still plays
  // what it holds), so the end is timed apart from it: the timing asked for now says how much is
  // still queued and how long the sink takes to play what it holds, which the clock then counts
  // down in real time.
  void finish(pa_stream* stream) {
    ended = true;
    endDrain = pa_stream_drain(stream, &State::playedOutAll, this);
    if (pa_operation* operation = pa_stream_update_timing_info(stream, &State::endTimed, this)) {
      pa_operation_unref(operation);
    }
  }

  static void endTimed(pa_stream* stream, int success, void* self) {
    auto* state = static_cast<State*>(self);
    const pa_timing_info* timing = success ? pa_stream_get_timing_info(stream) : nullptr;
    if (!timing) return;
    const auto queued = static_cast<std::uint64_t>(std::max<std::int64_t>(timing->write_index - timing->read_index, 0));
    const pa_usec_t ahead = pa_bytes_to_usec(queued, &state->streamFormat) + timing->sink_usec;
    state->endHeardAt = pa_rtclock_now() + ahead - std::min(ahead, timing->transport_usec);
  }

  static void playedOutAll(pa_stream*, int success, void* self) {
    auto* state = static_cast<State*>(self);
    if (success) state->playedOut = true;
    pa_threaded_mainloop_signal(state->loop, 0);
  }

  // Sets the buffer to the target length (the caller's, where it gives one), main loop locked.
  void followTarget(pa_stream* stream) {
    const std::chrono::milliseconds wanted =
        target ? std::clamp(target(), startLatency, std::max(startLatency, longestTarget)) : latency;
    const std::uint32_t now = bufferBytes.load();
    std::uint32_t length = std::max(bytesFor(wanted), grownBytes);
    // The sink takes its larger share of a longer buffer at its next wake-up, which must find that
    // much queued before the writing thread's answer arrives (a gap in the sound otherwise). The
    // queue holds about the buffer's length now (or the lead-in, at the start), so the sink may
    // take at most its usual share of a buffer twice as long (7/8 of what the full buffer holds
    // now, a sixteenth asked for at a time) or of the target latency. The buffer itself grows at
    // once, up to sixteen times that much: its data is asked for in larger requests that keep the
    // sink to that share, and once the writing thread has answered (the queue is full) the usual
    // requests give the sink its usual share. A long buffer is so reached in two changes of the
    // buffer, not one doubling at a time (each change costs both processes wake-ups); the first
    // answer renders up to fifteen times what is queued, a few milliseconds' work. A shorter buffer
    // is taken only at half the length or less, so that a target shrinking bit by bit costs the
    // server a few changes, not one at every write. Playing on needs no more than is queued now:
    // the stream must not stop to fill up.
    const std::uint32_t safe = std::max(times(now, 2), bytesFor(latency));
    if (length > now) {
      length = std::min(length, times(safe, 16));
      setBuffer(stream, length, std::min(now, length), sinkShare(safe, requestFor(safe)));
    } else if (length < now && length <= now / 2) {
      setBuffer(stream, length, length);
    } else if (heldShare) {
      setBuffer(stream, now, prebufBytes);
    }
  }

  // Renders and writes at most `bytes` (one block of the memory pool at most); returns the bytes
  // written, 0 when nothing could be.
  static std::size_t writeBlock(pa_stream* stream, std::size_t bytes, State& state) {
    const std::uint32_t channels = state.format.channelCount;
    const std::size_t frameBytes = pa_frame_size(&state.streamFormat);
    void* data = nullptr;
    std::size_t size = bytes;
    if (pa_stream_begin_write(stream, &data, &size) < 0 || !data) return 0;
    const auto frames = static_cast<std::uint32_t>(std::min(size, bytes) / frameBytes);
    if (frames == 0) {
      pa_stream_cancel_write(stream);
      return 0;
    }
    if (state.planes.empty() || state.planes.front().size() < frames) {
      state.planes.assign(channels, std::vector<float>(frames));
      state.pointers.clear();
      for (auto& plane : state.planes) state.pointers.push_back(plane.data());
    }
    try {
      state.render(frames, state.pointers.data());
    } catch (const std::exception&) {
      // Nothing may escape into PulseAudio's thread: play silence and report the breakdown.
      for (auto& plane : state.planes) std::fill(plane.begin(), plane.end(), 0.0f);
      state.breakDown();
    }
    auto* out = static_cast<std::int16_t*>(data);
    for (std::uint32_t c = 0; c < channels; ++c) {
      const float* plane = state.planes[c].data();
      if (!state.sounded && std::any_of(plane, plane + frames, [](float x) { return x != 0.0f; })) {
        state.sounded = true;  // the first sound is on its way behind the short start buffer
      }
      toInt16({plane, frames}, out + c, channels);
    }
    const std::size_t length = std::size_t(frames) * frameBytes;
    if (pa_stream_write(stream, data, length, nullptr, 0, PA_SEEK_RELATIVE) < 0) return 0;
    state.writtenFrames += frames;
    return length;
  }

  static void operationDone(pa_stream*, int, void* self) {
    pa_threaded_mainloop_signal(static_cast<State*>(self)->loop, 0);
  }

  // Waits (main loop locked) until the context is ready; false when it failed.
  bool waitForContext() {
    for (;;) {
      const pa_context_state_t now = pa_context_get_state(context);
      if (now == PA_CONTEXT_READY) return true;
      if (!PA_CONTEXT_IS_GOOD(now)) return false;
      pa_threaded_mainloop_wait(loop);
    }
  }

  bool waitForStream() {
    for (;;) {
      const pa_stream_state_t now = pa_stream_get_state(stream);
      if (now == PA_STREAM_READY) return true;
      if (!PA_STREAM_IS_GOOD(now)) return false;
      pa_threaded_mainloop_wait(loop);
    }
  }

  void waitFor(pa_operation* operation) {
    if (!operation) return;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING && !failed) pa_threaded_mainloop_wait(loop);
    pa_operation_unref(operation);
  }

  // Lets the server play out what has been written (once the end of the sound was written, the
  // request made then), unless the stream broke down; the stream writes nothing more. The main
  // loop must not be locked.
  void playOut() {
    pa_threaded_mainloop_lock(loop);
    draining = true;
    if (stream && !failed) {
      waitFor(endDrain ? std::exchange(endDrain, nullptr) : pa_stream_drain(stream, &State::operationDone, this));
    }
    pa_threaded_mainloop_unlock(loop);
  }

  // Tears everything down and reports a priority set directly; the main loop must not be locked.
  void close() {
    if (!loop) return;
    pa_threaded_mainloop_lock(loop);
    std::jthread request = std::move(priorityRequest);  // joined once the loop has stopped
    const std::optional<RealtimeGrant> grant = std::exchange(directGrant, std::nullopt);
    if (endDrain) {
      pa_operation_cancel(endDrain);
      pa_operation_unref(endDrain);
      endDrain = nullptr;
    }
    if (stream) {
      pa_stream_set_write_callback(stream, nullptr, nullptr);
      pa_stream_set_underflow_callback(stream, nullptr, nullptr);
      pa_stream_set_started_callback(stream, nullptr, nullptr);
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
      stream = nullptr;
    }
    if (context) {
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
      context = nullptr;
    }
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
    loop = nullptr;
    request = {};
    if (grant && report) report(*grant);
  }
};

PulseOutput::PulseOutput(std::string applicationName, std::chrono::milliseconds targetLatency,
                         std::chrono::milliseconds startLatency)
    : state_(std::make_unique<State>()) {
  state_->name = std::move(applicationName);
  state_->latency = targetLatency;
  state_->startLatency = std::min(startLatency, targetLatency);
}

PulseOutput::~PulseOutput() { state_->close(); }

void PulseOutput::setPriorityReport(std::function<void(const RealtimeGrant&)> report) {
  if (state_->loop) throw std::logic_error("setPriorityReport: the stream is open");
  state_->report = std::move(report);
}

void PulseOutput::setDirectPriorityRequest(DirectPriorityRequest direct) {
  if (state_->loop) throw std::logic_error("setDirectPriorityRequest: the stream is open");
  state_->direct = std::move(direct);
}

void PulseOutput::setBufferTarget(std::function<std::chrono::milliseconds()> target) {
  if (state_->loop) throw std::logic_error("setBufferTarget: the stream is open");
  state_->target = std::move(target);
}

bool PulseOutput::notifyFailure(std::function<void()> failed) {
  if (state_->loop) throw std::logic_error("notifyFailure: the stream is open");
  state_->failureNotice = std::move(failed);
  return true;
}

void PulseOutput::setSoundEnd(std::function<std::optional<std::int64_t>()> end) {
  if (state_->loop) throw std::logic_error("setSoundEnd: the stream is open");
  state_->soundEnd = std::move(end);
}

void PulseOutput::setSilentLeadIn(std::chrono::milliseconds length) {
  if (state_->loop) throw std::logic_error("setSilentLeadIn: the stream is open");
  state_->leadIn = std::max(length, std::chrono::milliseconds(0));
}

void PulseOutput::start(const AudioFormat& format, RenderBlock render) {
  State& s = *state_;
  if (s.loop) throw AudioEngineError("the PulseAudio stream is already open");
  s.format = format;
  s.render = std::move(render);
  s.failed = false;
  s.writerNoted = false;
  s.sounded = false;
  s.leadInWritten = false;
  s.soundAhead = false;
  s.writtenFrames = 0;
  s.ended = false;
  s.playedOut = false;
  s.endHeardAt.reset();
  s.grownBytes = 0;
  s.heldShare = false;
  s.directGrant.reset();
  // Signed 16-bit samples, as sound servers' sinks take by default: a float stream would be
  // converted by the server at every block (a third of its work for this stream on a null sink),
  // and the player's input has 16 bits to start with.
  s.streamFormat.format = PA_SAMPLE_S16LE;
  s.streamFormat.rate = static_cast<std::uint32_t>(format.sampleRate);
  s.streamFormat.channels = static_cast<std::uint8_t>(std::min<std::uint32_t>(format.channelCount, 255));
  if (format.channelCount > PA_CHANNELS_MAX || !pa_sample_spec_valid(&s.streamFormat) ||
      double(s.streamFormat.rate) != format.sampleRate) {
    throw AudioEngineError("PulseAudio cannot play this format");
  }

  s.loop = pa_threaded_mainloop_new();
  if (!s.loop) throw AudioEngineError("cannot create the PulseAudio main loop");
  s.context = pa_context_new(pa_threaded_mainloop_get_api(s.loop), s.name.c_str());
  if (!s.context) {
    s.close();
    throw AudioEngineError("cannot create a PulseAudio context");
  }
  pa_context_set_state_callback(s.context, &State::contextChanged, &s);
  if (pa_context_connect(s.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
      pa_threaded_mainloop_start(s.loop) < 0) {
    s.close();
    throw AudioEngineError("cannot connect to the PulseAudio server");
  }

  pa_threaded_mainloop_lock(s.loop);
  bool ready = s.waitForContext();
  if (ready) {
    s.stream = pa_stream_new(s.context, (s.name + " playback").c_str(), &s.streamFormat, nullptr);
    ready = s.stream != nullptr;
  }
  if (ready) {
    pa_stream_set_state_callback(s.stream, &State::streamChanged, &s);
    pa_stream_set_write_callback(s.stream, &State::writeRequested, &s);
    pa_stream_set_underflow_callback(s.stream, &State::underflow, &s);
    pa_stream_set_started_callback(s.stream, &State::timingMoved, &s);
    // Until the first sound the buffer is short: whatever is written is heard only a buffer's
    // length later, so a long buffer full of silence would hold back the first sound by as much.
    // Playback starts once the whole buffer is filled (the player's silent lead-in fills it at once).
    const std::uint32_t startBytes = s.bytesFor(s.startLatency);
    const pa_buffer_attr attributes = s.attributesFor(startBytes, startBytes);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING);
    ready = pa_stream_connect_playback(s.stream, nullptr, &attributes, flags, nullptr, nullptr) == 0 &&
            s.waitForStream();
    if (ready) {
      const pa_buffer_attr* granted = pa_stream_get_buffer_attr(s.stream);
      s.bufferBytes = granted ? granted->tlength : attributes.tlength;
      s.prebufBytes = attributes.prebuf;
      s.askTiming(s.stream);
    }
  }
  pa_threaded_mainloop_unlock(s.loop);
  if (!ready) {
    s.close();
    throw AudioEngineError("cannot open a PulseAudio playback stream");
  }
}

void PulseOutput::soundQueued() {
  State& s = *state_;
  if (!s.loop) return;
  pa_threaded_mainloop_lock(s.loop);
  if (s.stream && !s.draining && !s.soundAhead) {
    s.soundAhead = true;
    if (!s.sounded) s.followTarget(s.stream);
  }
  pa_threaded_mainloop_unlock(s.loop);
}

void PulseOutput::playOut() {
  State& s = *state_;
  if (!s.loop) return;
  s.playOut();
  pa_threaded_mainloop_lock(s.loop);
  const std::optional<RealtimeGrant> grant = std::exchange(s.directGrant, std::nullopt);
  pa_threaded_mainloop_unlock(s.loop);
  if (grant && s.report) s.report(*grant);
}

void PulseOutput::stop() {
  State& s = *state_;
  if (!s.loop) return;
  s.playOut();
  s.close();
}

std::int64_t PulseOutput::heardFrames() {
  State& s = *state_;
  if (!s.loop) return s.lastHeard;
  pa_threaded_mainloop_lock(s.loop);
  pa_usec_t usec = 0;
  if (s.playedOut) {
    s.lastHeard = std::max(s.lastHeard, s.writtenFrames);
  } else if (s.endHeardAt) {
    // Counted down to the end: the last written frame is heard at endHeardAt.
    const pa_usec_t now = pa_rtclock_now();
    const pa_usec_t left = *s.endHeardAt > now ? *s.endHeardAt - now : 0;
    const auto frames = s.writtenFrames - static_cast<std::int64_t>(std::ceil(double(left) * s.format.sampleRate / 1e6));
    s.lastHeard = std::max(s.lastHeard, frames);
  }
  if (!s.playedOut && s.stream && pa_stream_get_time(s.stream, &usec) == 0) {
    const auto frames = static_cast<std::int64_t>(static_cast<double>(usec) * s.format.sampleRate / 1e6);
    s.lastHeard = std::max(s.lastHeard, frames);
  }
  pa_threaded_mainloop_unlock(s.loop);
  return s.lastHeard;
}

bool PulseOutput::failed() const { return state_->failed.load(); }

std::int64_t PulseOutput::underruns() const { return state_->underruns.load(); }

std::chrono::milliseconds PulseOutput::bufferLength() const {
  const State& s = *state_;
  if (!pa_sample_spec_valid(&s.streamFormat)) return std::chrono::milliseconds(0);
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::microseconds(pa_bytes_to_usec(s.bufferBytes.load(), &s.streamFormat)));
}

}  // namespace platform::audio
