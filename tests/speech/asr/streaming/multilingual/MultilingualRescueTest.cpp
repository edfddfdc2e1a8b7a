// Blank-span rescue on scripted variants: a stream whose recurrent state was seeded with a language
// tag many times decodes nothing for a while (its token count runs ahead of the encoder's plan), so
// its loud stretches close blank; each is decoded again from a fresh state and what it finds is
// spliced in at the span's place, behind the language tag before it, timings capped at the span's
// end. Spans of punctuation or tags only change nothing; a re-decode that fails leaves no tokens.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "platform/audio/AudioFile.hpp"
#include "platform/dsp/VectorMath.hpp"
#include "platform/ml/MLError.hpp"
#include "speech/asr/streaming/multilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "tests/support/MultilingualScriptForge.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::asr::streaming;
using namespace testsupport::multilingual;
using vocastrand::asr::TokenTiming;
using Manager = StreamingNemotronMultilingualAsrManager;
namespace fs = std::filesystem;

class Rescue : public ScopedSwitches {
 public:
  explicit Rescue(const char* disable)
      : ScopedSwitches({{"VOCASTRAND_DISABLE_BLANK_RESCUE", disable},
                        {"VOCASTRAND_RESCUE_RMS_THRESHOLD", nullptr},
                        {"VOCASTRAND_VAD_RMS_THRESHOLD", nullptr}}) {}
};

fs::path writeVariant(const testsupport::TempDir& dir) {
  ScriptedLayout layout;
  layout.models = {"encoder", "decoder", "joint"};
  writeScriptedVariant(dir / "bare", layout);
  return dir / "bare";
}

// A French tag at frame 3 decoded in step, then the recurrent state seeded forty times more with the
// tag (the forced prefix switched on and off): the stream's token count runs forty ahead of the
// encoder's plan, so the next forty planned tokens decode as blanks.
void startOutOfStep(Manager& manager) {
  std::vector<int> first(14, 0);
  first[3] = 7;
  manager.process(scriptedSamples(first));
  manager.setLanguage("fr");
  for (int seeding = 0; seeding < 40; ++seeding) manager.setForcedPrefix(true);
  manager.setForcedPrefix(false);
}

