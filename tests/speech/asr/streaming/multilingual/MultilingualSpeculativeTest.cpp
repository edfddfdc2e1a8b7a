// Speculative blank windows on scripted variants (the audio's 80-ms levels name the tokens): each
// window runs the prediction network once and the batched joint once over K projected frames; the
// first non-blank frame is emitted and drained through the step paths. Planted recordings give the
// same tokens and timings as the per-frame loop over the same models; window counts, the hit at a
// slot, the ten-token cap, the switch, float16 logits and a failing window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/ml/MLError.hpp"
#include "speech/asr/streaming/multilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "tests/support/MultilingualScriptForge.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::asr::streaming;
using namespace testsupport::multilingual;
using vocastrand::asr::TokenTiming;
using Manager = StreamingNemotronMultilingualAsrManager;
namespace fs = std::filesystem;

// The speculative switch set (or unset), blank-span tracking and the gate off.
class Switches : public ScopedSwitches {
 public:
  explicit Switches(const char* speculative)
      : ScopedSwitches({{"VOCASTRAND_ENABLE_SMART_SPECULATIVE", speculative},
                        {"VOCASTRAND_DISABLE_BLANK_RESCUE", "1"},
                        {"VOCASTRAND_VAD_RMS_THRESHOLD", nullptr}}) {}
};

float cMark(const Manager& manager, int slot) {
  const std::int64_t index[] = {0, 0, slot};
  return static_cast<float>(manager.streamState().cState->value(index));
}

// Ten seconds of speech on about one frame in three, every code (tags and the endless one
// included), chunk edges crossed.
std::vector<int> plantedCodes() {
  std::vector<int> codes;
  std::uint32_t seed = 12345;
  for (int frame = 0; frame < 125; ++frame) {
    seed = seed * 1103515245U + 12345U;
    const int draw = static_cast<int>((seed >> 16) % 33);
    codes.push_back(draw < 22 ? 0 : 1 + draw - 22);
  }
  codes[0] = 7;  // a French tag first
  return codes;
}

fs::path writeVariant(const fs::path& folder, std::set<std::string> models, std::int64_t window, bool halfLogits) {
  ScriptedLayout layout;
  layout.models = std::move(models);
  layout.models.insert({"encoder", "decoder", "joint", "joint_noencproj_batched"});
  layout.batchedWindow = window;
  layout.halfBatchedLogits = halfLogits;
  writeScriptedVariant(folder, layout);
  return folder;
}

struct Decoded {
  std::string text;
  std::vector<TokenTiming> timings;
  std::optional<std::string> language;
  Manager::Counters counters;
};

Decoded decode(const fs::path& folder, const char* speculative, const std::vector<float>& samples, bool vocabulary) {
  const Switches switches(speculative);
  Manager manager;
  manager.loadModels(folder);
  if (vocabulary) manager.setCustomVocabulary({vocastrand::asr::ctc::CustomVocabularyTerm("cat mat")});
  manager.process(samples);
  Decoded decoded;
  std::tie(decoded.text, decoded.timings) = manager.finishWithTokenTimings();
  decoded.language = manager.detectedLanguage();
  decoded.counters = manager.counters();
  return decoded;
}

