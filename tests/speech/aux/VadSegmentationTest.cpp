/*
 * Checks the rules that turn one speech probability per 4096-sample chunk into speech, once over a
 * finished list and once as a stream of start and end events. No model is involved; the
 * probabilities are written by hand and the results are exact sample positions at 16 kHz. The
 * stream function keeps nothing itself: it takes a state and returns the next one, which the
 * caller feeds back. Both forms share the threshold of 0.85, the 1600-sample padding and the
 * treatment of values that are not numbers, so a change to one rule usually touches both tables.
 */
#include "speech/aux/VadSegmentation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace vocastrand::aux;

const float nan = std::numeric_limits<float>::quiet_NaN();
constexpr std::int64_t chunk = 4096;

std::vector<float> repeated(std::size_t count, float p) { return std::vector<float>(count, p); }

struct SegmentationCase {
  std::string name;
  std::vector<float> probabilities;
  // May be less than the chunks cover, since the last chunk of real audio is often padded; the
  // ranges then end here.
  std::int64_t totalSamples;
  // Changes the default configuration for one case. It may be empty, and rangesOf() tests for that
  // because calling an empty std::function throws.
  std::function<void(VadSegmentationConfig&)> adjust;
  std::vector<SampleRange> expected;
};

// Every range of a case, through the same path the detector takes (threshold 0.85).
std::vector<SampleRange> rangesOf(const SegmentationCase& c) {
  VadSegmentationConfig config = VadSegmentationConfig::defaultConfig();
  if (c.adjust) c.adjust(config);
  std::vector<SampleRange> ranges;
  for (const VadSegment& segment : segmentsFromProbabilities(c.probabilities, c.totalSamples, 0.85F, config)) {
    // Converts seconds back to samples. Rounding is needed because the product can fall a hair
    // below the whole number, and truncation would then lose a sample.
    ranges.push_back({std::llround(segment.startTime * 16000), std::llround(segment.endTime * 16000)});
  }
  return ranges;
}

