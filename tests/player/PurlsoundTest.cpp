// purlsound as a program, end to end: a private PulseAudio daemon with a null sink, the player
// fed through its standard input, the sink's monitor recorded with parec.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

#include "corvane/Version.hpp"
#include "platform/audio/Equalizer.hpp"
#include "player/InputRead.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/PcmSamples.hpp"
#include "tests/support/Polling.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/PulseServer.hpp"
#include "tests/support/SpeechLikeSignal.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane::player {
namespace {

using namespace std::chrono_literals;
using testsupport::ProcessOptions;

std::string purlsound() { return (testsupport::programDir() / "purlsound").string(); }

std::string bytesOf(const std::vector<std::int16_t>& pcm) {
  std::string bytes(pcm.size() * 2, '\0');
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    bytes[2 * i] = static_cast<char>(pcm[i] & 0xff);
    bytes[2 * i + 1] = static_cast<char>((pcm[i] >> 8) & 0xff);
  }
  return bytes;
}

// A canonical 16-bit PCM WAV file (`pcm` interleaved when there are several channels).
std::string wavOf(const std::vector<std::int16_t>& pcm, std::uint32_t rate, std::uint16_t channels = 1) {
  const std::string data = bytesOf(pcm);
  std::string out;
  const auto put32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xff)); };
  const auto put16 = [&](std::uint16_t v) { for (int i = 0; i < 2; ++i) out.push_back(char((v >> (8 * i)) & 0xff)); };
  out += "RIFF";
  put32(36 + std::uint32_t(data.size()));
  out += "WAVEfmt ";
  put32(16);
  put16(1);
  put16(channels);
  put32(rate);
  put32(rate * 2 * channels);
  put16(static_cast<std::uint16_t>(2 * channels));
  put16(16);
  out += "data";
  put32(std::uint32_t(data.size()));
  return out + data;
}

std::optional<std::int64_t> readPosition(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.empty() || text.find_first_not_of("-0123456789") != std::string::npos) {
    ADD_FAILURE() << "position file holds '" << text << "'";
    return std::nullopt;
  }
  return std::stoll(text);
}

double rmsOf(const std::vector<float>& samples) {
  double sum = 0;
  for (const float s : samples) sum += double(s) * s;
  return samples.empty() ? 0.0 : std::sqrt(sum / double(samples.size()));
}

std::size_t firstAbove(const std::vector<float>& samples, float threshold) {
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(samples[i]) > threshold) return i;
  }
  return samples.size();
}

