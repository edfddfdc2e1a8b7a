#include "platform/audio/TimePitch.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/platform/audio/GraphTestSupport.hpp"

namespace platform::audio {
namespace {

using testing::OfflineChain;
using testing::sine;

// First and last frame whose short-term level exceeds a tenth of the burst's amplitude.
std::pair<std::size_t, std::size_t> audibleSpan(const std::vector<float>& out, double amplitude) {
  std::size_t first = out.size(), last = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (std::abs(out[i]) > 0.1 * amplitude) {
      first = std::min(first, i);
      last = i;
    }
  }
  return {first, last};
}

TEST(TimePitchTest, RateIsClampedToItsRange) {
  TimePitch unit;
  EXPECT_FLOAT_EQ(unit.rate(), 1);
  unit.setRate(100);
  EXPECT_FLOAT_EQ(unit.rate(), 32);
  unit.setRate(0.001f);
  EXPECT_FLOAT_EQ(unit.rate(), 1.0f / 32);
  unit.setRate(std::nanf(""));
  EXPECT_FLOAT_EQ(unit.rate(), 1);
  unit.setRate(1.5f);
  EXPECT_FLOAT_EQ(unit.rate(), 1.5f);
}

// Whether the time-stretch library is mapped in this process now (without loading it).
bool rubberBandLoaded() {
  void* library = dlopen(rubberBandLibrary().c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library) dlclose(library);
  return library != nullptr;
}

TEST(TimePitchTest, TheLibraryIsLoadedOnlyForARateOtherThanOne) {
  ASSERT_FALSE(rubberBandLoaded()) << "the test program itself loads the library";
  OfflineChain still(std::make_shared<TimePitch>());
  still.start();
  still.play(sine(440, 0.5, 2400), 2400);
  EXPECT_FALSE(rubberBandLoaded());

  auto unit = std::make_shared<TimePitch>();
  unit->setRate(1.5f);
  OfflineChain faster(unit);
  faster.start();
  EXPECT_TRUE(rubberBandLoaded());
}

TEST(TimePitchTest, ALibraryThatCannotServeIsAClearError) {
  struct Case {
    std::string file;
    std::string said;
  };
  const Case cases[] = {
      {"librubberband-missing.so.2",
       "cannot load the time-stretch library librubberband-missing.so.2 (needed at a speed other than 1): "},
      {"libm.so.6", "the time-stretch library libm.so.6 has no rubberband_new"},
  };
  for (const Case& c : cases) {
    try {
      loadRubberBand(c.file);
      ADD_FAILURE() << c.file << " was taken for the library";
    } catch (const AudioEngineError& error) {
      EXPECT_EQ(std::string(error.what()).substr(0, c.said.size()), c.said) << error.what();
    }
  }
  EXPECT_NO_THROW(loadRubberBand(rubberBandLibrary()));
}

TEST(TimePitchTest, RateOnePassesAudioThroughUntouched) {
  OfflineChain chain(std::make_shared<TimePitch>());
  chain.start();
  const auto input = sine(440, 0.5, 5000);
  EXPECT_EQ(chain.play(input, input.size()), input);
}

TEST(TimePitchTest, RateChangesDurationNotPitchAndStaysAligned) {
  for (const float rate : {2.0f, 1.5f, 0.5f}) {
    auto unit = std::make_shared<TimePitch>();
    unit->setRate(rate);
    OfflineChain chain(unit);
    chain.start();
    // Half a second of silence, one second of 440 Hz, then silence.
    std::vector<float> input(12000, 0.0f);
    const auto tone = sine(440, 0.5, 24000);
    input.insert(input.end(), tone.begin(), tone.end());
    const auto out = chain.play(input, static_cast<std::size_t>(input.size() / rate) + 24000);
    const auto [first, last] = audibleSpan(out, 0.5);
    ASSERT_LT(first, last) << rate;
    // Output frame n comes from input frame n × rate: the tone starts at 12000 / rate.
    EXPECT_NEAR(double(first), 12000 / rate, 0.015 * 24000) << rate;
    EXPECT_NEAR(double(last - first), 24000 / rate, 0.03 * 24000 / rate) << rate;
    // The pitch is kept: zero crossings in the tone's middle still come 880 times a second.
    const std::size_t from = first + (last - first) / 4, to = last - (last - first) / 4;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i) crossings += (out[i - 1] < 0) != (out[i] < 0);
    EXPECT_NEAR(crossings / (double(to - from) / 24000), 880, 15) << rate;
    // The player counted source frames: it consumed about rate × output frames.
    EXPECT_NEAR(double(chain.player->renderPlayhead()), out.size() * rate, 0.1 * 24000 * rate) << rate;
  }
}

}  // namespace
}  // namespace platform::audio

namespace platform::audio {
namespace {

TEST(TimePitchTest, AlignmentDoesNotDriftOverAMinute) {
  for (const float rate : {1.5f, 0.75f}) {
    auto unit = std::make_shared<TimePitch>();
    unit->setRate(rate);
    testing::OfflineChain chain(unit);
    chain.start();
    // A 20 ms tone burst at the start of every second, for a minute.
    std::vector<float> input(60 * 24000, 0.0f);
    for (std::size_t second = 0; second < 60; ++second) {
      const auto burst = testing::sine(1000, 0.5, 480);
      std::copy(burst.begin(), burst.end(), input.begin() + std::ptrdiff_t(second * 24000));
    }
    const auto out = chain.play(input, static_cast<std::size_t>(input.size() / rate) + 4800, 1024);
    // The last burst starts where the mapping says: output frame 59 s × 24000 / rate.
    const auto expected = static_cast<std::size_t>(59 * 24000 / rate);
    std::size_t onset = expected - 4800;
    while (onset < out.size() && std::abs(out[onset]) < 0.05f) ++onset;
    EXPECT_NEAR(double(onset), double(expected), 0.015 * 24000) << rate;
  }
}

}  // namespace
}  // namespace platform::audio
