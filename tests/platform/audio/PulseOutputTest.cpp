#include "platform/audio/PulseOutput.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/audio/PlayerNode.hpp"
#include "tests/platform/audio/FakeRealtimeKit.hpp"
#include "tests/platform/audio/GraphTestSupport.hpp"
#include "tests/support/Polling.hpp"
#include "tests/support/ChildProcess.hpp"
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
    ASSERT_TRUE(done.wait_for(lock, 60s, [&] { return finished.has_value(); })) << "the buffer was never heard";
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

// While only silence has been written the stream's buffer stays short, so that the first sound is
// not queued behind a long buffer of silence; the first block with sound grows it to the target.
TEST(PulseOutputTest, TheBufferStaysShortUntilTheFirstSound) {
  testsupport::PulseServer server;
  ClientOf client(server);
  PulseOutput output("corvane-test", 250ms, 20ms);
  std::atomic<bool> sound{false};
  std::atomic<int> silentBlocks{0};
  output.start(standardFormat(24000, 1), [&](std::uint32_t frames, float* const* channels) {
    const float value = sound ? 0.25f : 0.0f;
    if (!sound) ++silentBlocks;
    std::fill(channels[0], channels[0] + frames, value);
  });
  const auto waitFor = [](const std::function<bool()>& condition) { return testsupport::waitFor(condition, 60s); };
  ASSERT_TRUE(waitFor([&] { return silentBlocks >= 3; })) << "the stream asked for no data";
  EXPECT_LE(output.bufferLength(), 20ms);
  sound = true;
  ASSERT_TRUE(waitFor([&] { return output.bufferLength() >= 250ms; })) << output.bufferLength().count() << " ms";
  // The target, or on a machine so busy that the device ran dry since, the target doubled once for
  // each time it did (up to two seconds).
  std::int64_t underruns = 0;
  std::chrono::milliseconds length{0};
  do {
    underruns = output.underruns();
    length = output.bufferLength();
  } while (underruns != output.underruns());
  const std::int64_t doublings = std::min<std::int64_t>(underruns, 4);
  EXPECT_EQ(length, std::min<std::chrono::milliseconds>(2000ms, 250ms * (std::int64_t{1} << doublings)))
      << underruns << " underruns";
  output.stop();
}

// An announced silent lead-in goes to the server with the first request, whole, instead of ten
// milliseconds at a time through the short start buffer.
TEST(PulseOutputTest, AnAnnouncedLeadInIsWrittenWithTheFirstRequest) {
  testsupport::PulseServer server;
  ClientOf client(server);
  PulseOutput output("corvane-test", 250ms, 20ms);
  output.setSilentLeadIn(250ms);
  std::mutex mutex;
  std::vector<std::uint32_t> requests;
  output.start(standardFormat(24000, 1), [&](std::uint32_t frames, float* const* channels) {
    std::fill(channels[0], channels[0] + frames, 0.0f);
    std::lock_guard lock(mutex);
    requests.push_back(frames);
  });
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard lock(mutex);
      if (requests.size() >= 2) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  output.stop();
  std::lock_guard lock(mutex);
  ASSERT_GE(requests.size(), 2u) << "the stream asked for no data after the lead-in";
  EXPECT_GE(requests.front(), 6000u);  // 250 ms at 24 kHz
  EXPECT_LT(requests[1], 6000u);       // then the short buffer's refills again
}

