#include "player/Player.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "tests/support/SpeechLikeSignal.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane::player {
namespace {

namespace audio = platform::audio;
const auto format = audio::standardFormat(24000, 1);
constexpr std::int64_t limiterLookAhead = 48;  // 2 ms at 24 kHz

std::shared_ptr<audio::AudioPCMBuffer> bufferOf(const std::vector<float>& samples) {
  std::shared_ptr<audio::AudioPCMBuffer> buffer = audio::makeBuffer(format, samples.size());
  buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
  std::copy(samples.begin(), samples.end(), channelData(*buffer, 0));
  return buffer;
}

std::vector<float> samplesOf(const audio::AudioPCMBuffer& buffer) {
  return {channelData(buffer, 0), channelData(buffer, 0) + buffer.frameLength()};
}

// purlsound's player rendered offline: the output device is simulated with `latency` frames
// between rendering and hearing; the position tick runs after every block.
struct OfflinePlayer {
  explicit OfflinePlayer(Options chosen, std::uint32_t latency = 0)
      : options((chosen.posFile = (folder / "playpos").string(), chosen)),
        player(options, format, [this](int status) { exits.push_back(status); }) {
    player.engine().enableManualRenderingMode(4096, latency);
    player.start();
  }

  std::optional<std::int64_t> position() const {
    std::ifstream in(*options.posFile, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find('\n'), std::string::npos);
    return std::stoll(text);
  }

  // Renders `frames` frames block by block, ticking and checking monotonic positions.
  void render(std::size_t frames, std::uint32_t block = 240) {
    auto buffer = audio::makeBuffer(format, block);
    for (std::size_t done = 0; done < frames; done += block) {
      player.engine().renderOffline(block, *buffer);
      rendered += block;
      output.insert(output.end(), channelData(*buffer, 0), channelData(*buffer, 0) + block);
      player.tick();
      if (const auto value = position()) {
        if (!positions.empty()) {
          EXPECT_GE(*value, positions.back()) << "at output frame " << rendered;
        }
        positions.push_back(*value);
      }
    }
  }

  // Renders until the player exits (or `limit` frames); returns the frames rendered meanwhile.
  std::size_t renderUntilExit(std::size_t limit) {
    const std::size_t start = rendered;
    while (exits.empty() && rendered - start < limit) render(240);
    return rendered - start;
  }