TEST(MultilingualSpeculative, PlantedRecordingsGiveThePerFrameLoopsTokensOnEveryDrainPath) {
  testsupport::TempDir dir("multilingual-speculative");
  const auto codes = plantedCodes();
  const auto samples = scriptedSamples(codes);
  struct Case {
    const char* name;
    std::set<std::string> drain;
    bool halfLogits;
    bool vocabulary;
  };
  const std::vector<Case> cases{
      {"B3 drains", {"decoder_joint_noencproj"}, false, false},
      {"B2 drains", {"decoder_joint_argmax"}, false, false},
      {"B1 drains", {"decoder_joint"}, false, false},
      {"bare drains", {}, false, false},
      {"float16 window logits", {"decoder_joint"}, true, false},
      {"bias candidates", {"decoder_joint"}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = writeVariant(dir / c.name, c.drain, 4, c.halfLogits);
    const Decoded perFrame = decode(folder, "0", samples, c.vocabulary);
    const Decoded speculative = decode(folder, nullptr, samples, c.vocabulary);
    ASSERT_FALSE(perFrame.timings.empty());
    EXPECT_NE(perFrame.text.find("!!!!!!!!!!"), std::string::npos) << perFrame.text;
    EXPECT_EQ(speculative.text, perFrame.text);
    EXPECT_EQ(speculative.timings, perFrame.timings);
    EXPECT_EQ(perFrame.language, "fr");
    EXPECT_EQ(speculative.language, "fr");
    EXPECT_EQ(perFrame.counters.specWindowsTotal, 0);
    const auto& counted = speculative.counters;
    // Every frame with tokens is one window's hit; the silence between is all-blank windows.
    EXPECT_EQ(counted.specWindowsHitNonBlank, std::count_if(codes.begin(), codes.end(), [](int code) { return code > 0; }));
    EXPECT_GT(counted.specWindowsAllBlank, 0);
    EXPECT_EQ(counted.specWindowsTotal, counted.specWindowsAllBlank + counted.specWindowsHitNonBlank);
  }
}

TEST(MultilingualSpeculative, WindowsCoverTheChunkAndAHitRestartsThemAtTheNextFrame) {
  testsupport::TempDir dir("multilingual-windows");
  const Switches switches(nullptr);
  struct Case {
    const char* name;
    std::int64_t window;
    std::vector<int> codes;  // one chunk of 14 frames
    std::int64_t windows, allBlank;
    std::vector<double> starts;  // token timings' start frames
    float windowTokens, drainTokens;
  };
  std::vector<int> silence(14, 0);
  std::vector<int> hitAtTwo(14, 0);
  hitAtTwo[2] = 1;
  std::vector<int> endless(14, 0);
  endless[0] = kEndlessCode;
  std::vector<int> lastFrame(14, 0);
  lastFrame[13] = 6;
  const std::vector<Case> cases{
      {"all blank: windows of 5, 5 and 4 frames", 5, silence, 3, 3, {}, 0, 0},
      {"fewer frames than the window: one window", 16, silence, 1, 1, {}, 0, 0},
      {"a hit at slot 2, the next window at frame 3", 5, hitAtTwo, 4, 3, {2}, 1, 0},
      {"ten tokens at one frame, nine from the drain", 4, endless, 5, 4, std::vector<double>(10, 0), 1, 9},
      {"a hit on the last frame, drained, no further window", 4, lastFrame, 4, 3, {13, 13, 13}, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Manager manager;
    manager.loadModels(writeVariant(dir / std::to_string(c.window), {"decoder_joint"}, c.window, false));
    const auto before = manager.counters();
    EXPECT_EQ(manager.models().jointNoEncProjBatchedK, c.window);
    manager.process(scriptedSamples(c.codes));
    const auto after = manager.counters();
    EXPECT_EQ(after.specWindowsTotal - before.specWindowsTotal, c.windows);
    EXPECT_EQ(after.specWindowsAllBlank - before.specWindowsAllBlank, c.allBlank);
    EXPECT_EQ(after.specWindowsHitNonBlank - before.specWindowsHitNonBlank, c.windows - c.allBlank);
    std::vector<double> starts;
    for (const auto& timing : manager.getTokenTimings()) starts.push_back(std::round(timing.startTime / 0.08));
    EXPECT_EQ(starts, c.starts);
    // The window's token commits the prediction network's state (mark 4), the drain's its path's (B1).
    EXPECT_EQ(cMark(manager, 4), c.windowTokens);
    EXPECT_EQ(cMark(manager, 1), c.drainTokens);
    EXPECT_EQ(manager.processedChunks(), 1);
  }
}

TEST(MultilingualSpeculative, TheSwitchTurnsThePathOffOnlyForZeroFalseOrNo) {
  testsupport::TempDir dir("multilingual-switch");
  const auto folder = writeVariant(dir / "variant", {"decoder_joint"}, 4, false);
  std::vector<int> codes(14, 0);
  codes[5] = 2;
  const std::vector<std::pair<const char*, bool>> cases{
      {nullptr, true}, {"", true}, {"1", true}, {"yes", true}, {" no", true},
      {"0", false},    {"false", false}, {"FaLsE", false}, {"No", false}};
  for (const auto& [value, on] : cases) {
    SCOPED_TRACE(value ? value : "(unset)");
    const Decoded decoded = decode(folder, value, scriptedSamples(codes), false);
    EXPECT_EQ(decoded.text, "cat");
    EXPECT_EQ(decoded.counters.specWindowsTotal, on ? 4 : 0);
  }
}

TEST(MultilingualSpeculative, AFailingWindowLeavesNoTraceAndARetryDecodesOnce) {
  testsupport::TempDir dir("multilingual-failing-window");
  const Switches switches(nullptr);
  Manager manager;
  manager.loadModels(writeVariant(dir / "variant", {"decoder_joint"}, 4, false));
  std::vector<int> codes(14, 0);
  codes[1] = 1;
  codes[13] = 2;
  manager.setPromptId(kScriptedFailingPrompt);  // the joint fails on frame 13
  EXPECT_THROW(manager.process(scriptedSamples(codes)), platform::ml::MLModelError);
  EXPECT_EQ(manager.pendingSamples(), static_cast<std::size_t>(kScriptedChunkSamples));
  EXPECT_TRUE(manager.getTokenTimings().empty());
  EXPECT_EQ(manager.processedChunks(), 0);
  manager.setPromptId(1);
  manager.process({});
  EXPECT_EQ(manager.getPartialTranscript(), "the cat");
}

}  // namespace