// Normalised correlation of `a` with `b` from `lag` on, over a's length.
double correlation(const std::vector<float>& a, const std::vector<float>& b, std::size_t lag) {
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < a.size() && i + lag < b.size(); ++i) {
    ab += double(a[i]) * b[i + lag];
    aa += double(a[i]) * a[i];
    bb += double(b[i + lag]) * b[i + lag];
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// Waits until the test's parec stream is connected to the sink's monitor (beside the server's own).
void waitForRecorder(const testsupport::PulseServer& server) {
  ProcessOptions options;
  options.environment = server.clientEnvironment();
  const bool connected = testsupport::waitFor(
      [&] {
        const auto listed = testsupport::runProcess({"pactl", "list", "short", "source-outputs"}, options);
        return std::count(listed.standardOutput.begin(), listed.standardOutput.end(), '\n') >= 2;
      },
      60s, 20ms);
  if (!connected) FAIL() << "parec did not connect";
}

TEST(PurlsoundTest, PlaysPipedSpeechAndPublishesWhereTheListenerIs) {
  ASSERT_TRUE(testsupport::programAvailable("pulseaudio")) << "scripts/setup installs pulseaudio";
  testsupport::PulseServer server;
  testsupport::TempDir folder("purlsound-e2e");
  const auto pcm = testsupport::speechLikePcm(2.0, 11);
  const std::string input = bytesOf(pcm);
  const auto recording = folder / "recording.raw";
  const auto position = folder / "playpos";

  ProcessOptions environment;
  environment.environment = server.clientEnvironment();
  testsupport::BackgroundProcess recorder(
      {"sh", "-c",
       "exec parec -d " + server.monitorName() + " --format=s16le --rate=24000 --channels=1 --latency-msec=10 > " +
           recording.string()},
      environment);
  waitForRecorder(server);

  testsupport::ProcessResult result;
  std::atomic<bool> done{false};
  const auto started = std::chrono::steady_clock::now();
  std::thread player([&] {
    ProcessOptions options = environment;
    options.standardInput = input;
    options.timeout = 30s;
    result = testsupport::runProcess({purlsound(), "--pos", position.string(), "--at", "1000"}, options);
    done = true;
  });
  std::vector<std::pair<double, std::int64_t>> samples;  // (seconds since start, position)
  while (!done) {
    if (const auto value = readPosition(position)) {
      samples.emplace_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), *value);
    }
    std::this_thread::sleep_for(10ms);
  }
  player.join();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // The monitor lags behind the player: the recording goes on until half a second of silence
  // follows the sound.
  EXPECT_TRUE(testsupport::waitFor([&] { return testsupport::soundThenSilence(testsupport::readFile(recording), 12000); }, 60s, 50ms))
      << "the recording has no sound, or no half second after it";
  recorder.stop();

  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError, "");
  // The whole reply was heard: the lead-in and 2 s of speech, then the drain (the upper bound
  // leaves room for a loaded machine).
  EXPECT_GE(elapsed, 2.25);
  EXPECT_LT(elapsed, 8.0) << "first position at " << (samples.empty() ? -1 : samples.front().first) << " s, last at "
                          << (samples.empty() ? -1 : samples.back().first) << " s";

  // The position file tracked playback: monotonic, from 1002 up to the whole stream, at the
  // speed of real time (48000 bytes a second).
  const std::int64_t total = 1000 + 2 * std::int64_t(pcm.size());
  EXPECT_EQ(readPosition(position), total);
  ASSERT_GE(samples.size(), 20u);
  EXPECT_GE(samples.front().second, 1002);
  for (std::size_t i = 1; i < samples.size(); ++i) ASSERT_GE(samples[i].second, samples[i - 1].second);
  // Real time bounds the position: it never runs ahead of the audio that can have been heard
  // since the program started and its lead-in played (48000 bytes a second); it may only fall
  // behind during an underrun. (Not measured from the first position read: on a loaded machine
  // the tick that wrote it may have been late, and the next one catches up.)
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double heardFor = samples[i].first - 0.25;
    ASSERT_LE(double(samples[i].second - 1000), 48000 * heardFor * 1.1 + 2400) << "sample " << i;
  }
  const double span = samples.back().first - samples.front().first;
  EXPECT_GE(double(samples.back().second - samples.front().second), 48000 * span * 0.5);

  // What reached the sink is the input, high-passed and levelled: find each stretch of it in the
  // recording (stretches are placed one by one, so an underrun on a loaded machine cannot
  // misalign the rest) and compare the waveforms.
  const auto recorded = testsupport::samplesOfPcm(testsupport::readFile(recording));
  std::vector<float> expected(pcm.size());
  for (std::size_t i = 0; i < pcm.size(); ++i) expected[i] = pcm[i] / 32768.0f;
  platform::audio::Biquad highPass;
  highPass.design(platform::audio::FilterType::highPass, 80, 24000);
  highPass.reset(1);
  highPass.process(0, expected.data(), static_cast<std::uint32_t>(expected.size()));
  ASSERT_GT(recorded.size(), expected.size());
  float loudestRecorded = 0, loudestExpected = 0;
  for (const float s : recorded) loudestRecorded = std::max(loudestRecorded, std::abs(s));
  for (const float s : expected) loudestExpected = std::max(loudestExpected, std::abs(s));
  ASSERT_GT(loudestRecorded, 0.05f) << "nothing audible was recorded";
  const std::size_t onsetRecorded = firstAbove(recorded, 0.05f * loudestRecorded);
  const std::size_t onsetExpected = firstAbove(expected, 0.05f * loudestExpected);
  ASSERT_GE(onsetRecorded + 4800, onsetExpected);
  std::size_t lag = onsetRecorded + 4800 - onsetExpected;  // searched from 200 ms before the onset
  std::size_t firstLag = 0;
  int stretches = 0, matching = 0;
  std::string report;
  for (std::size_t from = 0; from + 2400 <= expected.size(); from += 2400) {
    const std::vector<float> stretch(expected.begin() + std::ptrdiff_t(from), expected.begin() + std::ptrdiff_t(from + 2400));
    if (rmsOf(stretch) < 0.02) continue;  // a pause between words
    double best = 0;
    std::size_t bestLag = lag;
    const std::size_t low = stretches == 0 ? (lag > 4800 ? lag - 4800 : 0) : (lag > 480 ? lag - 480 : 0);
    for (std::size_t candidate = low; candidate <= lag + 9600; ++candidate) {
      const double c = correlation(stretch, recorded, from + candidate);
      if (c > best) {
        best = c;
        bestLag = candidate;
      }
    }
    if (stretches == 0) firstLag = bestLag;
    lag = bestLag;
    ++stretches;
    matching += best > 0.9;
    report += " " + std::to_string(best).substr(0, 4) + "@" + std::to_string(bestLag);
  }
  // Most 100 ms stretches match closely; one cut by an underrun on a loaded machine may not.
  ASSERT_GE(stretches, 10);
  EXPECT_GE(matching, stretches * 7 / 10) << "correlation@lag per stretch:" << report;
  // Before the speech there is only the silent lead-in.
  for (std::size_t i = 0; i + 2400 < firstLag && i < recorded.size(); ++i) ASSERT_EQ(recorded[i], 0.0f) << i;
}

