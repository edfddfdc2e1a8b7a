#include "platform/audio/AudioGraph.hpp"

#include <gtest/gtest.h>

#include "platform/audio/Dynamics.hpp"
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

}  // namespace
}  // namespace platform::audio
