#pragma once
// A small pull-model audio graph: nodes in a chain ending at the engine's main mixer, rendered
// block by block by an output device (PulseAudio) or offline by the caller (manual rendering).
//
// Besides rendering, the engine maps the output device's playback clock back through the chain,
// so that every node learns which of its own frames the listener is hearing now. The player node
// uses that to fire "played back" completions and to report a heard playhead.
//
// Threads: render() runs on the output's thread (or the caller of renderOffline); heard() runs
// on the engine's notification thread, on a thread calling updateHeard(), or on the caller of
// renderOffline. The notification thread does not poll the device clock: it sleeps until the
// earliest frame a node waits to hear is due (checking the output's health at least once a
// second), and a node that adds such an event while rendering wakes it. Nodes guard what those
// threads share with the threads that configure them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/audio/AudioFormat.hpp"

namespace platform::audio {

// The engine could not be configured or started (no device, no server, a bad connection).
class AudioEngineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The graph's processing format: deinterleaved 32-bit float at `sampleRate` with `channels`
// channels. Throws std::invalid_argument for a rate or channel count of no use.
AudioFormat standardFormat(double sampleRate, std::uint32_t channels);
// True for deinterleaved 32-bit float with a finite positive rate and at least one channel.
bool isStandardFormat(const AudioFormat& format) noexcept;
// A zero-filled buffer in a standard format with frame length 0, shared so it can be scheduled;
// nullptr when the format is not standard, the capacity exceeds 32-bit frame counts, or memory
// for it cannot be had.
std::shared_ptr<AudioPCMBuffer> makeBuffer(const AudioFormat& format, std::uint64_t frameCapacity);
// The samples of one channel of a standard-format buffer.
float* channelData(AudioPCMBuffer& buffer, std::uint32_t channel) noexcept;
const float* channelData(const AudioPCMBuffer& buffer, std::uint32_t channel) noexcept;

class AudioEngine;

class AudioNode {
 public:
  virtual ~AudioNode() = default;
  AudioNode(const AudioNode&) = delete;
  AudioNode& operator=(const AudioNode&) = delete;

  // The format of this node's output connection (not a standard format until connected).
  const AudioFormat& outputFormat() const noexcept { return format_; }

 protected:
  AudioNode() = default;

  // Called by the engine when it starts, before any render, with the node's output format and
  // the largest block it will ask for.
  virtual void prepare(const AudioFormat& format, std::uint32_t maximumFrames);
  // Produces `frames` frames into the deinterleaved planes `channels` (format_.channelCount of
  // them). Render thread.
  virtual void render(std::uint32_t frames, float* const* channels) = 0;
  // Frames by which this node delays its input.
  virtual std::uint32_t latencyFrames() const { return 0; }
  // The position on this node's input timeline (frames pulled from the input) that produced the
  // frame `outputFrame` of its output timeline. May be negative or fractional.
  virtual double inputFrameFor(double outputFrame) const { return outputFrame - latencyFrames(); }
  // The inverse of inputFrameFor: the output frame that input frame `inputFrame` becomes.
  virtual double outputFrameFor(double inputFrame) const { return inputFrame + latencyFrames(); }
  // The frame of this node's output timeline at whose hearing the node next has something to do
  // in heard() (a completion to fire); none when nothing is due. Any thread.
  virtual std::optional<double> nextHeardEvent() const { return std::nullopt; }
  // Tells the engine that nextHeardEvent() has become due earlier than it said before (a node calls
  // it from its render thread). Does nothing while the node is not attached to a running engine.
  void heardEventAdded();
  // The listener now hears this node's output frame `outputFrame`. Notification thread; no lock
  // of the engine is held.
  virtual void heard(double outputFrame) { (void)outputFrame; }

  // Pulls `frames` frames from the connected input into `channels`; zeros when unconnected.
  void renderInput(std::uint32_t frames, float* const* channels);

  AudioFormat format_;
  std::uint32_t maximumFrames_ = 0;

 private:
  friend class AudioEngine;
  AudioNode* input_ = nullptr;
  AudioEngine* engine_ = nullptr;  // set while the node is attached
};

// A node that processes its input in place. With `bypass` set the input passes untouched.
class AudioEffectNode : public AudioNode {
 public:
  void setBypass(bool bypass) noexcept { bypass_.store(bypass, std::memory_order_relaxed); }
  bool bypass() const noexcept { return bypass_.load(std::memory_order_relaxed); }

 protected:
  void render(std::uint32_t frames, float* const* channels) override;
  // Processes one block in place. Render thread.
  virtual void process(std::uint32_t frames, float* const* channels) = 0;

 private:
  std::atomic<bool> bypass_{false};
};

// The engine's main mixer: one input, scaled by the output volume.
class MixerNode final : public AudioNode {
 public:
  void setOutputVolume(float volume) noexcept { volume_.store(volume, std::memory_order_relaxed); }
  float outputVolume() const noexcept { return volume_.load(std::memory_order_relaxed); }

 protected:
  void render(std::uint32_t frames, float* const* channels) override;