TEST(PurlsoundTest, PlaysAFileAndAnEmptyStream) {
  testsupport::PulseServer server;
  testsupport::TempDir folder("purlsound-file");
  const auto wav = folder.write("reply.wav", wavOf(testsupport::speechLikePcm(0.5, 12), 24000));
  const auto position = folder / "playpos";
  ProcessOptions options;
  options.environment = server.clientEnvironment();

  auto result = testsupport::runProcess({purlsound(), "--pos", position.string(), wav.string()}, options);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput + result.standardError, "");
  EXPECT_EQ(readPosition(position), 2 * 12000);

  // A file plays in its own format: 48 kHz stereo here; positions count its frames.
  std::vector<std::int16_t> stereo;
  for (const auto sample : testsupport::speechLikePcm(0.25, 15, 48000)) stereo.insert(stereo.end(), {sample, sample});
  const auto wide = folder.write("wide.wav", wavOf(stereo, 48000, 2));
  result = testsupport::runProcess({purlsound(), "--pos", position.string(), wide.string()}, options);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(readPosition(position), 2 * 12000);

  std::filesystem::remove(position);
  const auto started = std::chrono::steady_clock::now();
  result = testsupport::runProcess({purlsound(), "--pos", position.string()}, options);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput + result.standardError, "");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);  // the lead-in was played
  EXPECT_FALSE(std::filesystem::exists(position));  // no real audio: no position
}

TEST(PurlsoundTest, SpeedTwoStillPublishesSourcePositions) {
  testsupport::PulseServer server;
  testsupport::TempDir folder("purlsound-speed");
  const auto position = folder / "playpos";
  ProcessOptions options;
  options.environment = server.clientEnvironment();
  options.standardInput = bytesOf(testsupport::speechLikePcm(1.0, 13));
  const auto result = testsupport::runProcess({purlsound(), "--speed", "2", "--pos", position.string()}, options);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput + result.standardError, "");
  EXPECT_EQ(readPosition(position), 2 * 24000);
}