// Once the caller says that sound follows (soundQueued), the buffer takes the target length at
// once, while only the lead-in's silence has been written: the sink runs at its share of the long
// buffer rather than at the short one's few milliseconds while the lead-in plays out. (The render
// here stays silent, so nothing but soundQueued can grow the buffer; the sound server runs without
// the recording of the monitor that keeps the sink short.)
TEST(PulseOutputTest, SoundQueuedBehindTheLeadInGrowsTheBufferAtOnce) {
  testsupport::PulseServer server(24000, 1, {}, false);
  ClientOf client(server);
  PulseOutput output("corvane-test", 250ms, 20ms);
  output.setSilentLeadIn(250ms);
  std::atomic<std::int64_t> rendered{0};
  output.start(standardFormat(24000, 1), [&](std::uint32_t frames, float* const* channels) {
    std::fill(channels[0], channels[0] + frames, 0.0f);
    rendered += frames;
  });
  ASSERT_TRUE(testsupport::waitFor([&] { return rendered >= 6000; }, 60s)) << "the lead-in was never asked for";
  const auto sinkUsec = [&] { return server.sinkLatency().value_or(testsupport::PulseServer::SinkLatency{}).configured; };
  EXPECT_LE(output.bufferLength(), 20ms);
  EXPECT_LT(sinkUsec(), 20'000) << "the short start buffer runs the sink at a few milliseconds";
  output.soundQueued();
  EXPECT_EQ(output.bufferLength(), 250ms);
  EXPECT_TRUE(testsupport::waitFor([&] { return sinkUsec() >= 20'000; }, 30s)) << "the sink runs at " << sinkUsec() << " usec";
  output.stop();
}

// A long target is taken in one step once sound is queued behind the lead-in (not a doubling at a
// time, each a change of the buffer that wakes the sound server and the writing thread), but the
// sink is held to a share the server's queue already holds until the writing thread has filled the
// longer buffer: here the answer to the server's request for it is held back, and meanwhile the
// sink runs at no more than the lead-in's quarter second. Once answered, the sink takes its usual
// share of the four seconds (1.75 s). The sound server runs without the recording of the monitor
// that keeps the sink short.
TEST(PulseOutputTest, ALongTargetIsTakenAtOnceWithTheSinkHeldToWhatIsQueued) {
  testsupport::PulseServer server(24000, 1, {}, false);
  ClientOf client(server);
  PulseOutput output("corvane-test", 250ms, 20ms);
  output.setSilentLeadIn(250ms);
  output.setBufferTarget([] { return 4000ms; });
  std::atomic<std::int64_t> rendered{0};
  std::atomic<bool> answerHeld{false};
  std::atomic<bool> answer{false};
  output.start(standardFormat(24000, 1), [&](std::uint32_t frames, float* const* channels) {
    // The first request after the buffer grew waits until the test has looked at the sink.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (output.bufferLength() >= 4000ms && !answer && std::chrono::steady_clock::now() < deadline) {
      answerHeld = true;
      std::this_thread::sleep_for(1ms);
    }
    std::fill(channels[0], channels[0] + frames, rendered >= 6000 ? 0.25f : 0.0f);
    rendered += frames;
  });
  ASSERT_TRUE(testsupport::waitFor([&] { return rendered >= 6000; }, 60s)) << "the lead-in was never asked for";
  output.soundQueued();
  EXPECT_EQ(output.bufferLength(), 4000ms) << "the buffer did not take the target at once";
  ASSERT_TRUE(testsupport::waitFor([&] { return answerHeld.load(); }, 60s)) << "the longer buffer was never asked for";
  const auto sinkUsec = [&] { return server.sinkLatency().value_or(testsupport::PulseServer::SinkLatency{}).configured; };
  for (int look = 0; look < 3; ++look) {
    const std::int64_t usec = sinkUsec();
    EXPECT_GT(usec, 0) << "pactl said no sink latency";
    EXPECT_LE(usec, 250'000) << "the sink takes more than is queued before the longer buffer is filled";
  }
  answer = true;
  EXPECT_TRUE(testsupport::waitFor([&] { return sinkUsec() >= 1'500'000; }, 30s))
      << "the sink runs at " << sinkUsec() << " usec with the four-second buffer filled";
  EXPECT_EQ(output.bufferLength(), 4000ms);
  output.stop();
}

// Once sound has been written the buffer follows the caller's target: longer at once (clamped to
// four seconds), shorter down to the start buffer. Requests longer than a block of the client's
// memory pool (1.4 s of 16-bit mono at 24 kHz) are written in full.
TEST(PulseOutputTest, TheBufferFollowsTheCallersTargetOnceSounded) {
  testsupport::PulseServer server;
  ClientOf client(server);
  PulseOutput output("corvane-test", 250ms, 20ms);
  std::atomic<int> targetMs{1000};
  output.setBufferTarget([&] { return std::chrono::milliseconds(targetMs.load()); });
  std::atomic<std::int64_t> written{0};
  output.start(standardFormat(24000, 1), [&](std::uint32_t frames, float* const* channels) {
    std::fill(channels[0], channels[0] + frames, 0.25f);
    written += frames;
  });
  const auto waitFor = [](const std::function<bool()>& condition) { return testsupport::waitFor(condition, 60s); };
  ASSERT_TRUE(waitFor([&] { return output.bufferLength() == 1000ms; })) << output.bufferLength().count() << " ms";
  targetMs = 60000;
  ASSERT_TRUE(waitFor([&] { return output.bufferLength() == 4000ms; })) << output.bufferLength().count() << " ms";
  // Of the four seconds the sink holds up to 7/16 and the server's queue the rest, refilled as the
  // sink renders: some seconds on, what is written is still well over a second ahead of the clock
  // (a one-second buffer would keep it a second ahead at most).
  std::this_thread::sleep_for(4s);
  std::int64_t ahead = 0;
  for (int i = 0; i < 300 && ahead < 24000 * 5 / 4; ++i) {
    ahead = std::max<std::int64_t>(ahead, written - output.heardFrames());
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GE(ahead, 24000 * 5 / 4) << "frames ahead of the clock";
  targetMs = 0;
  ASSERT_TRUE(waitFor([&] { return output.bufferLength() < 4000ms; })) << "the target never shrank the buffer";
  if (output.underruns() == 0) {
    EXPECT_EQ(output.bufferLength(), 20ms);
  } else {
    EXPECT_GE(output.bufferLength(), 500ms) << "an underrun's growth is kept";  // 250 ms doubled at least once
  }
  output.stop();
}

// Where the caller says where its sound ends, nothing past it is written: the stream plays out what
// it holds at the buffer's full length (no shorter buffer, which would run the sink at a few
// milliseconds), running dry at the end is no underrun, and the clock moves on to the last frame
// while the sink plays what it holds (the stream's interpolated clock would stand still from the
// moment the server took the last frame, up to the sink's latency before it is heard).
TEST(PulseOutputTest, NothingPastTheEndOfTheSoundIsWrittenAndTheClockReachesIt) {
  testsupport::PulseServer server(24000, 1, {}, false);
  ClientOf client(server);
  static constexpr std::int64_t end = 36000;  // a second and a half
  PulseOutput output("corvane-test", 250ms, 20ms);
  output.setBufferTarget([] { return 2000ms; });
  output.setSoundEnd([] { return std::optional<std::int64_t>(end); });
  output.setSilentLeadIn(250ms);  // as the player starts: a quarter second of silence, then sound
  std::atomic<std::int64_t> rendered{0};
  std::atomic<std::int64_t> bufferAtEnd{0};
  std::atomic<std::int64_t> underrunsAtEnd{0};
  output.start(standardFormat(24000, 1), [&](std::uint32_t frames, float* const* channels) {
    for (std::uint32_t i = 0; i < frames; ++i) channels[0][i] = rendered + i < 6000 ? 0.0f : 0.25f;
    if ((rendered += frames) >= end) {
      bufferAtEnd = output.bufferLength().count();
      underrunsAtEnd = output.underruns();
    }
  });
  output.soundQueued();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(testsupport::waitFor([&] { return rendered >= end; }, 60s)) << "the sound was never written whole";
  // From here on the sink's latency is sampled while the clock counts down to the end; the clock
  // must not stand still for a fifth of a second before it gets there.
  std::vector<std::int64_t> sinkUsec;
  std::int64_t heard = output.heardFrames();
  auto moved = std::chrono::steady_clock::now();
  while (heard < end) {
    ASSERT_LT(std::chrono::steady_clock::now() - started, 60s) << "the clock never reached the end: " << heard;
    if (const auto latency = server.sinkLatency()) sinkUsec.push_back(latency->configured);
    const std::int64_t now = output.heardFrames();
    if (now != heard) {
      heard = now;
      moved = std::chrono::steady_clock::now();
    }
    ASSERT_LT(std::chrono::steady_clock::now() - moved, 200ms) << "the clock stood still at " << heard;
  }
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1400ms) << "the clock ran ahead of the sound";
  EXPECT_EQ(rendered.load(), end) << "written past the end";
  EXPECT_EQ(output.underruns(), underrunsAtEnd.load()) << "running dry at the end counted as an underrun";
  EXPECT_EQ(output.bufferLength().count(), bufferAtEnd.load()) << "the buffer changed after the end was written";
  ASSERT_FALSE(sinkUsec.empty());
  for (const std::int64_t usec : sinkUsec) EXPECT_GE(usec, 100'000) << "the sink ran at " << usec << " usec";
  output.stop();
  EXPECT_GE(output.heardFrames(), end);
}

// The sink inputs the server lists ("pactl list short sink-inputs", one line each).
std::size_t sinkInputs(const testsupport::PulseServer& server) {
  testsupport::ProcessOptions client;
  client.environment = server.clientEnvironment();
  client.timeout = std::chrono::seconds(30);
  const std::string listed = testsupport::runProcess({"pactl", "list", "short", "sink-inputs"}, client).standardOutput;
  return static_cast<std::size_t>(std::count(listed.begin(), listed.end(), '\n'));
}

// playOut() returns once the server has played everything written, with the clock at the end, and
// leaves the stream open (a program ending right after lets its end close it); a priority set
// directly is told then, once, on the calling thread. stop() closes the stream and tells nothing more.
TEST(PulseOutputTest, PlayingOutLeavesTheStreamOpenAndTellsADirectPriority) {
  testsupport::PulseServer server;
  ClientOf client(server);
  static constexpr std::int64_t end = 12000;  // half a second
  PulseOutput output("corvane-test", 250ms, 20ms);
  output.setSoundEnd([] { return std::optional<std::int64_t>(end); });
  output.setSilentLeadIn(250ms);
  output.setDirectPriorityRequest([](const ThreadIdentity&, int) { return 0; });
  std::vector<std::pair<RealtimeGrant::Way, std::thread::id>> told;
  output.setPriorityReport([&](const RealtimeGrant& grant) { told.emplace_back(grant.way, std::this_thread::get_id()); });
  std::atomic<std::int64_t> rendered{0};
  output.start(standardFormat(24000, 1), [&](std::uint32_t frames, float* const* channels) {
    std::fill(channels[0], channels[0] + frames, 0.25f);
    rendered += frames;
  });
  output.soundQueued();
  ASSERT_TRUE(testsupport::waitFor([&] { return rendered >= end; }, 60s)) << "the sound was never written whole";
  output.playOut();
  EXPECT_EQ(output.heardFrames(), end);
  EXPECT_FALSE(output.failed());
  ASSERT_EQ(told.size(), 1u) << "the direct priority is told when the stream is played out";
  EXPECT_EQ(told[0].first, RealtimeGrant::Way::direct);
  EXPECT_EQ(told[0].second, std::this_thread::get_id());
  EXPECT_EQ(sinkInputs(server), 1u) << "the stream is left open";
  output.stop();
  EXPECT_EQ(told.size(), 1u) << "told twice";
  EXPECT_TRUE(testsupport::waitFor([&] { return sinkInputs(server) == 0; }, 30s)) << "stop() left the stream open";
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

// Refused the direct way (as an ordinary user is), the writing thread itself is made realtime
// through RealtimeKit once it has written; without the service it plays on. Either way the report
// comes once and the sound goes on.
TEST(PulseOutputTest, TheWritingThreadAsksRealtimeKitWhenRefusedDirectly) {
  for (const bool service : {true, false}) {
    SCOPED_TRACE(service ? "RealtimeKit on the bus" : "no RealtimeKit");
    // Just below the limit the process has: the request must lower it (it cannot be raised back).
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_RTTIME, &limit), 0);
    const std::uint64_t most = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > 200'000 ? 200'000 : limit.rlim_max - 1'000;
    testsupport::PulseServer server;
    ClientOf client(server);
    testsupport::PrivateSystemBus bus;
    testsupport::ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str());
    std::optional<testsupport::FakeRealtimeKit> kit;
    if (service) kit.emplace(bus.address(), 15, std::int64_t(most));

    std::atomic<pid_t> writer{0};
    std::atomic<pid_t> askedDirectly{0};
    std::mutex mutex;
    std::condition_variable reported;
    std::vector<RealtimeGrant> grants;
    PulseOutput output;
    output.setDirectPriorityRequest([&](const ThreadIdentity& thread, int) {
      askedDirectly = thread.id;
      return EPERM;
    });
    output.setPriorityReport([&](const RealtimeGrant& grant) {
      std::lock_guard lock(mutex);
      grants.push_back(grant);
      reported.notify_all();
    });
    output.start(standardFormat(24000, 1), [&](std::uint32_t frames, float* const* channels) {
      writer = static_cast<pid_t>(::gettid());
      std::fill(channels[0], channels[0] + frames, 0.0f);
    });
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(reported.wait_for(lock, 60s, [&] { return !grants.empty(); })) << "no priority report";
    }
    // The sound goes on after the answer, whichever it was.
    const std::int64_t heard = output.heardFrames();
    EXPECT_TRUE(testsupport::waitFor([&] { return output.heardFrames() > heard; }, 60s));
    EXPECT_FALSE(output.failed());
    output.stop();

    EXPECT_NE(writer.load(), 0);
    EXPECT_EQ(askedDirectly.load(), writer.load()) << "the writing thread is the one asked for";
    ASSERT_EQ(grants.size(), 1u);
    if (service) {
      EXPECT_EQ(grants[0].way, RealtimeGrant::Way::realtimeKit) << grants[0].describe();
      const auto requests = kit->requests();
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].thread, std::uint64_t(writer.load()));
      EXPECT_EQ(requests[0].priority, 10u);
      EXPECT_LE(requests[0].rtTimeHard, most);
      EXPECT_TRUE(requests[0].granted);
    } else {
      EXPECT_EQ(grants[0].way, RealtimeGrant::Way::none);
      EXPECT_NE(grants[0].describe().find("ServiceUnknown"), std::string::npos) << grants[0].describe();
    }
  }
}

}  // namespace
}  // namespace platform::audio
