// Long-audio window planning on in-memory recordings: layout and stride, regular and
// silence-aligned starts, pause cuts, warm-up need, speech end, the window plan with its stretched
// last window, and the audio measurements of seam-gap repair.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <memory>
#include <vector>

#include "speech/asr/ChunkProcessor.hpp"

namespace {

using namespace vocastrand;
using namespace vocastrand::asr;

constexpr std::int64_t frame = 1280;

ChunkProcessor processorOver(std::vector<float> samples, double overlapSeconds = 2.0,
                             std::int64_t warmupFrames = 0) {
  return ChunkProcessor(std::make_shared<ArrayAudioSampleSource>(std::move(samples)), overlapSeconds, 1280,
                        warmupFrames);
}

// Samples alternating +level and -level (a square wave whose RMS is the level).
void fill(std::vector<float>& samples, std::int64_t from, std::int64_t to, float level) {
  for (std::int64_t i = from; i < to; ++i) samples[static_cast<std::size_t>(i)] = (i % 2 == 0) ? level : -level;
}

std::vector<float> loud(std::int64_t count, float level = 0.1F) {
  std::vector<float> samples(static_cast<std::size_t>(count), 0.0F);
  fill(samples, 0, count, level);
  return samples;
}

std::vector<std::int64_t> startsOf(const std::vector<ChunkStartDecision>& decisions) {
  std::vector<std::int64_t> starts;
  for (const auto& decision : decisions) starts.push_back(decision.start);
  return starts;
}

TEST(ChunkPlanning, LayoutAndStrideFollowMelContextAndModelFamily) {
  const auto processor = processorOver(std::vector<float>(10, 0.0F));
  EXPECT_EQ(processor.chunkLayout(false, AsrModelVersion::v3), (ChunkLayout{239360, 207360, 0, 0}));
  EXPECT_EQ(processor.chunkLayout(true, AsrModelVersion::v2), (ChunkLayout{238080, 206080, 1280, 0}));
  EXPECT_EQ(processor.chunkLayout(true, std::nullopt), (ChunkLayout{238080, 206080, 1280, 0}));
  // A warm-up prefix only without mel context and for the v3 family.
  const auto warming = processorOver(std::vector<float>(10, 0.0F), 2.0, 3);
  EXPECT_EQ(warming.chunkLayout(false, AsrModelVersion::ultra).warmupPrefixSamples, 3840);
  EXPECT_EQ(warming.chunkLayout(true, AsrModelVersion::ultra).warmupPrefixSamples, 0);
  EXPECT_EQ(warming.chunkLayout(false, AsrModelVersion::v2).warmupPrefixSamples, 0);
  EXPECT_EQ(warming.chunkLayout(false, std::nullopt).warmupPrefixSamples, 0);

  const struct {
    double overlap;
    std::int64_t chunk;
    std::int64_t stride;
  } strides[] = {{2.0, 2000, 1280}, {2.0, 239360, 207360}, {0.0, 239360, 239360}, {2.0, 238080, 206080},
                 {100.0, 239360, 120320}};  // the overlap is at most half the chunk (in whole frames)
  for (const auto& c : strides) {
    EXPECT_EQ(processorOver({}, c.overlap).strideSamples(c.chunk), c.stride) << c.overlap << " " << c.chunk;
  }
}

TEST(ChunkPlanning, RegularStartsAndTheirWindowsWithMelContext) {
  const auto processor = processorOver(loud(500000));
  const ChunkLayout layout = processor.chunkLayout(true, AsrModelVersion::v2);
  const auto starts = processor.regularChunkStarts(layout.strideSamples);
  EXPECT_EQ(startsOf(starts), (std::vector<std::int64_t>{0, 206080, 412160}));
  const WindowPlan plan = processor.planWindows(starts, layout, 500000, false, false);
  EXPECT_EQ(plan.windows, (std::vector<PlannedWindow>{{0, 0, 0, 0, 238080, 238080, false},
                                                       {1, 206080, 0, 1280, 444160, 444160, false},
                                                       {2, 412160, 0, 1280, 500000, 500000, true}}));
  EXPECT_EQ(plan.frames, (std::vector<WindowFrames>{{0, 186}, {161, 347}, {322, 390}}));
  // A window with mel context reads its context frame too.
  EXPECT_EQ(processor.windowAudio(plan.windows[1]).size(), 444160U - 204800U);

  EXPECT_EQ(startsOf(processorOver({}).regularChunkStarts(207360)), (std::vector<std::int64_t>{0}));
  EXPECT_TRUE(processorOver({}).planWindows({{0, false, false}}, layout, 0, false, false).windows.empty());
  // Without mel context (v3 family) a recording of at most one stride is one start.
  const auto single = processorOver(loud(207360));
  const ChunkLayout v3 = single.chunkLayout(false, AsrModelVersion::v3);
  EXPECT_EQ(startsOf(single.regularChunkStarts(v3.strideSamples)), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(startsOf(single.silenceAlignedChunkStarts(v3.chunkSamples, v3.strideSamples, false, false)),
            (std::vector<std::int64_t>{0}));
}

TEST(ChunkPlanning, TheLastWindowIsStretchedBackToAFullChunkOfWarmUp) {
  const auto processor = processorOver(loud(300000));
  const ChunkLayout layout = processor.chunkLayout(false, AsrModelVersion::v3);
  const std::vector<ChunkStartDecision> starts{{0, false, false}, {207360, false, false}};
  const WindowPlan plan = processor.planWindows(starts, layout, processor.speechEndSamples(), true, false);
  ASSERT_EQ(plan.windows.size(), 2U);
  EXPECT_EQ(plan.windows[1], (PlannedWindow{1, 207360, 145920, 0, 300000, 300000, true}));
  EXPECT_EQ(plan.frames[1], (WindowFrames{48, 234}));
  EXPECT_EQ(processor.windowAudio(plan.windows[1]).size(), 300000U - 61440U);
  // Without speech-end trimming the last window reads its own span only.
  const WindowPlan plain = processor.planWindows(starts, layout, 300000, false, false);
  EXPECT_EQ(plain.windows[1], (PlannedWindow{1, 207360, 0, 0, 300000, 300000, true}));
}

TEST(ChunkPlanning, SpeechEndAndAFinalWindowThatFallsShortOfTheEnd) {
  std::vector<float> samples(420000, 0.0F);
  fill(samples, 0, 100000, 0.1F);
  EXPECT_EQ(processorOver(std::vector<float>(samples.begin(), samples.begin() + 300000)).speechEndSamples(), 100320);
  EXPECT_EQ(processorOver(std::vector<float>(300000, 0.0F)).speechEndSamples(), 300000);
  EXPECT_EQ(processorOver({}).speechEndSamples(), 0);

  // Speech until 300,000 of 420,000: the stretched second window ends at 300,800, short of the
  // end, and the third (starting after the speech) is dropped: no window is marked last.
  fill(samples, 0, 300000, 0.1F);
  const auto processor = processorOver(samples);
  const ChunkLayout layout = processor.chunkLayout(false, AsrModelVersion::v3);
  const WindowPlan plan =
      processor.planWindows(processor.regularChunkStarts(layout.strideSamples), layout, 300000, true, false);
  EXPECT_EQ(plan.windows, (std::vector<PlannedWindow>{{0, 0, 0, 0, 239360, 239360, false},
                                                       {1, 207360, 145920, 0, 300800, 300800, false}}));
}

TEST(ChunkPlanning, PauseCutsEndTheWindowBeforeWhereTheNextBegins) {
  const auto processor = processorOver(loud(600000));
  const ChunkLayout layout = processor.chunkLayout(false, AsrModelVersion::v3);
  const std::vector<ChunkStartDecision> starts{{0, false, false}, {200000, false, true}, {400000, false, false}};
  const WindowPlan plan = processor.planWindows(starts, layout, 600000, true, true);
  ASSERT_EQ(plan.windows.size(), 3U);
  EXPECT_EQ(plan.windows[0].audioEnd, 200000);  // cut where the pause-cut start lies
  EXPECT_EQ(plan.windows[0].chunkEnd, 239360);
  EXPECT_EQ(plan.windows[1].audioEnd, 439360);  // the next start is no pause cut
  EXPECT_EQ(plan.frames[0], (WindowFrames{0, 156}));
}

TEST(ChunkPlanning, SilenceAlignedStartsMoveIntoAPauseAndKeepTheGrid) {
  // Loud speech with digital silence over [175360, 180160) and a shorter pause near 330,000, out
  // of reach of the third target.
  std::vector<float> samples = loud(700000);
  std::fill(samples.begin() + 175360, samples.begin() + 180160, 0.0F);
  std::fill(samples.begin() + 328960, samples.begin() + 332800, 0.0F);
  const auto processor = processorOver(samples);
  const auto starts = processor.silenceAlignedChunkStarts(239360, 207360, false, false);
  ASSERT_GE(starts.size(), 3U);
  EXPECT_EQ(starts[1], (ChunkStartDecision{176640, false, true}));
  // The third target stays on the grid (414,720, not 176,640 + 207,360 where the second pause
  // would be in reach); its start is the latest one the previous window allows.
  EXPECT_EQ(starts[2], (ChunkStartDecision{176640 + 239360 - 7680, false, false}));

  // Starts that would not advance step on by the stride.
  const auto cramped = processorOver(loud(10000)).silenceAlignedChunkStarts(6400, 1280, false, false);
  EXPECT_EQ(startsOf(cramped), (std::vector<std::int64_t>{0, 1280, 2560, 3840, 5120, 6400, 7680, 8960}));
  for (const auto& decision : cramped) EXPECT_FALSE(decision.pauseCut);
}

TEST(ChunkPlanning, APauseStartGetsAWarmUpPrefixWhenSpeechFollowsClosely) {
  const auto starts = [](std::int64_t gapEnd, bool quietAtWindowEnd) {
    std::vector<float> samples = loud(700000);
    std::fill(samples.begin() + 175360, samples.begin() + gapEnd, 0.0F);
    // The previous window's end would lie at 176,640 + 239,360 - 7,680 = 408,320.
    if (quietAtWindowEnd) std::fill(samples.begin() + 406000, samples.begin() + 411000, 0.0F);
    return processorOver(samples).silenceAlignedChunkStarts(239360, 207360, true, false).at(1);
  };
  // 0.2 s of silence after the pause start: no warm-up.
  EXPECT_EQ(starts(180160, true), (ChunkStartDecision{176640, false, true}));
  // Speech 1,920 samples after it: warm-up, kept when the window's end falls in a pause ...
  EXPECT_EQ(starts(178560, true), (ChunkStartDecision{176640, true, true}));
  // ... and given up for the regular start when both the regular start and that end are loud.
  EXPECT_EQ(starts(178560, false), (ChunkStartDecision{207360, false, false}));

  // A warm-up start reads its prefix before the start; its frames begin there.
  const auto processor = processorOver(loud(500000), 2.0, 3);
  const ChunkLayout layout = processor.chunkLayout(false, AsrModelVersion::v3);
  EXPECT_EQ(layout.warmupPrefixSamples, 3840);
  const WindowPlan plan =
      processor.planWindows({{0, true, false}, {176640, true, true}}, layout, 500000, false, true);
  ASSERT_GE(plan.windows.size(), 2U);
  EXPECT_EQ(plan.windows[0], (PlannedWindow{0, 0, 0, 0, 239360, 176640, false}));  // no warm-up first; cut at the pause
  EXPECT_EQ(plan.windows[1], (PlannedWindow{1, 176640, 3840, 0, 176640 + 239360 - 3840, 176640 + 239360 - 3840, false}));
  EXPECT_EQ(plan.frames[1], (WindowFrames{135, (176640 + 239360 - 3840) / 1280}));
  EXPECT_EQ(processor.windowAudio(plan.windows[1]).size(), 239360U);
}

TEST(ChunkPlanning, LatestPauseCutNeedsThreeQuietBoundaries) {
  const auto processor = processorOver(std::vector<float>(300000, 0.0F));
  const auto energies = [](std::vector<int> quietFrames) {
    std::vector<float> sums(200, 1280.0F);  // amplitude-1 frames
    for (const int k : quietFrames) sums[static_cast<std::size_t>(k)] = 0;
    return sums;
  };
  const std::int64_t chunk = 110 * frame;  // boundaries 48 ... 109 are searched
  EXPECT_EQ(processor.latestPauseCut(0, chunk, energies({99, 100, 101})), std::nullopt);  // two quiet boundaries
  EXPECT_EQ(processor.latestPauseCut(0, chunk, energies({99, 100, 101, 102})), 101 * frame);
  EXPECT_EQ(processor.latestPauseCut(0, chunk, energies({99, 100, 101, 102, 103})), 101 * frame);
  // The latest run wins over an earlier, longer one.
  EXPECT_EQ(processor.latestPauseCut(0, chunk, energies({59, 60, 61, 62, 63, 64, 65, 99, 100, 101, 102})), 101 * frame);
  EXPECT_EQ(processor.latestPauseCut(0, chunk, std::vector<float>(200, 0.0F)), std::nullopt);
  // Quiet boundaries before the last 5 s of the reach are not searched.
  EXPECT_EQ(processor.latestPauseCut(0, chunk, energies({40, 41, 42, 43})), std::nullopt);

  // Preferred late pauses reset the grid to the cut.
  std::vector<float> samples = loud(600000);
  std::fill(samples.begin() + 170 * frame, samples.begin() + 175 * frame, 0.0F);
  const auto pausing = processorOver(samples);
  const auto starts = pausing.silenceAlignedChunkStarts(239360, 207360, false, true);
  ASSERT_GE(starts.size(), 3U);
  EXPECT_EQ(starts[1], (ChunkStartDecision{172 * frame, false, true}));
  EXPECT_EQ(starts[2].start, 172 * frame + 207360);  // the grid now runs from the cut
}

TEST(ChunkPlanning, WarmUpIsNeededUnlessAFifthOfASecondOfSilenceFollows) {
  std::vector<float> samples(20000, 0.0F);
  fill(samples, 10000, 20000, 0.1F);
  const auto processor = processorOver(samples);
  EXPECT_FALSE(processor.shouldUseWarmupPrefix(0));     // 0.2 s of digital silence follows
  EXPECT_TRUE(processor.shouldUseWarmupPrefix(6900));   // speech 3,100 samples later
  EXPECT_TRUE(processor.shouldUseWarmupPrefix(19999));  // the last sample
  EXPECT_TRUE(processor.shouldUseWarmupPrefix(20000));  // past the end
  EXPECT_NEAR(processor.boundaryEnergyScore(10000, 1280), 0.5F * 0.01F, 1e-6F);
  EXPECT_NEAR(processor.boundaryEnergyScore(19500, 1280), 0.01F, 1e-6F);  // cut at the end
}

TEST(ChunkPlanning, FrameEnergiesAreSumsOfSquaresWithAShortLastFrame) {
  const auto sums = processorOver(std::vector<float>(3000, 0.5F)).frameEnergySums();
  EXPECT_EQ(sums, (std::vector<float>{320.0F, 320.0F, 110.0F}));
  // Read in blocks of 256 frames: the frames after the first block come out the same.
  const auto longer = processorOver(std::vector<float>(258 * frame + 5, 0.5F)).frameEnergySums();
  ASSERT_EQ(longer.size(), 259U);
  EXPECT_FLOAT_EQ(longer[256], 320.0F);
  EXPECT_FLOAT_EQ(longer[258], 1.25F);
  EXPECT_TRUE(processorOver({}).frameEnergySums().empty());
}

// Every frame's sum of squares, bit for bit as one frame after the other sums them (a long
// recording's sums come from several pool threads), and the mean squares of spans longer than one
// read, over irregular audio whose rounding shows any other order.
TEST(ChunkPlanning, EnergiesAndMeanSquaresKeepTheSampleOrderOfTheirSums) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> level(-1.0F, 1.0F);
  for (const std::int64_t length : {std::int64_t{0}, std::int64_t{1}, 7 * frame + 3, 256 * frame, 263 * frame + 901,
                                    520 * frame + 17, 2100 * frame + 77}) {
    std::vector<float> samples(static_cast<std::size_t>(length));
    for (float& sample : samples) sample = level(random) * level(random);
    const auto processor = processorOver(samples);
    const auto sums = processor.frameEnergySums();
    const auto frames = static_cast<std::size_t>((length + frame - 1) / frame);
    ASSERT_EQ(sums.size(), frames) << length;
    std::vector<float> levels;
    for (std::size_t f = 0; f < frames; ++f) {
      float sum = 0;
      const std::size_t end = std::min(samples.size(), (f + 1) * frame);
      for (std::size_t i = f * frame; i < end; ++i) sum += samples[i] * samples[i];
      ASSERT_EQ(sums[f], sum) << "frame " << f << " of " << length;
      if (end - f * frame == frame && sum > 0) levels.push_back(std::sqrt(sum / static_cast<float>(frame)));
    }
    std::sort(levels.begin(), levels.end());
    const float expected =
        levels.empty() ? 0.008F
                       : std::clamp(levels[std::min(levels.size() - 1, static_cast<std::size_t>(static_cast<double>(levels.size()) * 0.75))] * 0.3F,
                                    0.0005F, 0.008F);
    EXPECT_EQ(processor.adaptiveSpeechRmsThreshold(), expected) << length;
    // The boundaries' frame pairs at once, in runs of every length (the last pair cut at the end).
    const std::int64_t lastBoundary = (length - 1) / frame;
    for (const auto& [first, last] : {std::pair<std::int64_t, std::int64_t>{1, lastBoundary}, {2, 4}, {1, 7}, {3, 3}}) {
      if (last > lastBoundary || first > last) continue;
      const auto energies = processor.boundaryMeanSquares(first, last);
      ASSERT_EQ(energies.size(), static_cast<std::size_t>(last - first + 1));
      for (std::int64_t n = first; n <= last; ++n) {
        ASSERT_EQ(energies[static_cast<std::size_t>(n - first)], processor.boundaryEnergyScore(n * frame, frame))
            << "boundary " << n << " of " << length;
      }
    }
    // Mean squares over spans of several reads (the span is cut at the recording's ends).
    for (const auto& [centre, half] : {std::pair<std::int64_t, std::int64_t>{4500, 4497}, {length / 2, length}}) {
      const std::int64_t a = std::max<std::int64_t>(centre - half, 0);
      const std::int64_t b = std::min(centre + half, length);
      float sum = 0;
      for (std::int64_t i = a; i < b; ++i) sum += samples[static_cast<std::size_t>(i)] * samples[static_cast<std::size_t>(i)];
      EXPECT_EQ(processor.boundaryEnergyScore(centre, half), b > a ? sum / static_cast<float>(b - a) : 0.0F) << length;
    }
  }
}

TEST(ChunkPlanning, SpeechThresholdIsAQuarterFromTheTopOfTheFrameLevels) {
  const auto levels = [](std::vector<float> rms, std::int64_t trailing = 0) {
    std::vector<float> samples(rms.size() * frame + static_cast<std::size_t>(trailing), 0.0F);
    for (std::size_t f = 0; f < rms.size(); ++f) {
      fill(samples, static_cast<std::int64_t>(f) * frame, static_cast<std::int64_t>(f + 1) * frame, rms[f]);
    }
    if (trailing > 0) fill(samples, static_cast<std::int64_t>(rms.size()) * frame, static_cast<std::int64_t>(samples.size()), 1.0F);
    return processorOver(samples);
  };
  EXPECT_FLOAT_EQ(levels({0.01F, 0.02F, 0.03F, 0.04F}).adaptiveSpeechRmsThreshold(), 0.008F);
  EXPECT_FLOAT_EQ(levels({0.001F, 0.001F, 0.001F}).adaptiveSpeechRmsThreshold(), 0.0005F);
  EXPECT_NEAR(levels({0.02F, 0.0F, 0.01F, 0.02F, 0.001F}).adaptiveSpeechRmsThreshold(), 0.006F, 1e-6F);
  EXPECT_FLOAT_EQ(levels({0.0F, 0.0F}).adaptiveSpeechRmsThreshold(), 0.008F);  // silence
  // A partial last frame is left out, however loud.
  EXPECT_NEAR(levels({0.01F}, 1000).adaptiveSpeechRmsThreshold(), 0.003F, 1e-6F);

  const auto processor = levels({0.01F, 0.02F, 0.0F, 0.02F, 0.02F});
  EXPECT_DOUBLE_EQ(processor.speechLikeSeconds(0, 5 * frame, 0.015F), 3 * 0.08);
  EXPECT_DOUBLE_EQ(processor.speechLikeSeconds(0, 5 * frame, 0.021F), 0.0);
  EXPECT_DOUBLE_EQ(processor.speechLikeSeconds(frame, 5 * frame - 1, 0.015F), 2 * 0.08);  // whole frames only
}

TEST(ChunkPlanning, IntraOpThreadsShareTheCoresAmongTheWorkers) {
  EXPECT_EQ(ChunkProcessor::intraOpThreadsForWorkers(4, 8), 2);
  EXPECT_EQ(ChunkProcessor::intraOpThreadsForWorkers(3, 8), 2);
  EXPECT_EQ(ChunkProcessor::intraOpThreadsForWorkers(1, 8), 8);
  EXPECT_EQ(ChunkProcessor::intraOpThreadsForWorkers(4, 2), 1);
  EXPECT_EQ(ChunkProcessor::intraOpThreadsForWorkers(0, 8), 8);
}

}  // namespace