 private:
  std::atomic<float> volume_{1.0f};
};

// Where rendered audio goes: a device stream that pulls blocks and reports its playback clock.
class AudioOutput {
 public:
  // Fills `channels` (deinterleaved) with `frames` frames. Called on the output's own thread.
  using RenderBlock = std::function<void(std::uint32_t frames, float* const* channels)>;

  virtual ~AudioOutput() = default;
  // Opens the stream in `format` and starts pulling; throws AudioEngineError on failure.
  virtual void start(const AudioFormat& format, RenderBlock render) = 0;
  // Lets the device play out what it holds, then closes the stream.
  virtual void stop() = 0;
  // Frames of the stream the listener has heard so far (the device's playback clock); 0 before
  // the first timing information.
  virtual std::int64_t heardFrames() = 0;
  // True once the stream has broken down (server gone, device lost).
  virtual bool failed() const { return false; }
  // Lets the output say at once that it broke down: it calls `failed` (from any thread) once
  // failed() has become true. False where it cannot, and the engine then looks at failed() once a
  // second. Called before start().
  virtual bool notifyFailure(std::function<void()> failed) {
    (void)failed;
    return false;
  }
  // Times the device ran dry (the stream's buffer emptied while playing) so far.
  virtual std::int64_t underruns() const { return 0; }
};

class AudioEngine {
  friend class AudioNode;  // heardEventAdded() wakes the notification thread

 public:
  AudioEngine();
  ~AudioEngine();
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  // The engine keeps attached nodes alive.
  void attach(std::shared_ptr<AudioNode> node);
  // Makes `from` the input of `to`, in `format` (the format of `from`'s output). Both must be
  // attached (the main mixer always is). Throws std::invalid_argument otherwise.
  void connect(AudioNode& from, AudioNode& to, const AudioFormat& format);
  MixerNode& mainMixerNode() noexcept { return *mixer_; }

  // The device to play through; without one, start() opens a PulseAudio stream.
  void setOutput(std::unique_ptr<AudioOutput> output);
  // Renders only through renderOffline(), at most `maximumFrameCount` frames a call. The heard
  // clock follows the rendered frames delayed by `outputLatencyFrames` (a simulated device).
  void enableManualRenderingMode(std::uint32_t maximumFrameCount, std::uint32_t outputLatencyFrames = 0);

  // Prepares every node of the chain and starts the output; throws AudioEngineError.
  void start();
  // Plays out what the output holds and closes it. Safe to call twice.
  void stop();
  bool isRunning() const noexcept { return running_.load(); }
  // Called once, on the engine's notification thread, when the output breaks down while running.
  void setFailureHandler(std::function<void()> handler);

  // Manual rendering: renders `frames` frames (at most the maximum given) into `buffer`, sets
  // its frame length, advances the heard clock and fires due completions on this thread.
  void renderOffline(std::uint32_t frames, AudioPCMBuffer& buffer);

  // Reads the output's playback clock now and lets every node hear it (firing due completions on
  // the calling thread), so that heard playheads are current. Does nothing unless the engine runs
  // an output device.
  void updateHeard();
  // Frames of the main mixer's output heard so far.
  std::int64_t heardFrames() const noexcept { return heard_.load(); }
  // Frames by which the chain delays audio between the first node and the output.
  std::uint32_t chainLatencyFrames() const;
  // The frame of the main mixer's output that frame `frame` of `node`'s output becomes, carried
  // through the nodes after it. Throws std::invalid_argument for a node that is not in the chain.
  double outputFrameFor(const AudioNode& node, double frame) const;
  // Times the output device ran dry so far (0 in manual rendering).
  std::int64_t outputUnderruns() const { return output_ ? output_->underruns() : 0; }

 private:
  std::vector<AudioNode*> chain() const;  // main mixer first, then its input, and so on
  // Frame `frame` of the output of nodes[i] carried to the mixer's output through nodes[i-1] .. nodes[0].
  static double carriedToOutput(const std::vector<AudioNode*>& nodes, std::size_t i, double frame);
  void renderBlock(std::uint32_t frames, float* const* channels);
  void notifyHeard(std::int64_t outputFrames);
  // Output frames until the earliest event a node waits to hear; none when nothing is due.
  std::optional<double> framesUntilNextEvent() const;
  void wakeNotifier();

  std::shared_ptr<MixerNode> mixer_;
  std::vector<std::shared_ptr<AudioNode>> attached_;
  std::unique_ptr<AudioOutput> output_;
  bool manual_ = false;
  std::uint32_t maximumFrames_ = 1024;
  std::uint32_t manualLatency_ = 0;
  std::int64_t rendered_ = 0;
  std::vector<float*> renderPlanes_;  // render thread only
  std::atomic<std::int64_t> heard_{0};
  std::atomic<bool> running_{false};
  std::mutex heardMutex_;  // one notifier at a time
  std::function<void()> failureHandler_;
  std::mutex wakeMutex_;
  std::stop_source nap_;  // the notification thread's current sleep; guarded by wakeMutex_
  bool woken_ = false;    // guarded by wakeMutex_
  std::jthread notifier_;
};

}  // namespace platform::audio