TEST(MultilingualRescue, ALoudStretchThatDecodedToNothingIsDecodedAgainAndSplicedIn) {
  testsupport::TempDir dir("multilingual-rescue");
  const auto folder = writeVariant(dir);
  // Frames 14–16 quiet (the pre-roll), 17 and 18 loud ("on", "a"), 19 and 20 quiet to the tracker
  // but coded ("cat", "sat"): the span closes at frame 20, its end frame is 19.
  std::vector<int> second(28, 0);
  second[3] = 4;
  second[4] = 5;
  second[5] = 2;
  second[6] = 3;
  struct Case {
    const char* name;
    const char* disable;
    std::vector<std::int64_t> ids;
    std::int64_t detected, rescued;
  };
  const std::vector<Case> cases{
      {"rescue on", nullptr, {10, 3, 4, 1, 2}, 1, 1},
      {"rescue off", "1", {10}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Rescue rescue(c.disable);
    Manager manager;
    manager.loadModels(folder);
    std::vector<std::string> partials;
    manager.setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    startOutOfStep(manager);
    manager.process(scriptedSamples(second));
    EXPECT_EQ(manager.streamState().accumulatedTokenIds, c.ids);
    EXPECT_EQ(manager.counters().detectedBlankSpanCount, c.detected);
    EXPECT_EQ(manager.counters().blankRescueCount, c.rescued);
    if (c.rescued == 0) continue;
    const auto at = [](std::int64_t frame) { return static_cast<double>(frame) * 0.08; };
    EXPECT_EQ(manager.getTokenTimings(),
              (std::vector<TokenTiming>{{"\u2581on", 3, at(17), at(17) + 0.08, 1.0F},
                                        {"\u2581a", 4, at(18), at(18) + 0.08, 1.0F},
                                        {"\u2581cat", 1, at(19), at(19) + 0.08, 1.0F},
                                        {"\u2581sat", 2, at(19), at(19) + 0.08, 1.0F}}));  // capped at the end
    ASSERT_FALSE(partials.empty());
    EXPECT_EQ(partials.back(), "on a cat sat");
    // The stream's own state came back: still out of step, it decodes nothing more by itself.
    EXPECT_EQ(manager.streamState().processedChunks, 3);
    EXPECT_EQ(manager.finish(), "on a cat sat");
    EXPECT_EQ(manager.detectedLanguage(), "fr");
  }
}

TEST(MultilingualRescue, ASpanOfPunctuationOrTagsOnlyChangesNothing) {
  testsupport::TempDir dir("multilingual-rescue-nothing");
  const Rescue rescue(nullptr);
  Manager manager;
  manager.loadModels(writeVariant(dir));
  startOutOfStep(manager);
  std::vector<int> second(28, 0);
  second[3] = 10;  // "."
  second[4] = 8;   // <de>
  manager.process(scriptedSamples(second));
  EXPECT_EQ(manager.counters().detectedBlankSpanCount, 1);
  EXPECT_EQ(manager.counters().blankRescueCount, 0);
  EXPECT_EQ(manager.streamState().accumulatedTokenIds, (std::vector<std::int64_t>{10}));
  EXPECT_TRUE(manager.getTokenTimings().empty());
}

TEST(MultilingualRescue, AFailingReDecodeLeavesNoneOfItsTokens) {
  testsupport::TempDir dir("multilingual-rescue-failing");
  const Rescue rescue(nullptr);
  Manager manager;
  manager.loadModels(writeVariant(dir));
  startOutOfStep(manager);
  manager.setPromptId(kScriptedFailingFirstFramePrompt);
  // A span from frame 20 (pre-roll 17–19) to 31: its re-decode's first chunk (frames 17–30) finds
  // "on" and "a", its second starts with code 9 at frame 31 and fails in the encoder. The live
  // chunks start on quiet frames and decode.
  std::vector<int> codes(42, 0);
  for (int frame = 20; frame <= 30; frame += 2) codes[static_cast<std::size_t>(frame)] = frame % 4 == 0 ? 4 : 5;
  codes[31] = 9;
  const auto samples = scriptedSamples(codes);
  EXPECT_THROW(manager.process(samples), platform::ml::MLModelError);
  EXPECT_EQ(manager.streamState().accumulatedTokenIds, (std::vector<std::int64_t>{10}));
  EXPECT_TRUE(manager.getTokenTimings().empty());
  EXPECT_EQ(manager.counters().detectedBlankSpanCount, 1);
  EXPECT_EQ(manager.counters().blankRescueCount, 0);
  EXPECT_EQ(manager.partialPublicationSuppressionDepth(), 0);
  EXPECT_FALSE(manager.rescueState().inBlankRescue);
  // The chunk that closed the span was decoded: it is not decoded again.
  EXPECT_EQ(manager.processedChunks(), 4);
  EXPECT_EQ(manager.pendingSamples(), 0U);
}

TEST(MultilingualRescue, PartialTextsHoldBackAnOpenSpanUntilItShowsLettersOrOverflows) {
  testsupport::TempDir dir("multilingual-rescue-hold-back");
  const Rescue rescue(nullptr);
  const auto folder = writeVariant(dir);
  {
    // "cat" quiet at frame 2; "." loud at 11–13 opens a span (pre-roll from frame 8) that holds the
    // dots back; "on" at frame 14 is a letter in the span: everything goes out.
    Manager manager;
    manager.loadModels(folder);
    std::vector<std::string> partials;
    manager.setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    std::vector<int> codes(28, 0);
    codes[2] = 2;
    codes[11] = codes[12] = codes[13] = 10;
    codes[14] = 4;
    const auto samples = scriptedSamples(codes);
    manager.process(std::vector<float>(samples.begin(), samples.begin() + kScriptedChunkSamples));
    EXPECT_TRUE(manager.rescueState().spanOpen);
    EXPECT_EQ(partials, (std::vector<std::string>{"cat"}));
    manager.process(std::vector<float>(samples.begin() + kScriptedChunkSamples, samples.end()));
    EXPECT_EQ(partials, (std::vector<std::string>{"cat", "cat... on"}));
  }
  {
    // Sixteen seconds of loud dots: the span passes its 15-s cap, and the whole text goes out.
    Manager manager;
    manager.loadModels(folder);
    std::vector<std::string> partials;
    manager.setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    manager.process(scriptedSamples(std::vector<int>(200, 10)));
    const auto state = manager.rescueState();
    EXPECT_TRUE(state.spanOpen);
    EXPECT_TRUE(state.spanOverflowed);
    EXPECT_TRUE(state.spanAudio.empty());
    // Until then only the dot timed at the span's first frame (the boundary itself) went out.
    EXPECT_EQ(partials, (std::vector<std::string>{".", std::string(196, '.')}));  // 14 chunks of 200 frames
  }
}

TEST(MultilingualRescue, WindowLoudnessAgreesWithSoxAndPlacesTheSpan) {
  ASSERT_TRUE(testsupport::programAvailable("sox"));
  testsupport::TempDir dir("multilingual-rescue-sox");
  // Quiet to the tracker (codes 1–3, RMS below 0.0025), loud (4 and up), silence.
  const std::vector<int> codes{0, 1, 2, 3, 4, 5, 0, 9, 0, 0, 0, 0, 0, 11};
  const auto samples = scriptedSamples(codes);
  const fs::path wav = dir / "chunk.wav";
  {
    platform::audio::AudioFileWriter writer(wav, 16000.0, 1, platform::audio::AudioFileWriter::Encoding::float32);
    writer.write(samples);
    writer.close();
  }
  const std::regex rmsLine(R"(RMS\s+amplitude:\s+([0-9.]+))");
  for (const std::size_t window : {1U, 3U, 4U, 5U, 6U, 7U, 13U}) {
    SCOPED_TRACE(window);
    const auto result = testsupport::runProcess({"sox", wav.string(), "-n", "trim", std::to_string(window * 1280) + "s",
                                                 "1280s", "stat"});
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(result.standardError, match, rmsLine)) << result.standardError;
    const double sox = std::stod(match[1].str());
    const double ours = platform::dsp::rootMeanSquare(samples.data() + window * 1280, 1280);
    EXPECT_NEAR(ours, sox, std::max(2e-6, sox * 1e-4));
    EXPECT_EQ(ours >= 0.0025, codes[window] >= 4) << ours;
  }
  // The tracker: a span from frame 4 (three quiet windows of pre-roll) to 7, closed by the quiet
  // frames 8 and 9 and not decoded again ("on" was timed in it); then one opened at frame 13 with
  // the three quiet windows before it as pre-roll, still open.
  const Rescue rescue(nullptr);
  Manager manager;
  manager.loadModels(writeVariant(dir));
  manager.process(samples);
  const auto state = manager.rescueState();
  EXPECT_EQ(state.frameCursor, 14);
  EXPECT_TRUE(state.spanOpen);
  EXPECT_EQ(state.spanStartFrame, 13);
  EXPECT_EQ(state.spanLastSpeechFrame, 13);
  EXPECT_EQ(state.spanSpeechWindows, 1);
  EXPECT_EQ(state.spanPreRollFrames, 3);
  EXPECT_EQ(state.spanAudio.size(), 4U * 1280U);
  EXPECT_EQ(manager.counters().detectedBlankSpanCount, 0);
}

}  // namespace
