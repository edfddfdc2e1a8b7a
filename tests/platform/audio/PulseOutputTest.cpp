#include "platform/audio/PulseOutput.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/audio/PlayerNode.hpp"
#include "tests/platform/audio/GraphTestSupport.hpp"
#include "tests/support/PulseServer.hpp"
#include "tests/support/TempDir.hpp"

namespace platform::audio {
namespace {

using namespace std::chrono_literals;

// Points this process's PulseAudio client at `server` for the lifetime of the object.
struct ClientOf {
  explicit ClientOf(const testsupport::PulseServer& server) {
    for (const auto& [name, value] : server.clientEnvironment()) {
      scoped.push_back(std::make_unique<testsupport::ScopedEnv>(name, value ? value->c_str() : nullptr));
    }
  }
  std::vector<std::unique_ptr<testsupport::ScopedEnv>> scoped;
};

TEST(PulseOutputTest, CompletionsFollowThePlaybackClockInRealTime) {
  testsupport::PulseServer server;
  ClientOf client(server);
  AudioEngine engine;
  auto player = std::make_shared<PlayerNode>();
  engine.attach(player);
  engine.connect(*player, engine.mainMixerNode(), standardFormat(24000, 1));
  engine.start();
  player->play();

  std::mutex mutex;
  std::condition_variable done;
  std::optional<std::chrono::steady_clock::time_point> finished;
  const auto started = std::chrono::steady_clock::now();
  player->scheduleBuffer(testing::bufferOf(testing::sine(440, 0.3, 12000)), [&] {
    std::lock_guard lock(mutex);
    finished = std::chrono::steady_clock::now();
    done.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, 5s, [&] { return finished.has_value(); })) << "the buffer was never heard";
  }
  // Half a second of audio is heard after about half a second: not when it was written (at once)
  // and not much later than the stream's latency allows.
  const double seconds = std::chrono::duration<double>(*finished - started).count();
  EXPECT_GE(seconds, 0.45);
  EXPECT_LT(seconds, 1.5);
  EXPECT_GE(player->heardPlayhead(), 12000);
  EXPECT_GE(engine.heardFrames(), 12000);
  EXPECT_LT(double(engine.heardFrames()), 24000 * (std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() + 0.1));
  engine.stop();
}

TEST(PulseOutputTest, StartFailsWithoutAServer) {
  testsupport::TempDir folder("pulse-none");
  testsupport::ScopedEnv address("PULSE_SERVER", ("unix:" + (folder / "none").string()).c_str());
  testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", folder.path().c_str());
  AudioEngine engine;
  auto player = std::make_shared<PlayerNode>();
  engine.attach(player);
  engine.connect(*player, engine.mainMixerNode(), standardFormat(24000, 1));
  EXPECT_THROW(engine.start(), AudioEngineError);
  EXPECT_FALSE(engine.isRunning());

  PulseOutput output;
  EXPECT_THROW(output.start(standardFormat(24000, 300), [](std::uint32_t, float* const*) {}), AudioEngineError);
}

}  // namespace
}  // namespace platform::audio