TEST(VadSegmentationTest, GoldenTable) {
  // The returned lambda copies the limit, because the parameter is gone by the time the case runs.
  auto maxSpeech = [](double seconds) { return [=](VadSegmentationConfig& c) { c.maxSpeechDuration = seconds; }; };
  auto splitBy = [](double seconds, bool longest) {
    return [=](VadSegmentationConfig& c) {
      c.maxSpeechDuration = seconds;
      // Chooses between the longest pause and the last one when over-long speech has to be split
      // and no preferred pause exists.
      c.useMaxPossibleSilenceAtMaxSpeech = longest;
    };
  };
  // Two pauses, one of two chunks at 4096 and one of a single chunk at 16384. Splitting at the
  // longest ends the first range at 4096 + 1600 = 5696, and splitting at the last ends it at 16384
  // + 1600 = 17984.
  const std::vector<float> pauses{0.9F, 0.5F, 0.5F, 0.9F, 0.5F, 0.9F, 0.9F, 0.9F, 0.9F};
  std::vector<float> preferred = pauses;
  // Makes the short second pause much quieter, so it wins under both settings even though the
  // other is longer.
  preferred[4] = 0.2F;
  // Ranges include the padding, clipped to the audio: speech from 4096 to 16384 becomes 2496 to
  // 17984, while a first chunk still starts at 0. Minimum speech is compared before padding, so a
  // 4096-sample chunk passes at 0.256 s and fails at 0.2560625 s, which is 4097 samples. Where no
  // pause can be used, the chunk at the split is left out: after 53 chunks the next range starts
  // at chunk 54, less its padding.
  const std::vector<SegmentationCase> cases{
      {"speech closed by a long pause", {0.1F, 0.9F, 0.9F, 0.9F, 0.1F, 0.1F, 0.1F, 0.1F, 0.1F}, 36864, {}, {{2496, 17984}}},
      {"one chunk of speech runs to the end", {0.9F}, 4096, {}, {{0, 4096}}},
      {"over-long speech split without a pause",
       repeated(79, 0.9F), 320000, {}, {{0, 53 * chunk + 1600}, {54 * chunk - 1600, 320000}}},
      {"split at a preferred pause, then without one",
       {0.9F, 0.1F, 0.9F, 0.9F, 0.9F, 0.9F}, 24576, maxSpeech(1.0), {{0, 5696}, {6592, 22080}}},
      {"a pause exactly as long as the split pause is no split point",
       {0.9F, 0.1F, 0.9F, 0.9F, 0.9F, 0.9F}, 24576,
       [](VadSegmentationConfig& c) {
         // With the pause ruled out below, the split falls at 12288: the first range ends at 12288
         // + 1600 = 13888 and the next starts at 16384 - 1600 = 14784.
         c.maxSpeechDuration = 1.0;
         c.minSilenceAtMaxSpeech = 0.256;  // 4096 samples, the pause's length
       },
       {{0, 13888}, {14784, 24576}}},
      {"split at the longest pause", pauses, 36864, splitBy(2.0, true), {{0, 5696}, {10688, 36864}}},
      {"split at the last pause", pauses, 36864, splitBy(2.0, false), {{0, 17984}, {18880, 36864}}},
      {"preferred pause wins (longest)", preferred, 36864, splitBy(2.0, true), {{0, 17984}, {18880, 36864}}},
      {"preferred pause wins (last)", preferred, 36864, splitBy(2.0, false), {{0, 17984}, {18880, 36864}}},
      {"probabilities between the thresholds never close a span",
       {0.9F, 0.75F, 0.75F, 0.75F, 0.75F, 0.1F, 0.1F, 0.1F}, 32768, {}, {{0, 32768}}},
      {"the same pause below the silence threshold closes it",
       {0.9F, 0.1F, 0.1F, 0.1F, 0.1F, 0.1F, 0.1F, 0.1F}, 32768, {}, {{0, 5696}}},
      {"a span of exactly minimum speech is kept",
       {0.1F, 0.9F, 0.1F, 0.1F, 0.1F, 0.1F}, 24576, [](VadSegmentationConfig& c) { c.minSpeechDuration = 0.256; },
       {{2496, 9792}}},
      {"a span one sample short of minimum speech is dropped",
       {0.1F, 0.9F, 0.1F, 0.1F, 0.1F, 0.1F}, 24576, [](VadSegmentationConfig& c) { c.minSpeechDuration = 0.2560625; },
       {}},
      {"close neighbours share their gap",
       {0.9F, 0.9F, 0.1F, 0.1F, 0.9F, 0.9F}, 24576,
       [](VadSegmentationConfig& c) {
         // 3200 samples, so the gap of two chunks is long enough to close the first span.
         c.minSilenceDuration = 0.2;
         // 4800 samples on each side would need 9600, but the gap has 8192. Each neighbour gets
         // half, and they meet at 8192 + 4096 = 12288.
         c.speechPadding = 0.3;
       },
       {{0, 12288}, {12288, 24576}}},
      {"no results", {}, 36864, {}, {}},
      {"no samples", {0.9F, 0.9F}, 0, {}, {}},
      {"fewer samples than the chunks cover", {0.9F, 0.9F}, 5000, {}, {{0, 5000}}},
      {"not-a-number is not silence", {0.9F, nan, nan, nan, nan}, 20480, {}, {{0, 20480}}},
      {"not-a-number is not speech", {nan, nan, nan}, 12288, {}, {}},
      {"not-a-number keeps an open pause",
       {0.9F, 0.1F, nan, nan, nan, 0.1F}, 24576, {}, {{0, 5696}}},
      {"an explicit silence threshold sets the speech threshold",
       {0.1F, 0.66F, 0.66F}, 12288, [](VadSegmentationConfig& c) { c.negativeThreshold = 0.5F; }, {{2496, 12288}}},
      {"without it the detector threshold applies", {0.1F, 0.66F, 0.66F}, 12288, {}, {}},
      {"no limit on speech", repeated(79, 0.9F), 320000,
       maxSpeech(std::numeric_limits<double>::infinity()), {{0, 320000}}},
  };
  for (const SegmentationCase& c : cases) EXPECT_EQ(rangesOf(c), c.expected) << c.name;
}

TEST(VadSegmentationTest, SegmentsAreInSecondsOfSixteenKilohertzAudio) {
  const std::vector<float> probabilities{0.1F, 0.9F, 0.9F, 0.9F, 0.1F, 0.1F, 0.1F, 0.1F, 0.1F};
  const auto segments =
      segmentsFromProbabilities(probabilities, 36864, 0.85F, VadSegmentationConfig::defaultConfig());
  ASSERT_EQ(segments.size(), 1u);
  // Unlike the stream's event times, these are not rounded: 2496 / 16000 is exactly 0.156.
  EXPECT_DOUBLE_EQ(segments[0].startTime, 0.156);
  EXPECT_DOUBLE_EQ(segments[0].endTime, 1.124);
}

struct StreamStep {
  float probability;
  std::int64_t chunkLength;
  // Empty when the chunk must produce no event.
  std::optional<VadStreamEvent> expected;
  bool triggeredAfter;
};

using Kind = VadStreamEvent::Kind;

// Feeds the steps through the stream one by one and checks event, trigger, position and model
// state after each.
void runStream(const std::string& name, const std::vector<StreamStep>& steps, const VadSegmentationConfig& config,
               bool returnSeconds = true) {
  VadStreamState state = VadStreamState::initial();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const StreamStep& step = steps[i];
    VadState modelState = VadState::initial();
    // A different value per step, so handing back an older model state would be noticed.
    modelState.hiddenState.assign(128, static_cast<float>(i + 1));
    const VadStreamResult result =
        advanceVadStream(state, step.probability, modelState, step.chunkLength, 0.85F, config, returnSeconds, 1);
    EXPECT_EQ(result.event, step.expected) << name << ", chunk " << i;
    EXPECT_EQ(result.state.triggered, step.triggeredAfter) << name << ", chunk " << i;
    EXPECT_EQ(result.state.processedSamples, state.processedSamples + step.chunkLength) << name;
    EXPECT_EQ(result.state.modelState, modelState) << name;
    // Replaced last, because the position check above compares the new state with the old one.
    state = result.state;
  }
}