  testsupport::TempDir folder{"purlsound-test"};
  Options options;
  std::vector<int> exits;
  Player player;
  std::size_t rendered = 0;
  std::vector<float> output;
  std::vector<std::int64_t> positions;
};

TEST(PlayerTest, ChainParametersFollowVolumeAndSpeed) {
  struct Case {
    float volume;
    float speed;
    float overallGain;
    float mixerVolume;
  };
  for (const Case c : {Case{1, 1, 5.958f, 0.84f}, Case{3, 1.5f, 15.5f, 0.84f}, Case{0.01f, 2, -34.042f, 0.84f},
                       Case{0, 1, -34.042f, 0}, Case{-1, 1, -34.042f, 0}}) {
    Options options;
    options.volume = c.volume;
    options.speed = c.speed;
    Player player(options, format, {});
    EXPECT_NEAR(player.compressor().parameter(audio::DynamicsProcessor::overallGain), c.overallGain, 0.01) << c.volume;
    EXPECT_FLOAT_EQ(player.engine().mainMixerNode().outputVolume(), c.mixerVolume) << c.volume;
    EXPECT_FLOAT_EQ(player.timePitch().rate(), c.speed);
    EXPECT_FLOAT_EQ(player.compressor().parameter(audio::DynamicsProcessor::threshold), -28);
    EXPECT_FLOAT_EQ(player.compressor().parameter(audio::DynamicsProcessor::headRoom), 6);
    EXPECT_FLOAT_EQ(player.compressor().parameter(audio::DynamicsProcessor::expansionThreshold), -45);
    EXPECT_FLOAT_EQ(player.compressor().parameter(audio::DynamicsProcessor::expansionRatio), 3);
    EXPECT_FLOAT_EQ(player.compressor().parameter(audio::DynamicsProcessor::attackTime), 0.01f);
    EXPECT_FLOAT_EQ(player.compressor().parameter(audio::DynamicsProcessor::releaseTime), 0.1f);
    EXPECT_FLOAT_EQ(player.limiter().parameter(audio::PeakLimiter::attackTime), 0.002f);
    EXPECT_FLOAT_EQ(player.limiter().parameter(audio::PeakLimiter::decayTime), 0.02f);
    EXPECT_EQ(player.highPass().band(0).filterType(), audio::FilterType::highPass);
    EXPECT_FLOAT_EQ(player.highPass().band(0).frequency(), 80);
    EXPECT_FALSE(player.highPass().band(0).bypass());
  }
}

TEST(PlayerTest, LeadInIsExactlyAQuarterSecondOfSilence) {
  OfflinePlayer offline({});
  EXPECT_EQ(offline.player.lead(), 6000);
  offline.player.play(bufferOf(std::vector<float>(2400, 0.5f)));
  offline.render(9600);
  std::size_t firstSound = 0;
  while (firstSound < offline.output.size() && offline.output[firstSound] == 0.0f) ++firstSound;
  // The fade-in scales the first real sample by 0, so sound starts one frame after the lead-in
  // (plus the limiter's look-ahead).
  EXPECT_EQ(firstSound, 6000 + limiterLookAhead + 1);
  // The first position published counts only real audio: never less than 2 bytes past `at`.
  ASSERT_FALSE(offline.positions.empty());
  EXPECT_GE(offline.positions.front(), 2);
}

TEST(PlayerTest, FadeInCoversTheFirstTenthOfASecondAcrossBuffers) {
  Player player({}, format, {});
  std::vector<std::vector<float>> faded;
  for (const std::size_t length : {1000, 1, 999, 1000}) {
    auto buffer = bufferOf(std::vector<float>(length, 1.0f));
    player.fadeIn(*buffer);
    faded.push_back(samplesOf(*buffer));
  }
  EXPECT_EQ(player.faded(), 2400);
  EXPECT_FLOAT_EQ(faded[0][0], 0.0f);
  EXPECT_FLOAT_EQ(faded[0][999], 999.0f / 2400);
  EXPECT_FLOAT_EQ(faded[1][0], 1000.0f / 2400);
  EXPECT_FLOAT_EQ(faded[2][0], 1001.0f / 2400);
  EXPECT_FLOAT_EQ(faded[3][399], 2399.0f / 2400);
  EXPECT_FLOAT_EQ(faded[3][400], 1.0f);  // the fade ends at frame 2400 of the stream
  EXPECT_FLOAT_EQ(faded[3][999], 1.0f);
}

TEST(PlayerTest, LoudnessRideTargetsAFixedLevelWithoutJumps) {
  Player player({}, format, {});
  // A quiet buffer (RMS at most 0.002) is left alone and measures nothing.
  auto quiet = bufferOf(std::vector<float>(4800, 0.002f));
  player.loudness(*quiet);
  EXPECT_EQ(samplesOf(*quiet), std::vector<float>(4800, 0.002f));
  EXPECT_EQ(player.level(), 0);
  EXPECT_EQ(player.lastGain(), 0);

  // The first loud buffer sets the level to its RMS and gets one constant gain.
  auto first = bufferOf(std::vector<float>(4800, 0.2f));
  player.loudness(*first);
  EXPECT_FLOAT_EQ(player.level(), 0.2f);
  EXPECT_FLOAT_EQ(player.lastGain(), 0.3f);
  EXPECT_FLOAT_EQ(channelData(*first, 0)[0], 0.06f);
  EXPECT_FLOAT_EQ(channelData(*first, 0)[4799], 0.06f);

  // The next moves the level by N / 48000 of the difference and ramps from the previous gain.
  auto second = bufferOf(std::vector<float>(4800, 0.1f));
  player.loudness(*second);
  const float level = 0.2f + 0.1f * (0.1f - 0.2f);
  EXPECT_FLOAT_EQ(player.level(), level);
  const float target = 0.06f / level;
  EXPECT_FLOAT_EQ(channelData(*second, 0)[0], 0.1f * 0.3f);
  EXPECT_FLOAT_EQ(channelData(*second, 0)[2400], 0.1f * (0.3f + (target - 0.3f) * 0.5f));
  EXPECT_FLOAT_EQ(player.lastGain(), target);

  // Very quiet but measurable speech is raised to the target too (the boost stays under 30).
  Player other({}, format, {});
  auto faint = bufferOf(std::vector<float>(48000, 0.0021f));
  other.loudness(*faint);
  EXPECT_FLOAT_EQ(other.lastGain(), 0.06f / 0.0021f);
  EXPECT_FLOAT_EQ(channelData(*faint, 0)[100], 0.06f);
}

// The level is the RMS of every sample of the buffer, whatever its length: one loud sample last
// (after the whole groups of four the sum is taken in), or at each place of a group in turn.
TEST(PlayerTest, LoudnessMeasuresEverySampleOfTheBuffer) {
  struct Case {
    std::size_t frames;
    std::size_t loud;  // the one sample at 0.5
  };
  for (const Case c : {Case{1, 0}, Case{3, 2}, Case{5, 4}, Case{4801, 4800}, Case{4800, 4797}, Case{4800, 4798},
                       Case{4800, 4799}, Case{4800, 0}}) {
    Player player({}, format, {});
    std::vector<float> samples(c.frames, 0.0f);
    samples[c.loud] = 0.5f;
    auto buffer = bufferOf(samples);
    player.loudness(*buffer);
    EXPECT_FLOAT_EQ(player.level(), 0.5f / std::sqrt(float(c.frames))) << c.frames << " frames, loud at " << c.loud;
  }
}

// Across an underrun the position follows what is heard: a long one, heard whole before the audio
// resumes, and a short one whose gap the listener has not reached yet (50 ms of device latency),
// which must not count as heard before it is.
TEST(PlayerTest, PositionFollowsWhatIsHeardAcrossAnUnderrun) {
  struct Case {
    const char* name;
    std::size_t blocksBefore;   // rendered before the second part comes (240 frames each)
    std::int64_t heardBefore;  // frames of the first part heard by then
  };
  // 30000 frames rendered: all of the first part heard; 18480: its end not heard yet.
  for (const Case c : {Case{"a long underrun", 125, 12000}, Case{"a short underrun, its gap not heard yet", 77, 11232}}) {
    SCOPED_TRACE(c.name);
    // 50 ms of device latency: positions must trail rendering by it.
    const std::uint32_t latency = 1200;
    Options options;
    options.at = 1000;
    OfflinePlayer offline(options, latency);
    const auto first = testsupport::speechLikeSignal(0.5, 3);   // player time [6000, 18000)
    const auto second = testsupport::speechLikeSignal(0.25, 4);  // after a starved gap
    offline.player.play(bufferOf(first));

    // Real audio heard at output frame r: the player timeline is r - latency - look-ahead.
    std::int64_t secondStart = 0;
    const auto expectedAt = [&](std::int64_t rendered) {
      const std::int64_t heard = rendered - latency - limiterLookAhead;
      const auto overlap = [&](std::int64_t from, std::int64_t to) {
        return std::clamp<std::int64_t>(heard, from, to) - from;
      };
      std::int64_t frames = overlap(6000, 18000);
      if (secondStart > 0) frames += overlap(secondStart, secondStart + std::int64_t(second.size()));
      return frames;
    };
    const auto checkPositions = [&](std::size_t blocks) {
      for (std::size_t i = 0; i < blocks; ++i) {
        offline.render(240);
        const std::int64_t frames = expectedAt(std::int64_t(offline.rendered));
        if (frames >= 1) {
          ASSERT_EQ(offline.position(), 1000 + 2 * frames) << "output frame " << offline.rendered;
        } else {
          ASSERT_EQ(offline.position(), std::nullopt) << "output frame " << offline.rendered;
        }
      }
    };
    // The first part is over and the player has run dry.
    checkPositions(c.blocksBefore);
    EXPECT_EQ(offline.position(), 1000 + 2 * c.heardBefore);

    secondStart = offline.player.playerNode().renderPlayhead();
    ASSERT_GT(secondStart, 18000) << "the player has not run dry";
    offline.player.play(bufferOf(second));
    offline.player.endOfInput();
    EXPECT_EQ(offline.player.waited(), secondStart - 18000);
    checkPositions(40);
    EXPECT_EQ(offline.position(), 1000 + 2 * (12000 + 6000));
    EXPECT_EQ(offline.exits, std::vector<int>{0});
  }
}

// What is left to render counts scheduled frames the player has not pulled yet (the lead-in
// included), across a starved gap, and is 0 once everything has been rendered.
TEST(PlayerTest, FramesToRenderCountWhatIsScheduledAndNotYetPulled) {
  OfflinePlayer offline({});
  EXPECT_EQ(offline.player.framesToRender(), 6000);  // the lead-in alone
  offline.player.play(bufferOf(std::vector<float>(2400, 0.25f)));
  EXPECT_EQ(offline.player.framesToRender(), 8400);
  offline.render(4800);
  EXPECT_EQ(offline.player.framesToRender(), 3600);
  offline.render(4800);  // past the end: the player has run dry
  EXPECT_EQ(offline.player.framesToRender(), 0);
  offline.player.play(bufferOf(std::vector<float>(1200, 0.25f)));  // after the gap
  EXPECT_EQ(offline.player.framesToRender(), 1200);
  offline.render(480);
  EXPECT_EQ(offline.player.framesToRender(), 720);
}

// The output is told once that audio follows the lead-in, when the first buffer holding any has
// been scheduled (so that what the output renders next holds it): not for an empty buffer, not
// again for later ones.
TEST(PlayerTest, TheFirstQueuedAudioIsAnnouncedOnce) {
  OfflinePlayer offline({});
  std::vector<std::int64_t> announced;  // the frames to render at each call
  offline.player.setAudioQueued([&] { announced.push_back(offline.player.framesToRender()); });
  offline.player.play(audio::makeBuffer(format, 0));
  EXPECT_TRUE(announced.empty());
  offline.player.play(bufferOf(std::vector<float>(2400, 0.25f)));
  EXPECT_EQ(announced, std::vector<std::int64_t>{8400});  // the lead-in and the buffer
  offline.render(9600);
  offline.player.play(bufferOf(std::vector<float>(1200, 0.25f)));  // after a gap
  EXPECT_EQ(announced.size(), 1u);
}

// The position file is replaced only when the position has moved: a tick that finds the same
// position (nothing heard since, as in an underrun or the final drain) leaves the file alone.
TEST(PlayerTest, AnUnmovedPositionIsNotWrittenAgain) {
  OfflinePlayer offline(Options{});
  offline.player.play(bufferOf(testsupport::speechLikeSignal(1.0, 4)));
  offline.render(7200);  // past the 6000-frame lead-in
  ASSERT_EQ(offline.position(), 2 * (7200 - 6000 - limiterLookAhead));
  // A mark in the file stands in for "written since": any write replaces it with a number.
  std::ofstream(*offline.options.posFile, std::ios::binary | std::ios::trunc) << 7;
  offline.player.tick();
  offline.player.tick();
  EXPECT_EQ(offline.position(), 7) << "an unchanged position replaced the file";
  offline.render(240);
  EXPECT_EQ(offline.position(), 2 * (7440 - 6000 - limiterLookAhead)) << "a moved position must replace the file";
}

TEST(PlayerTest, SpeedTwoHalvesThePlayedDurationWhilePositionsCountSourceFrames) {
  const auto speech = testsupport::speechLikeSignal(2.0, 5);  // 48000 frames
  std::size_t audible[2] = {0, 0};
  for (const float speed : {1.0f, 2.0f}) {
    Options options;
    options.speed = speed;
    OfflinePlayer offline(options);
    offline.player.play(bufferOf(speech));
    offline.player.endOfInput();
    offline.renderUntilExit(240000);
    ASSERT_EQ(offline.exits, std::vector<int>{0}) << speed;
    offline.player.tick();
    EXPECT_EQ(offline.position(), 2 * 48000) << speed;
    // Done once the last source frame has been heard: (lead-in + speech) / speed output frames.
    const double expectedEnd = (6000 + 48000) / speed + limiterLookAhead;
    EXPECT_GE(double(offline.rendered), expectedEnd) << speed;
    EXPECT_LT(double(offline.rendered), expectedEnd + 240) << speed;
    std::size_t first = offline.output.size(), last = 0;
    for (std::size_t i = 0; i < offline.output.size(); ++i) {
      if (std::abs(offline.output[i]) > 0.01f) {
        first = std::min(first, i);
        last = i;
      }
    }
    audible[speed == 2.0f] = last - first;
  }
  EXPECT_NEAR(double(audible[1]) / double(audible[0]), 0.5, 0.03);
}

// Once the whole input is queued the player says where its sound ends in the engine's output:
// where the last frame leaves the chain (the lead-in and the audio at the speed, then the
// limiter's look-ahead) and 50 ms more. Everything the chain renders from there on is silence at
// 16 bits, even after a tone cut off at full level (the time-pitch's window and the high-pass ring
// on past the last frame); before the input ends there is no end to say.
TEST(PlayerTest, TheSoundEndsWhereOnlySilenceFollows) {
  std::vector<float> tone(12000);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(2 * M_PI * 220 * double(i) / 24000);
  for (const float speed : {1.0f, 1.5f, 2.0f}) {
    SCOPED_TRACE(speed);
    Options options;
    options.speed = speed;
    OfflinePlayer offline(options);
    offline.player.play(bufferOf(tone));
    EXPECT_EQ(offline.player.soundEnd(), std::nullopt);
    offline.render(2400);
    EXPECT_EQ(offline.player.soundEnd(), std::nullopt) << "the input has not ended";
    offline.player.endOfInput();
    const auto lastFrameOut = static_cast<std::int64_t>(std::ceil((6000 + 12000) / double(speed))) + limiterLookAhead;
    const auto end = offline.player.soundEnd();
    ASSERT_EQ(end, lastFrameOut + 1200);
    offline.render(std::size_t(*end) + 4800 - offline.rendered);
    float before = 0, after = 0;
    for (std::int64_t i = lastFrameOut - 1200; i < lastFrameOut - 240; ++i) before = std::max(before, std::abs(offline.output[i]));
    for (std::size_t i = std::size_t(*end); i < offline.output.size(); ++i) after = std::max(after, std::abs(offline.output[i]));
    EXPECT_GT(before, 0.1f) << "the tone is heard up to its end";
    EXPECT_LT(after, 0.5f / 32767) << "sound past the end";
  }
}

TEST(PlayerTest, LevelsAfterTheChainNeverExceedTheLimiterCeiling) {
  Options options;
  options.volume = 3;  // the largest overall gain in use
  OfflinePlayer offline(options);
  auto loud = testsupport::speechLikeSignal(1.0, 9);
  for (std::size_t i = 0; i < loud.size(); i += 1999) loud[i] = (i / 1999) % 2 ? 1.0f : -1.0f;  // clicks
  offline.player.play(bufferOf(loud));
  offline.render(36000);
  double peak = 0;
  for (const float sample : offline.output) peak = std::max(peak, double(std::abs(sample)));
  EXPECT_LE(peak, 0.84 * audio::PeakLimiter::ceiling * (1 + 1e-6));
  EXPECT_GT(peak, 0.5);
}

TEST(PlayerTest, VolumeZeroIsSilentButKeepsTheClock) {
  Options options;
  options.volume = 0;
  OfflinePlayer offline(options);
  offline.player.play(bufferOf(testsupport::speechLikeSignal(0.5, 2)));
  offline.player.endOfInput();
  offline.renderUntilExit(48000);
  EXPECT_EQ(offline.exits, std::vector<int>{0});
  for (const float sample : offline.output) ASSERT_EQ(sample, 0.0f);
  EXPECT_EQ(offline.position(), 2 * 12000);
}

TEST(PlayerTest, EmptyInputPlaysTheLeadInThenExitsWithoutAPosition) {
  OfflinePlayer offline({});
  EXPECT_FALSE(offline.player.inputEnded());
  offline.player.endOfInput();
  EXPECT_TRUE(offline.player.inputEnded());
  EXPECT_TRUE(offline.exits.empty());  // the lead-in is still pending
  EXPECT_EQ(offline.player.pending(), 1);
  offline.renderUntilExit(12000);
  EXPECT_EQ(offline.exits, std::vector<int>{0});
  EXPECT_EQ(offline.rendered, 6240u);  // the lead-in (and look-ahead) heard, to the next block
  EXPECT_EQ(offline.position(), std::nullopt);
}

}  // namespace
}  // namespace corvane::player
