#include "platform/desktop/Microphone.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/Polling.hpp"
#include "tests/support/PulseServer.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace std::chrono_literals;
using platform::desktop::MicrophoneWatch;

bool becomes(const std::function<bool()>& condition) { return testsupport::waitFor(condition, 60s, 50ms); }

// A private sound server with a microphone ("test_mic", a null source) besides its null sink,
// whose client environment this process takes on while the test runs.
class MicrophoneWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pulse_ = std::make_unique<testsupport::PulseServer>(24000, 1, std::vector<std::string>{
                                                                      "module-null-source source_name=test_mic"});
    for (const auto& [name, value] : pulse_->clientEnvironment()) {
      environment_.push_back(std::make_unique<testsupport::ScopedEnv>(name, value ? value->c_str() : nullptr));
    }
  }

  // A recording from `source` (a program listening), stopped when the result is destroyed.
  std::unique_ptr<testsupport::BackgroundProcess> record(const std::string& source) {
    testsupport::ProcessOptions options;
    options.environment = pulse_->clientEnvironment();
    return std::make_unique<testsupport::BackgroundProcess>(
        std::vector<std::string>{"sh", "-c", "exec parec -d " + source + " --format=s16le >/dev/null"}, options);
  }

  std::unique_ptr<testsupport::PulseServer> pulse_;
  std::vector<std::unique_ptr<testsupport::ScopedEnv>> environment_;
};

TEST_F(MicrophoneWatchTest, ARecordingFromAMicrophoneCountsWhileOneOfWhatIsPlayedDoesNot) {
  MicrophoneWatch watch;
  // The server's own recording of its sink's monitor is running all along.
  EXPECT_FALSE(watch.inUse());
  {
    const auto played = record(pulse_->monitorName());
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(watch.inUse()) << "a recording of what is played counts as a microphone";
  }
  {
    const auto microphone = record("test_mic");
    EXPECT_TRUE(becomes([&] { return watch.inUse(); })) << "a running recording from the microphone is not seen";
  }
  EXPECT_TRUE(becomes([&] { return !watch.inUse(); })) << "the microphone stays in use after the recording ended";
}

// The app polls four times a second: while nothing changes on the sound server, the watch answers
// from what it learnt last and asks the server nothing; a change is seen at the next poll.
TEST_F(MicrophoneWatchTest, WhileNothingChangesOnTheServerItIsNotAskedAgain) {
  MicrophoneWatch watch;
  EXPECT_FALSE(watch.inUse());
  // What the connection itself may set off is over once a poll after a quiet while asks nothing.
  ASSERT_TRUE(becomes([&] {
    std::this_thread::sleep_for(200ms);
    const auto asked = watch.questions();
    watch.inUse();
    return watch.questions() == asked;
  }));
  const auto asked = watch.questions();
  for (int poll = 0; poll < 20; ++poll) {
    EXPECT_FALSE(watch.inUse());
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(watch.questions(), asked) << "an unchanged server was asked again";
  {
    const auto microphone = record("test_mic");
    EXPECT_TRUE(becomes([&] { return watch.inUse(); })) << "a recording that starts is not seen";
    EXPECT_GT(watch.questions(), asked);
    const auto recording = watch.questions();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(watch.inUse()) << "the answer did not hold while nothing changed";
    EXPECT_LE(watch.questions(), recording + 1);
  }
  EXPECT_TRUE(becomes([&] { return !watch.inUse(); })) << "a recording that ends is not seen";
}

// Without a sound server, each poll would start a client thread and read the client configuration
// again; after a failed connection the watch waits its pause before it asks again.
TEST_F(MicrophoneWatchTest, AfterAFailedConnectionTheServerIsAskedAgainOnlyAfterThePause) {
  const auto microphone = record("test_mic");
  std::optional<testsupport::ScopedEnv> nowhere;
  nowhere.emplace("PULSE_SERVER", "unix:/nonexistent/corvane-test/native");
  MicrophoneWatch patient(1h);
  MicrophoneWatch eager(0ms);
  EXPECT_FALSE(patient.inUse());
  EXPECT_FALSE(eager.inUse());
  nowhere.reset();  // the sound server is reachable from now on

  EXPECT_TRUE(becomes([&] { return eager.inUse(); })) << "a watch without a pause does not connect once it can";
  EXPECT_FALSE(patient.inUse()) << "the watch asked again within its pause";
}

}  // namespace
