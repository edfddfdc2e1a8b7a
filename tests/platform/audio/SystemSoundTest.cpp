/*
 * Plays sine tones through PulseAudio and checks how loading, playing, stopping and replaying
 * behave. The tests write each tone into a temporary folder, point this process at a private
 * server through scoped environment variables, and watch two counts: the streams that pactl lists
 * and the playings the sound says it has started. Both are polled up to a deadline, since a stream
 * need not be there as soon as play() returns. The last test points the variables at an empty
 * place instead, so that no playing can start.
 */
#include "platform/audio/SystemSound.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "platform/audio/AudioFile.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/PulseServer.hpp"
#include "tests/support/TempDir.hpp"

namespace platform::audio {
namespace {

using namespace std::chrono_literals;

std::filesystem::path writeTone(const testsupport::TempDir& folder, const char* name, double seconds) {
  const auto path = folder / name;
  AudioFileWriter writer(path, 24000, 1);
  // The product is cut to whole frames: 0.25 s × 24000 gives the 6000 frames that the load test
  // expects.
  std::vector<float> samples(static_cast<std::size_t>(seconds * 24000));
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.4f * std::sin(2 * M_PI * 440 * i / 24000.0);
  writer.write(samples);
  writer.close();
  return path;
}

// Puts the server's client variables into this process until it is destroyed. Declared after the
// server and before the sounds, it outlives the sounds and ends before the server.
struct ClientOf {
  explicit ClientOf(const testsupport::PulseServer& server) {
    for (const auto& [name, value] : server.clientEnvironment())
      scoped.push_back(std::make_unique<testsupport::ScopedEnv>(name, value ? value->c_str() : nullptr));
  }
  std::vector<std::unique_ptr<testsupport::ScopedEnv>> scoped;
};

// The playback streams the server has now.
int streamsOn(const testsupport::PulseServer& server) {
  testsupport::ProcessOptions options;
  options.environment = server.clientEnvironment();
  const auto listed = testsupport::runProcess({"pactl", "list", "short", "sink-inputs"}, options).standardOutput;
  // The short listing has one line for each stream, so newlines are streams. The exit status is
  // not looked at: a pactl that printed nothing counts as 0.
  return static_cast<int>(std::count(listed.begin(), listed.end(), '\n'));
}

TEST(SystemSoundTest, LoadsAWholeFileAndNothingElse) {
  testsupport::TempDir folder("sound");
  auto sound = SystemSound::load(writeTone(folder, "tone.wav", 0.25));
  ASSERT_TRUE(sound.has_value());
  EXPECT_EQ(sound->frames(), 6000);
  EXPECT_EQ(sound->sampleRate(), 24000);
  EXPECT_EQ(sound->channels(), 1u);
  // A missing file, a file that is not audio and a folder each give an empty result, not an
  // exception.
  EXPECT_FALSE(SystemSound::load(folder / "missing.wav").has_value());
  EXPECT_FALSE(SystemSound::load(folder.write("text.wav", "not audio at all")).has_value());
  EXPECT_FALSE(SystemSound::load(folder.path()).has_value());
}

TEST(SystemSoundTest, PlaysOnTheServerAndAStopOrANewPlayingCutsItShort) {
  testsupport::PulseServer server;
  ClientOf client(server);
  testsupport::TempDir folder("sound");
  auto sound = SystemSound::load(writeTone(folder, "long.wav", 3.0));
  ASSERT_TRUE(sound.has_value());
  sound->play();
  // Returns the last count seen, even when the 15 s run out, so a failed expectation shows what
  // the server really had.
  const auto waitForStreams = [&](int count) {
    const auto end = std::chrono::steady_clock::now() + 15s;
    int now = streamsOn(server);
    while (now != count && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(20ms);
      now = streamsOn(server);
    }
    return now;
  };
  // This wait ends at `count` or more, while the one for streams wants the exact number.
  const auto waitForPlayings = [&](int count) {
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (sound->playingsStarted() < count && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    return sound->playingsStarted();
  };
  EXPECT_EQ(waitForStreams(1), 1);
  EXPECT_EQ(waitForPlayings(1), 1);
  // Playing again stops the first: once the new one is on, there is one stream.
  sound->play();
  // The order matters: one stream could still be that of the first playing, so the second start is
  // awaited before the streams are counted.
  EXPECT_EQ(waitForPlayings(2), 2);
  EXPECT_EQ(waitForStreams(1), 1);
  const auto before = std::chrono::steady_clock::now();
  sound->stop();
  // Well before the 3 s of the sound have been heard, even on a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1500ms);
  EXPECT_EQ(waitForStreams(0), 0);
  sound->stop();  // twice is harmless

  // A short sound ends by itself once it has been heard.
  auto quack = SystemSound::load(writeTone(folder, "short.wav", 0.8));
  ASSERT_TRUE(quack.has_value());
  quack->play();
  // The stream must be seen before its end is awaited, as a count of 0 right after play() could
  // also mean that it has not begun.
  EXPECT_EQ(waitForStreams(1), 1);
  EXPECT_EQ(waitForStreams(0), 0);
}

TEST(SystemSoundTest, WithoutASoundServerPlayingIsSilent) {
  testsupport::TempDir folder("sound");
  // The address names a socket that nobody made. The runtime folder, where PulseAudio clients look
  // by default, is moved too, so that a server running on this machine is not found.
  testsupport::ScopedEnv address("PULSE_SERVER", ("unix:" + (folder / "none").string()).c_str());
  testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", folder.path().c_str());
  auto sound = SystemSound::load(writeTone(folder, "tone.wav", 0.2));
  ASSERT_TRUE(sound.has_value());
  sound->play();
  sound->stop();
  EXPECT_EQ(sound->playingsStarted(), 0);
}

}  // namespace
}  // namespace platform::audio
