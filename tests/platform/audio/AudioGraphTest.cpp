#include "platform/audio/AudioGraph.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/audio/Dynamics.hpp"
#include "platform/audio/TimePitch.hpp"
#include "tests/support/ManualClock.hpp"
#include "platform/audio/PlayerNode.hpp"
#include "tests/platform/audio/GraphTestSupport.hpp"

namespace platform::audio {
namespace {

using testing::bufferOf;
using testing::OfflineChain;
using testing::renderMono;

TEST(GraphBufferTest, GraphBuffersAreDeinterleavedFloatWithThirtyTwoBitFrameCounts) {
  EXPECT_THROW(standardFormat(0, 1), std::invalid_argument);
  EXPECT_THROW(standardFormat(24000, 0), std::invalid_argument);
  EXPECT_EQ(makeBuffer(standardFormat(24000, 1), 0x100000000ull), nullptr);
  EXPECT_EQ(makeBuffer(*AudioFormat::make(SampleFormat::int16, 24000, 1, false), 10), nullptr);
  EXPECT_EQ(makeBuffer(*AudioFormat::make(SampleFormat::float32, 24000, 2, true), 10), nullptr);

  auto buffer = makeBuffer(standardFormat(48000, 2), 100);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->frameCapacity(), 100u);
  EXPECT_EQ(buffer->frameLength(), 0u);
  channelData(*buffer, 1)[99] = 0.5f;
  EXPECT_EQ(buffer->sampleAsFloat(1, 99), 0.5f);
  for (std::uint32_t i = 0; i < 100; ++i) EXPECT_EQ(channelData(*buffer, 0)[i], 0.0f);
}

TEST(PlayerNodeTest, PlaysBuffersBackToBackThenSilenceWhileTheTimelineRunsOn) {
  OfflineChain chain(nullptr);
  chain.start();
  chain.player->scheduleBuffer(bufferOf({1, 2, 3}));
  chain.player->scheduleBuffer(bufferOf({4, 5}));
  const auto out = renderMono(chain.engine, 8, 4);
  EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 4, 5, 0, 0, 0}));
  EXPECT_EQ(chain.player->renderPlayhead(), 8);
  EXPECT_EQ(chain.player->heardPlayhead(), 8);

  // A buffer scheduled on a starved player starts at the render playhead.
  chain.player->scheduleBuffer(bufferOf({7}));
  EXPECT_EQ(renderMono(chain.engine, 2, 2), (std::vector<float>{7, 0}));
}

