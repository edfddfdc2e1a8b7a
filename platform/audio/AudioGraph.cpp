/*
 * Renders a chain of audio nodes and tells each node which of its frames is being heard. Rendering
 * is pulled: the engine asks the mixer, each node asks its input first, and all work in place on
 * one set of channel planes. The playback position travels the same way, translated at each node
 * from its output timeline to its input timeline. With a device, a notification thread sleeps
 * until the next awaited frame is due; in manual mode renderOffline does both jobs on the caller's
 * thread. Nodes are attached, then connected, before start(), and connections cannot change while
 * the engine runs.
 */
#include "platform/audio/AudioGraph.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "platform/audio/PulseOutput.hpp"
#include "platform/core/Clock.hpp"

namespace platform::audio {

AudioFormat standardFormat(double sampleRate, std::uint32_t channels) {
  const auto format = AudioFormat::make(SampleFormat::float32, sampleRate, channels, false);
  if (!format) throw std::invalid_argument("no audio format has this rate and channel count");
  return *format;
}

// A default AudioFormat fails here with rate 0 and no channels, which is how connect() and start()
// recognise a node whose format is not set yet.
bool isStandardFormat(const AudioFormat& format) noexcept {
  return format.commonFormat == SampleFormat::float32 && !format.interleaved && std::isfinite(format.sampleRate) &&
         format.sampleRate > 0 && format.channelCount > 0;
}

std::shared_ptr<AudioPCMBuffer> makeBuffer(const AudioFormat& format, std::uint64_t frameCapacity) {
  // The range check has to come before the cast below, which would turn 2^32 + 1 frames into 1.
  if (!isStandardFormat(format) || frameCapacity > std::numeric_limits<std::uint32_t>::max()) return nullptr;
  auto buffer = AudioPCMBuffer::make(format, static_cast<std::uint32_t>(frameCapacity));
  if (!buffer) return nullptr;
  // AudioPCMBuffer::make handles its own allocation failure; this guards the separate allocation
  // made by make_shared.
  try {
    return std::make_shared<AudioPCMBuffer>(std::move(*buffer));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// The channel must be below bufferCount(): bufferBytes throws for a bad index, and leaving a
// noexcept function that way ends the program.
float* channelData(AudioPCMBuffer& buffer, std::uint32_t channel) noexcept {
  return reinterpret_cast<float*>(buffer.bufferBytes(channel).data());
}

const float* channelData(const AudioPCMBuffer& buffer, std::uint32_t channel) noexcept {
  return reinterpret_cast<const float*>(buffer.bufferBytes(channel).data());
}

void AudioNode::prepare(const AudioFormat& format, std::uint32_t maximumFrames) {
  format_ = format;
  maximumFrames_ = maximumFrames;
}

// The input writes straight into the caller's planes, so a whole chain needs no buffers between
// nodes. Without an input the planes are cleared, as they may still hold old samples.
void AudioNode::renderInput(std::uint32_t frames, float* const* channels) {
  if (input_) {
    input_->render(frames, channels);
    return;
  }
  for (std::uint32_t c = 0; c < format_.channelCount; ++c) std::memset(channels[c], 0, sizeof(float) * frames);
}

// The input is pulled even in bypass, so the nodes before this one keep advancing.
void AudioEffectNode::render(std::uint32_t frames, float* const* channels) {
  renderInput(frames, channels);
  if (!bypass()) process(frames, channels);
}

void MixerNode::render(std::uint32_t frames, float* const* channels) {
  renderInput(frames, channels);
  // Read once, so a block has one gain throughout and a volume change takes effect at the next
  // block.
  const float volume = outputVolume();
  if (volume == 1.0f) return;
  for (std::uint32_t c = 0; c < format_.channelCount; ++c) {
    float* samples = channels[c];
    for (std::uint32_t i = 0; i < frames; ++i) samples[i] *= volume;
  }
}

AudioEngine::AudioEngine() : mixer_(std::make_shared<MixerNode>()) {}

AudioEngine::~AudioEngine() {
  try {
    stop();
  } catch (const std::exception&) {
    // A failing device at teardown has nothing left to report to.
  }
}

void AudioNode::heardEventAdded() {
  if (engine_) engine_->wakeNotifier();
}

// Attaching the same node again adds no second entry. The node's pointer back to the engine is
// what lets heardEventAdded() reach the notification thread.
void AudioEngine::attach(std::shared_ptr<AudioNode> node) {
  if (!node) throw std::invalid_argument("cannot attach a null node");
  node->engine_ = this;
  if (std::find(attached_.begin(), attached_.end(), node) == attached_.end()) attached_.push_back(std::move(node));
}

void AudioEngine::connect(AudioNode& from, AudioNode& to, const AudioFormat& format) {
  const auto isAttached = [&](const AudioNode& node) {
    return &node == mixer_.get() ||
           std::any_of(attached_.begin(), attached_.end(), [&](const auto& held) { return held.get() == &node; });
  };
  if (!isAttached(from) || !isAttached(to)) throw std::invalid_argument("connect: both nodes must be attached");
  if (&from == &to) throw std::invalid_argument("connect: a node cannot feed itself");
  if (!isStandardFormat(format)) throw std::invalid_argument("connect: the graph renders deinterleaved float");
  if (running_) throw std::logic_error("connect: the engine is running");
  // A plain pointer, replacing any earlier input; attached_ or mixer_ keeps the node alive.
  to.input_ = &from;
  from.format_ = format;
  // The mixer and every node downstream render in the format of their input connection.
  if (!isStandardFormat(to.format_)) to.format_ = format;
}

void AudioEngine::setOutput(std::unique_ptr<AudioOutput> output) {
  if (running_) throw std::logic_error("setOutput: the engine is running");
  output_ = std::move(output);
}

void AudioEngine::enableManualRenderingMode(std::uint32_t maximumFrameCount, std::uint32_t outputLatencyFrames) {
  if (running_) throw std::logic_error("enableManualRenderingMode: the engine is running");
  if (maximumFrameCount == 0) throw std::invalid_argument("maximum frame count must be positive");
  // Nothing sets this back, so the engine stays in manual mode. The maximum also becomes the block
  // size that start() announces to the nodes.
  manual_ = true;
  maximumFrames_ = maximumFrameCount;
  manualLatency_ = outputLatencyFrames;
}

std::vector<AudioNode*> AudioEngine::chain() const {
  std::vector<AudioNode*> nodes;
  for (AudioNode* node = mixer_.get(); node; node = node->input_) {
    // connect() refuses only a node feeding itself. A longer loop, such as A into B into A, is
    // found here, before render() could recurse through it without end.
    if (std::find(nodes.begin(), nodes.end(), node) != nodes.end()) {
      throw AudioEngineError("the audio graph has a cycle");
    }
    nodes.push_back(node);
  }
  return nodes;
}

std::uint32_t AudioEngine::chainLatencyFrames() const {
  std::uint32_t total = 0;
  for (AudioNode* node : chain()) total += node->latencyFrames();
  return total;
}

void AudioEngine::start() {
  if (running_) return;
  const auto nodes = chain();
  if (!mixer_->input_) throw AudioEngineError("the main mixer has no input");
  // The mixer takes on its input's format, so the rate and channel count of the last connection
  // become those of the output.
  const AudioFormat format = mixer_->input_->format_;
  mixer_->format_ = format;
  // Runs from the source end to the mixer, so each node is prepared after the one that feeds it.
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    AudioNode* node = *it;
    node->prepare(isStandardFormat(node->format_) ? node->format_ : format, maximumFrames_);
    // The nodes share one set of planes, so a node with a different channel count would leave
    // planes unfilled or write past the list.
    if (node->format_.channelCount != format.channelCount) {
      throw AudioEngineError("every connection of the chain must have the same channel count");
    }
  }
  // Both clocks restart at zero; otherwise notifyHeard(), which never moves backwards, would hold
  // the position of the previous run.
  rendered_ = 0;
  heard_ = 0;
  renderPlanes_.assign(format.channelCount, nullptr);
  if (manual_) {
    running_ = true;
    return;
  }
  if (!output_) output_ = std::make_unique<PulseOutput>();
  // Registered before the stream starts so that an early breakdown is not missed. If it is
  // reported before the thread exists, woken_ keeps it and the first nap is skipped.
  const bool failureTold = output_->notifyFailure([this] { wakeNotifier(); });
  output_->start(format, [this](std::uint32_t frames, float* const* channels) { renderBlock(frames, channels); });
  running_ = true;
  notifier_ = std::jthread([this, failureTold](std::stop_token stop) {
    // Completions fire from here. Rather than sampling the device clock every few milliseconds,
    // the thread sleeps until the next event is due by the clock's estimate, then checks; never
    // less than 5 ms (a clock that stands still, as in an underrun, must not make it spin). An
    // output that says when it breaks down wakes it then; one that cannot is looked at once a
    // second. Nothing else wakes it: each wake-up of an otherwise idle thread costs more than the
    // check (a tenth of a millisecond on a virtual machine).
    constexpr auto shortest = std::chrono::nanoseconds(std::chrono::milliseconds(5));
    const auto longest = std::chrono::nanoseconds(failureTold ? std::chrono::hours(1) : std::chrono::seconds(1));
    auto wait = shortest;
    for (;;) {
      // One nap at a time, cut short by stop() or by a node that added an earlier event.
      std::stop_source nap;
      bool woken = false;
      {
        // Publishing the new nap and taking woken_ under one lock means no wake-up is lost: an
        // earlier one is found in the flag, a later one stops this nap.
        std::lock_guard lock(wakeMutex_);
        nap_ = nap;
        woken = std::exchange(woken_, false);
      }
      if (!woken) {
        // Passes a stop of the thread on to the nap. If the stop was already requested, the
        // callback runs during construction and the sleep ends at once.
        std::stop_callback stopping(stop, [&nap] { nap.request_stop(); });
        currentClock().sleepFor(wait, nap.get_token());
      }
      {
        std::lock_guard lock(wakeMutex_);
        // The checks below answer any wake-up up to this point. One arriving later sets the flag
        // again and cancels the next sleep.
        woken_ = false;
      }
      if (stop.stop_requested()) return;
      if (output_->failed()) {
        // Runs on this thread, which stop() joins, so the handler must leave calling stop() to
        // another thread. The engine still counts as running until then.
        if (failureHandler_) failureHandler_();
        return;
      }
      // Comes before the estimate, which measures from heard_.
      notifyHeard(output_->heardFrames());
      wait = longest;
      if (const auto frames = framesUntilNextEvent()) {
        // A little past the estimate, so that one wake-up usually finds the event heard.
        const auto due = std::chrono::duration<double>(std::max(*frames, 0.0) / mixer_->format_.sampleRate) +
                         std::chrono::microseconds(500);
        // At 48000 Hz, 4800 frames give 100.5 ms; 48 frames give 1.5 ms, raised to 5 ms. An
        // overdue event counts as 0 frames and also waits 5 ms.
        wait = std::clamp(std::chrono::duration_cast<std::chrono::nanoseconds>(due), shortest, longest);
      }
    }
  });
}

void AudioEngine::wakeNotifier() {
  std::lock_guard lock(wakeMutex_);
  woken_ = true;
  nap_.request_stop();
}

double AudioEngine::carriedToOutput(const std::vector<AudioNode*>& nodes, std::size_t i, double frame) {
  // Starts at the node after nodes[i], because the frame is already on that node's own output
  // timeline. For i = 2 it applies nodes[1], then nodes[0]; for i = 0 the frame is unchanged.
  for (std::size_t j = i; j-- > 0;) frame = nodes[j]->outputFrameFor(frame);
  return frame;
}

double AudioEngine::outputFrameFor(const AudioNode& node, double frame) const {
  const auto nodes = chain();  // mixer first
  const auto at = std::find(nodes.begin(), nodes.end(), &node);
  if (at == nodes.end()) throw std::invalid_argument("outputFrameFor: the node is not in the chain");
  return carriedToOutput(nodes, static_cast<std::size_t>(at - nodes.begin()), frame);
}

std::optional<double> AudioEngine::framesUntilNextEvent() const {
  // Each node's event, carried forward to the mixer's output timeline through the nodes after it.
  std::optional<double> earliest;
  const auto nodes = chain();  // mixer first
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    std::optional<double> frame = nodes[i]->nextHeardEvent();
    if (!frame) continue;
    *frame = carriedToOutput(nodes, i, *frame);
    // Compared only after being carried to the mixer's timeline, since frame numbers of different
    // nodes are not comparable: frame 1000 before a 256-frame delay is heard at 1256.
    if (!earliest || *frame < *earliest) earliest = frame;
  }
  if (!earliest) return std::nullopt;
  return *earliest - static_cast<double>(heard_.load());
}

void AudioEngine::updateHeard() {
  if (manual_ || !running_ || !output_) return;
  notifyHeard(output_->heardFrames());
}

void AudioEngine::setFailureHandler(std::function<void()> handler) {
  if (running_) throw std::logic_error("setFailureHandler: the engine is running");
  failureHandler_ = std::move(handler);
}

void AudioEngine::stop() {
  if (!running_) return;
  // The thread is joined before the output is closed, because it reads the output's clock and
  // state.
  if (notifier_.joinable()) {
    notifier_.request_stop();
    notifier_.join();
  }
  if (!manual_ && output_) output_->stop();
  running_ = false;
}

void AudioEngine::renderBlock(std::uint32_t frames, float* const* channels) {
  // One block of at most maximumFrames_ at a time; the planes advance past each block.
  std::copy(channels, channels + renderPlanes_.size(), renderPlanes_.begin());
  while (frames > 0) {
    // Nodes were prepared for at most maximumFrames_, while a device may ask for more: 2500 frames
    // with a limit of 1024 become 1024, 1024 and 452.
    const std::uint32_t block = std::min(frames, maximumFrames_);
    // render() is protected in MixerNode; the engine is a friend of AudioNode only, hence the call
    // through the base.
    static_cast<AudioNode&>(*mixer_).render(block, renderPlanes_.data());
    for (auto& plane : renderPlanes_) plane += block;
    frames -= block;
  }
}

void AudioEngine::renderOffline(std::uint32_t frames, AudioPCMBuffer& buffer) {
  if (!manual_ || !running_) throw std::logic_error("renderOffline needs a running engine in manual rendering mode");
  if (frames > maximumFrames_ || frames > buffer.frameCapacity()) {
    throw std::invalid_argument("renderOffline: more frames than the maximum or the buffer holds");
  }
  if (buffer.format().channelCount != mixer_->format_.channelCount) {
    throw std::invalid_argument("renderOffline: the buffer's channel count differs from the engine's");
  }
  std::vector<float*> planes(buffer.format().channelCount);
  // channelData treats each array as one channel of floats, so the buffer has to be in a standard
  // format, as makeBuffer gives.
  for (std::uint32_t c = 0; c < planes.size(); ++c) planes[c] = channelData(buffer, c);
  renderBlock(frames, planes.data());
  buffer.setFrameLength(frames);
  rendered_ += frames;
  // With a simulated latency of 512 frames, the heard clock stays at 0 until 512 are rendered and
  // reads 512 after 1024.
  notifyHeard(std::max<std::int64_t>(0, rendered_ - manualLatency_));
}

// Callers on different threads may bring an older reading, so the larger position wins and the
// clock never runs back. The mutex stays held while heard() runs, so a node must not call
// updateHeard() from there.
void AudioEngine::notifyHeard(std::int64_t outputFrames) {
  std::lock_guard lock(heardMutex_);
  outputFrames = std::max(outputFrames, heard_.load());
  heard_ = outputFrames;
  double frame = static_cast<double>(outputFrames);
  for (AudioNode* node = mixer_.get(); node; node = node->input_) {
    node->heard(frame);
    // A node's input position is the output position of the node feeding it: with 1000 frames
    // heard and a 256-frame delay, the node before it hears 744. The value can be negative early
    // on.
    frame = node->inputFrameFor(frame);
  }
}

}  // namespace platform::audio