TEST(VadStreamingTest, GoldenTable) {
  const VadSegmentationConfig defaults = VadSegmentationConfig::defaultConfig();
  // The pause is first seen at position 12288. After chunk 4 it has lasted 8192 samples, too few,
  // and after chunk 5 it has lasted 12288, so the end is reported. It lies at 12288 - 4096 + 1600
  // = 9792, or 0.612 s, rounded to 0.6.
  runStream("start, then end after the minimum silence",
            {{0.1F, chunk, std::nullopt, false},
             {0.9F, chunk, VadStreamEvent{Kind::speechStart, 2496, 0.2}, true},
             {0.1F, chunk, std::nullopt, true},
             {0.1F, chunk, std::nullopt, true},
             {0.1F, chunk, std::nullopt, true},
             {0.1F, chunk, VadStreamEvent{Kind::speechEnd, 9792, 0.6}, false}},
            defaults);
  // Subtracting the padding would give a negative position, so the start is held at 0.
  runStream("speech in the first chunk starts at 0", {{0.9F, chunk, VadStreamEvent{Kind::speechStart, 0, 0.0}, true}},
            defaults);
  // The 0.75 chunk still counts as time passed, so the pause seen at 8192 closes after chunk 4,
  // once 12288 samples have gone by.
  runStream("a probability between the thresholds neither ends nor resets a pause",
            {{0.9F, chunk, VadStreamEvent{Kind::speechStart, 0, 0.0}, true},
             {0.1F, chunk, std::nullopt, true},
             {0.75F, chunk, std::nullopt, true},
             {0.1F, chunk, std::nullopt, true},
             {0.1F, chunk, VadStreamEvent{Kind::speechEnd, 5696, 0.4}, false}},
            defaults);
  // The second pause is timed from its own beginning at 16384; the chunk of quiet before it does
  // not count. The end is 16384 - 4096 + 1600 = 13888.
  runStream("speech clears an open pause",
            {{0.9F, chunk, VadStreamEvent{Kind::speechStart, 0, 0.0}, true},
             {0.1F, chunk, std::nullopt, true},
             {0.9F, chunk, std::nullopt, true},
             {0.1F, chunk, std::nullopt, true},
             {0.1F, chunk, std::nullopt, true},
             {0.1F, chunk, std::nullopt, true},
             {0.1F, chunk, VadStreamEvent{Kind::speechEnd, 13888, 0.9}, false}},
            defaults);
  runStream("without seconds events carry no time",
            {{0.1F, chunk, std::nullopt, false}, {0.9F, chunk, VadStreamEvent{Kind::speechStart, 2496, std::nullopt}, true}},
            defaults, false);
  runStream("short chunks advance by their real length",
            {{0.1F, 512, std::nullopt, false}, {0.9F, 512, VadStreamEvent{Kind::speechStart, 0, 0.0}, true}}, defaults);
  // Gives the same end as the case with 0.75 in the pause: time runs on while the values
  // themselves decide nothing.
  runStream("not-a-number changes nothing but the model state and position",
            {{0.9F, chunk, VadStreamEvent{Kind::speechStart, 0, 0.0}, true},
             {0.1F, chunk, std::nullopt, true},
             {nan, chunk, std::nullopt, true},
             {nan, chunk, std::nullopt, true},
             {0.1F, chunk, VadStreamEvent{Kind::speechEnd, 5696, 0.4}, false}},
            defaults);
  VadSegmentationConfig explicitSilence = defaults;
  explicitSilence.negativeThreshold = 0.5F;  // speech threshold 0.65
  // 0.55 lies between the two thresholds, so the stream stays triggered.
  runStream("an explicit silence threshold sets the speech threshold",
            {{0.66F, chunk, VadStreamEvent{Kind::speechStart, 0, 0.0}, true}, {0.55F, chunk, std::nullopt, true}},
            explicitSilence);
}

TEST(VadStreamingTest, PauseStartIsKeptInTheState) {
  const VadSegmentationConfig config = VadSegmentationConfig::defaultConfig();
  // In the middle of speech with no pause open, after two chunks.
  VadStreamState state{VadState::initial(), true, std::nullopt, 8192};
  const VadStreamResult paused = advanceVadStream(state, 0.1F, VadState::initial(), chunk, 0.85F, config, true, 1);
  // The stored position is the end of the quiet chunk, 8192 + 4096, which is why the end event
  // later goes back by one chunk.
  EXPECT_EQ(paused.state.tempEndSample, 12288);
  const VadStreamResult resumed =
      advanceVadStream(paused.state, 0.9F, VadState::initial(), chunk, 0.85F, config, true, 1);
  // Speech drops the open pause without reporting anything, because the earlier start event is
  // still in force.
  EXPECT_FALSE(resumed.state.tempEndSample);
  EXPECT_FALSE(resumed.event);
}

}  // namespace