TEST(PlayerNodeTest, NothingPlaysAndNoTimePassesBeforePlay) {
  OfflineChain chain(nullptr);
  chain.engine.start();
  chain.player->scheduleBuffer(bufferOf({1, 2}));
  EXPECT_EQ(renderMono(chain.engine, 3), (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(chain.player->renderPlayhead(), 0);
  chain.player->play();
  EXPECT_EQ(renderMono(chain.engine, 3), (std::vector<float>{1, 2, 0}));
  EXPECT_EQ(chain.player->renderPlayhead(), 3);
  EXPECT_EQ(chain.player->heardPlayhead(), 3);
}

TEST(PlayerNodeTest, CompletionFiresWhenTheLastFrameHasBeenHeardNotRendered) {
  OfflineChain chain(nullptr, 24000, /*latency*/ 100);
  chain.start();
  int completed = 0;
  chain.player->scheduleBuffer(bufferOf(std::vector<float>(50, 0.5f)), [&] { ++completed; });
  renderMono(chain.engine, 100, 50);
  EXPECT_EQ(chain.player->renderPlayhead(), 100);
  EXPECT_EQ(chain.player->heardPlayhead(), 0);
  EXPECT_EQ(completed, 0);
  renderMono(chain.engine, 49, 49);
  EXPECT_EQ(chain.player->heardPlayhead(), 49);
  EXPECT_EQ(completed, 0);
  renderMono(chain.engine, 1, 1);
  EXPECT_EQ(chain.player->heardPlayhead(), 50);
  EXPECT_EQ(completed, 1);
  renderMono(chain.engine, 500);
  EXPECT_EQ(completed, 1);
}

TEST(PlayerNodeTest, RefusesABufferOfAnotherChannelCount) {
  OfflineChain chain(nullptr);
  chain.start();
  auto stereo = makeBuffer(standardFormat(24000, 2), 4);
  EXPECT_THROW(chain.player->scheduleBuffer(std::move(stereo)), std::invalid_argument);
  EXPECT_THROW(chain.player->scheduleBuffer(nullptr), std::invalid_argument);
}

TEST(AudioEngineTest, MixerVolumeScalesTheOutput) {
  OfflineChain chain(nullptr);
  chain.engine.mainMixerNode().setOutputVolume(0.5f);
  chain.start();
  EXPECT_EQ(chain.play({1, -1, 0.5f}, 3), (std::vector<float>{0.5f, -0.5f, 0.25f}));
}

TEST(AudioEngineTest, ConnectionsAndModesAreChecked) {
  AudioEngine engine;
  auto player = std::make_shared<PlayerNode>();
  auto other = std::make_shared<PlayerNode>();
  engine.attach(player);
  const auto format = standardFormat(24000, 1);
  EXPECT_THROW(engine.connect(*other, engine.mainMixerNode(), format), std::invalid_argument);
  EXPECT_THROW(engine.connect(*player, *player, format), std::invalid_argument);
  EXPECT_THROW(engine.connect(*player, engine.mainMixerNode(), *AudioFormat::make(SampleFormat::int16, 24000, 1, false)), std::invalid_argument);
  engine.connect(*player, engine.mainMixerNode(), format);
  engine.enableManualRenderingMode(256);
  auto buffer = makeBuffer(format, 512);
  EXPECT_THROW(engine.renderOffline(16, *buffer), std::logic_error);  // not started
  engine.start();
  EXPECT_THROW(engine.renderOffline(512, *buffer), std::invalid_argument);  // over the maximum
  EXPECT_THROW(engine.connect(*player, engine.mainMixerNode(), format), std::logic_error);
}

TEST(AudioEngineTest, StartFailsWithoutAnInput) {
  AudioEngine engine;
  engine.enableManualRenderingMode(256);
  EXPECT_THROW(engine.start(), AudioEngineError);
}

TEST(AudioEngineTest, HeardClockMapsBackThroughTheLimitersLookAhead) {
  auto limiter = std::make_shared<PeakLimiter>();
  limiter->setParameter(PeakLimiter::attackTime, 0.002f);
  OfflineChain chain(limiter, 24000, /*latency*/ 10);
  chain.start();
  EXPECT_EQ(chain.engine.chainLatencyFrames(), 48u);
  int completed = 0;
  chain.player->scheduleBuffer(bufferOf(std::vector<float>(100, 0.1f)), [&] { ++completed; });
  renderMono(chain.engine, 157, 157);  // heard output 147 = player frame 99
  EXPECT_EQ(chain.player->heardPlayhead(), 99);
  EXPECT_EQ(completed, 0);
  renderMono(chain.engine, 1, 1);
  EXPECT_EQ(chain.player->heardPlayhead(), 100);
  EXPECT_EQ(completed, 1);
}

// A device whose playback clock is the manual clock: from its first pull on, it has played the
// elapsed time's frames, never more than it was given.
class ManualDevice final : public AudioOutput {
 public:
  void start(const AudioFormat& format, RenderBlock render) override {
    format_ = format;
    render_ = std::move(render);
  }
  void stop() override {}
  std::int64_t heardFrames() override {
    std::lock_guard lock(mutex_);
    if (!started_) return 0;  // not yet playing
    const double seconds = std::chrono::duration<double>(currentClock().now() - *started_).count();
    return std::min(pulled_, static_cast<std::int64_t>(seconds * format_.sampleRate));
  }
  // Pulls `frames` frames through the graph, as the device's thread would.
  void pull(std::uint32_t frames) {
    std::vector<float> samples(frames);
    float* planes[] = {samples.data()};
    render_(frames, planes);
    std::lock_guard lock(mutex_);
    pulled_ += frames;
  }
  // Starts playing what was pulled: the clock runs from the time returned on.
  std::chrono::steady_clock::time_point play() {
    std::lock_guard lock(mutex_);
    started_ = currentClock().now();
    return *started_;
  }

 private:
  AudioFormat format_;
  RenderBlock render_;
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> started_;
  std::int64_t pulled_ = 0;
};

// The notification thread sleeps until a completion is due by the device clock (through the
// time-pitch unit's rate) instead of sampling the clock every few milliseconds: half a second of
// audio at rate 2 is heard a quarter of a second after it was pulled, and the thread gets there
// in a few naps, none shorter than 5 ms.
TEST(AudioEngineTest, CompletionsWaitForTheirDueTimeInFewWakeUps) {
  for (const float rate : {1.0f, 2.0f}) {
    SCOPED_TRACE(rate);
    testsupport::ManualClockScope time;
    auto device = std::make_unique<ManualDevice>();
    ManualDevice& output = *device;
    AudioEngine engine;
    auto player = std::make_shared<PlayerNode>();
    auto pitch = std::make_shared<TimePitch>();
    pitch->setRate(rate);
    const auto format = standardFormat(24000, 1);
    engine.attach(player);
    engine.attach(pitch);
    engine.connect(*player, *pitch, format);
    engine.connect(*pitch, engine.mainMixerNode(), format);
    engine.setOutput(std::move(device));

    std::atomic<bool> playing{false};
    std::atomic<bool> completed{false};
    std::mutex mutex;
    std::vector<double> naps;  // the notification thread's sleeps from play() to the completion
    std::chrono::steady_clock::time_point completedAt{};
    time.clock.onSleep([&](std::chrono::nanoseconds duration) {
      if (completed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // keeps the idle loop slow
        return;
      }
      if (!playing) return;
      std::lock_guard lock(mutex);
      naps.push_back(std::chrono::duration<double>(duration).count());
    });
    engine.start();
    player->play();
    player->scheduleBuffer(testing::bufferOf(testing::sine(440, 0.3, 12000)), [&] {
      completedAt = currentClock().now();
      completed = true;
    });
    // Enough output for the whole buffer, however the unit stretches it; then the device plays.
    for (int i = 0; i < 64; ++i) output.pull(480);
    const auto playedAt = output.play();
    playing = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!completed && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    engine.stop();
    ASSERT_TRUE(completed) << "the buffer's completion never fired";

    std::lock_guard lock(mutex);
    // Heard on time: not before the device played its last frame, and late by at most one nap
    // begun as the device started.
    const double due = 0.5 / rate;
    const double heard = std::chrono::duration<double>(completedAt - playedAt).count();
    EXPECT_GE(heard, due - 0.001);
    EXPECT_LE(heard, due + 0.26);
    EXPECT_LE(naps.size(), 10u) << "polled instead of sleeping until due";
    for (double nap : naps) EXPECT_GE(nap, 0.005 - 1e-9);
  }
}

}  // namespace
}  // namespace platform::audio