TEST(PurlsoundTest, ASoundServerThatGoesAwayEndsPlaybackWithStatusOne) {
  auto server = std::make_unique<testsupport::PulseServer>();
  testsupport::TempDir folder("purlsound-gone");
  ProcessOptions options;
  options.environment = server->clientEnvironment();
  options.standardInput = bytesOf(testsupport::speechLikePcm(10.0, 14));
  options.timeout = std::chrono::seconds(60);
  const auto position = folder / "playpos";
  testsupport::ProcessResult result;
  std::thread player([&] { result = testsupport::runProcess({purlsound(), "--pos", position.string()}, options); });
  // The server goes once the player is heard (it publishes a position).
  EXPECT_TRUE(testsupport::waitFor([&] { return readPosition(position).has_value(); }, 60s)) << "the player was never heard";
  const auto stopped = std::chrono::steady_clock::now();
  server.reset();
  player.join();
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError, "purlsound: the sound output failed while playing\n");
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 5s);  // not the 10 s of audio
}

TEST(PurlsoundTest, AStoppedSoundServerEndsPlaybackWithStatusOne) {
  // A hung server keeps its socket open: the player must notice that its clock stopped, both
  // while playing and while connecting, and give up after its limit instead of waiting forever.
  for (const bool whilePlaying : {true, false}) {
    testsupport::PulseServer server;
    ProcessOptions options;
    options.environment = server.clientEnvironment();
    options.standardInput = bytesOf(testsupport::speechLikePcm(10.0, 15));
    options.timeout = std::chrono::seconds(30);
    if (!whilePlaying) server.freeze();
    testsupport::ProcessResult result;
    std::thread player([&] { result = testsupport::runProcess({purlsound()}, options); });
    if (whilePlaying) {
      std::this_thread::sleep_for(700ms);
      server.freeze();
    }
    const auto frozen = std::chrono::steady_clock::now();
    player.join();
    const auto waited = std::chrono::steady_clock::now() - frozen;
    server.resume();
    EXPECT_EQ(result.exitStatus, 1) << (whilePlaying ? "while playing" : "while connecting");
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "purlsound: the sound server has taken no audio for 5 s\n");
    EXPECT_GE(waited, 4s) << "a short stall must not end playback";
    EXPECT_LT(waited, 15s) << "the player waited for the server far beyond its limit";
  }
}

// While purlsound plays, the sink runs at a latency of tens of milliseconds, its share of the
// stream's 250-ms buffer: not at its shortest (half a millisecond on a null sink), which would wake
// the sound server thousands of times a second. The server runs without the recording of the
// monitor that keeps the sink short; the input is still open (more may come) while it is looked at.
TEST(PurlsoundTest, TheSinkRunsAtTensOfMillisecondsWhileItPlays) {
  testsupport::PulseServer server(24000, 1, {}, false);
  testsupport::TempDir folder("purlsound-sink");
  const auto speech = folder.write("speech.raw", bytesOf(testsupport::speechLikePcm(3.0, 17)));
  const auto position = folder / "playpos";
  ProcessOptions options;
  options.environment = server.clientEnvironment();
  options.timeout = std::chrono::seconds(60);
  testsupport::ProcessResult result;
  std::thread player([&] {
    result = testsupport::runProcess(
        {"sh", "-c", "{ cat \"$1\"; sleep 8; } | \"$0\" --pos \"$2\"", purlsound(), speech.string(), position.string()},
        options);
  });
  ASSERT_TRUE(testsupport::waitFor([&] { return readPosition(position).has_value(); }, 30s)) << "never heard";
  // For three seconds from the first sound, well before the input ends (on a busy machine pactl may
  // take a while: fewer looks).
  std::vector<std::int64_t> configured;
  for (const auto end = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < end;) {
    if (const auto latency = server.sinkLatency()) configured.push_back(latency->configured);
    std::this_thread::sleep_for(100ms);
  }
  player.join();
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  ASSERT_FALSE(configured.empty()) << "pactl said no sink latency";
  for (const std::int64_t usec : configured) {
    EXPECT_GE(usec, 20'000) << "the sink runs at " << usec << " usec";
    EXPECT_LE(usec, 250'000) << "the sink runs at " << usec << " usec";
  }
}

// Once the whole input is queued the sink keeps its latency to the end, tenths of a second of the
// longer buffer: the player writes nothing past its last sound and lets the server play out what it
// holds, rather than shrinking the buffer as the end nears (down to a few milliseconds, hundreds
// of the sound server's wake-ups for the last quarter second). The position still reaches the end
// and the program exits once it is heard. The server runs without the recording of the monitor.
TEST(PurlsoundTest, TheSinkKeepsItsLatencyToTheEndOfTheSound) {
  testsupport::PulseServer server(24000, 1, {}, false);
  testsupport::TempDir folder("purlsound-tail");
  const auto pcm = testsupport::speechLikePcm(3.0, 18);
  const auto position = folder / "playpos";
  ProcessOptions options;
  options.environment = server.clientEnvironment();
  options.standardInput = bytesOf(pcm);
  options.timeout = std::chrono::seconds(60);
  testsupport::ProcessResult result;
  std::atomic<bool> done{false};
  std::thread player([&] {
    result = testsupport::runProcess({purlsound(), "--pos", position.string()}, options);
    done = true;
  });
  ASSERT_TRUE(testsupport::waitFor([&] { return done || readPosition(position).has_value(); }, 30s)) << "never heard";
  std::vector<std::int64_t> configured;  // from the first sound heard to the exit
  while (!done) {
    if (const auto latency = server.sinkLatency(); latency && !done) configured.push_back(latency->configured);
    std::this_thread::sleep_for(50ms);
  }
  player.join();
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_EQ(readPosition(position), 2 * std::int64_t(pcm.size()));
  ASSERT_GE(configured.size(), 3u) << "pactl said no sink latency";
  std::string seen;
  for (const std::int64_t usec : configured) seen += " " + std::to_string(usec);
  for (std::size_t i = 0; i < configured.size(); ++i) {
    EXPECT_GE(configured[i], 20'000) << "usec:" << seen;
    if (i > 0) {
      EXPECT_GE(configured[i], configured[i - 1]) << "the sink's latency shrank; usec:" << seen;
    }
  }
}

// Once the whole sound has been written the sound server holds it all: the end of a long input
// plays out of the stream's four-second buffer and the sink's share of it, more than the stall
// limit of five seconds, with the render clock standing still. That is no stall: the program waits
// for the listener, not for the server to take audio, and exits 0 once it is heard. The server runs
// without the recording of the monitor (which would keep the sink at 10 ms and the wait short).
TEST(PurlsoundTest, TheEndOfALongInputPlaysOutOfTheServersBufferWithoutAStall) {
  testsupport::PulseServer server(24000, 1, {}, false);
  testsupport::TempDir folder("purlsound-long-end");
  const auto pcm = testsupport::speechLikePcm(12.0, 19);
  const auto position = folder / "playpos";
  ProcessOptions options;
  options.environment = server.clientEnvironment();
  options.standardInput = bytesOf(pcm);
  options.timeout = std::chrono::seconds(90);
  const auto result = testsupport::runProcess({purlsound(), "--pos", position.string()}, options);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(readPosition(position), 2 * std::int64_t(pcm.size()));
}

TEST(PurlsoundTest, APositionFilePathHoldingAnythingButARegularFileIsLeftAlone) {
  testsupport::PulseServer server;
  testsupport::TempDir folder("purlsound-pos-kind");
  const auto folderPath = folder / "a-folder";
  std::filesystem::create_directory(folderPath);
  const auto pipe = folder / "a-pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const auto target = folder.write("target", "keep me");
  const auto link = folder / "a-link";
  std::filesystem::create_symlink(target, link);
  const auto regular = folder.write("old-position", "12");

  ProcessOptions options;
  options.environment = server.clientEnvironment();
  options.standardInput = bytesOf(testsupport::speechLikePcm(0.3, 16));
  for (const auto& path : {folderPath, pipe, link}) {
    const auto result = testsupport::runProcess({purlsound(), "--pos", path.string()}, options);
    EXPECT_EQ(result.exitStatus, 1) << path;
    EXPECT_EQ(result.standardOutput, "") << path;
    EXPECT_EQ(result.standardError,
              "purlsound: the position file " + path.string() + " is not a regular file; it is left alone\n");
  }
  EXPECT_TRUE(std::filesystem::is_directory(folderPath));
  EXPECT_TRUE(std::filesystem::is_fifo(pipe));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(testsupport::readFile(target), "keep me");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 5) << "no temporary file left";

  // A regular file (a position left by an earlier reply) is replaced as always.
  const auto result = testsupport::runProcess({purlsound(), "--pos", regular.string()}, options);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(readPosition(regular), 2 * 7200);
}

// Each failure is said on standard error (as well as in the system log), with its reason.
TEST(PurlsoundTest, FailuresExitOneAndSayWhy) {
  testsupport::TempDir folder("purlsound-fail");
  const auto position = folder / "playpos";
  ProcessOptions noServer;
  noServer.environment = {{"PULSE_SERVER", "unix:" + (folder / "no-such-socket").string()},
                          {"HOME", folder.path().string()},
                          {"XDG_RUNTIME_DIR", folder.path().string()}};
  noServer.standardInput = std::string(4800, '\x01');
  struct Case {
    std::vector<std::string> arguments;
    std::string said;
  };
  const std::vector<Case> cases = {
      {{purlsound(), (folder / "missing.wav").string()}, "purlsound: cannot open " + (folder / "missing.wav").string()},
      {{purlsound(), (folder / "missing.raw").string()}, "purlsound: cannot open " + (folder / "missing.raw").string()},
      {{purlsound(), "--pos", position.string(), folder.write("noise.wav", "not audio at all").string()},
       "purlsound: cannot open " + (folder / "noise.wav").string()},
      {{purlsound(), "--pos", position.string()}, "purlsound: cannot start the sound output"},
      // A folder, with or without an audio file's extension, is no file to play.
      {{purlsound(), "--pos", position.string(), folder.path().string()},
       "purlsound: cannot open " + folder.path().string() + ": it is a folder\n"},
      {{purlsound(), (folder / "takes.wav").string()}, "purlsound: cannot open " + (folder / "takes.wav").string() + ": it is a folder\n"},
      // A position file that could never be written: nothing is played, not a reply without its position.
      {{purlsound(), "--pos", (folder / "gone/playpos").string()},
       "purlsound: the position file " + (folder / "gone/playpos").string() + " cannot be written: its folder " +
           (folder / "gone").string() + " is missing\n"},
  };
  std::filesystem::create_directory(folder / "takes.wav");
  for (const Case& c : cases) {
    const auto result = testsupport::runProcess(c.arguments, noServer);
    EXPECT_EQ(result.exitStatus, 1) << c.said;
    EXPECT_EQ(result.standardOutput, "") << c.said;
    EXPECT_EQ(result.standardError.rfind(c.said, 0), 0u) << result.standardError;
  }
  EXPECT_FALSE(std::filesystem::exists(position));
}

// A raw PCM file plays as the same bytes piped in would (named *.raw, or without an extension).
TEST(PurlsoundTest, PlaysARawPcmFile) {
  testsupport::PulseServer server;
  testsupport::TempDir folder("purlsound-raw");
  const std::string pcm = bytesOf(testsupport::speechLikePcm(0.5, 12));
  const auto position = folder / "playpos";
  ProcessOptions options;
  options.environment = server.clientEnvironment();
  for (const char* name : {"reply.raw", "stream"}) {
    std::filesystem::remove(position);
    const auto file = folder.write(name, pcm);
    const auto result = testsupport::runProcess({purlsound(), "--pos", position.string(), file.string()}, options);
    EXPECT_EQ(result.exitStatus, 0) << name << ": " << result.standardError;
    EXPECT_EQ(result.standardOutput + result.standardError, "") << name;
    EXPECT_EQ(readPosition(position), static_cast<std::int64_t>(pcm.size())) << name;
  }
}

// An input far longer than it takes to read (here a raw file of about 35 minutes, read as fast as
// the disk gives it) is read only as far as readAhead of audio beyond what has been rendered, plus
// one read: the player never holds the whole of it. Where the player's read of the file stands is
// the file offset of its descriptor.
TEST(PurlsoundTest, ALongInputIsReadOnlyAMinuteAheadOfWhatIsPlayed) {
  testsupport::PulseServer server;
  testsupport::TempDir folder("purlsound-read-ahead");
  const auto file = folder / "long.raw";
  constexpr std::uintmax_t fileBytes = 100u << 20;
  std::ofstream(file).close();
  std::filesystem::resize_file(file, fileBytes);  // sparse: silence that takes no disk
  ProcessOptions options;
  options.environment = server.clientEnvironment();
  testsupport::BackgroundProcess player({purlsound(), file.string()}, options);
  const auto readSoFar = [&]() -> std::optional<std::uintmax_t> {
    const auto fds = std::filesystem::path("/proc") / std::to_string(player.pid()) / "fd";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
      std::error_code linkError;
      if (std::filesystem::read_symlink(entry.path(), linkError) != file) continue;
      std::ifstream info(std::filesystem::path("/proc") / std::to_string(player.pid()) / "fdinfo" /
                         entry.path().filename());
      std::string field;
      std::uintmax_t position = 0;
      if (info >> field >> position && field == "pos:") return position;
    }
    return std::nullopt;
  };
  const std::uintmax_t mostAhead = 2u * 24000u * static_cast<std::uintmax_t>(readAhead.count());
  ASSERT_TRUE(testsupport::waitFor([&] { return readSoFar().value_or(0) >= mostAhead; }, 60s))
      << "read " << readSoFar().value_or(0);
  // Reading on to the end would take a moment; playing to it, more than half an hour.
  std::this_thread::sleep_for(3s);
  const auto read = readSoFar();
  ASSERT_TRUE(read);
  EXPECT_LE(*read, mostAhead + longestRead + 2u * 24000u * 10u) << "of " << fileBytes;
  EXPECT_TRUE(player.running());
}

// --help prints the usage and --version the version; an unknown option is refused with the usage on standard error, and an
// unreadable value is said while its default applies.
TEST(PurlsoundTest, HelpAndBadOptionsAreSaid) {
  auto result = testsupport::runProcess({purlsound(), "--help"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput.rfind("usage: purlsound [--volume v]", 0), 0u) << result.standardOutput;
  EXPECT_NE(result.standardOutput.find("raw"), std::string::npos);
  EXPECT_EQ(result.standardError, "");

  result = testsupport::runProcess({purlsound(), "--version"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, "purlsound " + std::string(corvane::kVersion) + "\n");
  EXPECT_EQ(result.standardError, "");

  // The usage or the version that cannot be written (a full disk): status 1, saying so.
  for (const char* asked : {"--help", "--version"}) {
    result = testsupport::runProcess(testsupport::withOutputOnFullDisk({purlsound(), asked}));
    EXPECT_EQ(result.exitStatus, 1) << asked;
    EXPECT_EQ(result.standardError, "purlsound: standard output could not be written (No space left on device)\n");
  }

  result = testsupport::runProcess({purlsound(), "--loud", "a.wav"});
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError.rfind("purlsound: unknown option --loud\nusage: purlsound", 0), 0u) << result.standardError;

  testsupport::PulseServer server;
  ProcessOptions options;
  options.environment = server.clientEnvironment();
  result = testsupport::runProcess({purlsound(), "--volume", "loud"}, options);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardError, "purlsound: --volume takes a number, not 'loud'; using 1\n");

  // A value out of range is said with the value used, and the rest plays: a tenth of a second at
  // the fastest rate is gone in a moment.
  testsupport::TempDir folder("purlsound-range");
  const auto position = folder / "playpos";
  options.standardInput = std::string(4800, '\x01');
  result = testsupport::runProcess({purlsound(), "--pos", position.string(), "--speed", "100", "--volume", "-1"}, options);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardError,
            "purlsound: --speed 100 is above the fastest rate, 32; using 32\n"
            "purlsound: --volume -1 is below 0 (0 is silent); using 0\n");
  EXPECT_EQ(readPosition(position), 4800) << "played whole, silently";
}

}  // namespace
}  // namespace corvane::player
