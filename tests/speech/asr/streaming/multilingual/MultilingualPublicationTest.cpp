// What the multilingual recognizer publishes as a partial text while blank spans are tracked (the
// hold-back boundary, language tags at the cut, lexical spans), the lexical test, the tracking
// switches read from the environment, and the single-precision RMS of the silent-chunk gate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "platform/dsp/VectorMath.hpp"
#include "speech/asr/streaming/multilingual/NemotronMultilingualEnvironment.hpp"
#include "speech/asr/streaming/multilingual/NemotronMultilingualPublication.hpp"
#include "speech/asr/streaming/multilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::asr::streaming;
using vocastrand::asr::TokenTiming;
namespace Publication = NemotronMultilingualPublication;
namespace Environment = NemotronMultilingualEnvironment;

// Turns a frame index into a token timing at 0.08 seconds a frame, one frame long and with
// confidence 1. Frame 20 runs from 1.60 to 1.68.
TokenTiming timed(std::string token, std::int64_t id, std::int64_t frame) {
  return {std::move(token), id, static_cast<double>(frame) * 0.08, static_cast<double>(frame) * 0.08 + 0.08, 1.0F};
}

TEST(MultilingualPublication, TheHoldBackCutsBeforeTheFirstTokenTimedPastTheBoundary) {
  // ids: <fr>=10, "▁the"@2, "▁cat"@5, <de>=11, "."@9, "▁on"@20
  const std::vector<std::int64_t> ids{10, 0, 1, 11, 7, 3};
  // Only four of the six ids have a timing: tags are not timed. The timings therefore cannot be
  // indexed by position in ids; they give a number of tokens to publish, and tags are passed over
  // while counting.
  const std::vector<TokenTiming> timings{timed("\u2581the", 0, 2), timed("\u2581cat", 1, 5), timed(".", 7, 9),
                                         timed("\u2581on", 3, 20)};
  const std::set<std::int64_t> tags{10, 11};
  using Span = Publication::OpenSpan;
  struct Case {
    const char* name;
    std::optional<Span> span;
    std::int64_t nextSpanStart;
    std::vector<std::int64_t> published;
  };
  // With no span and boundary 6, the tokens at frames 2 and 5 pass, so two are published, and tag
  // 11 follows them before "." stops the walk. For the open span starting at 8 with 3 pre-roll
  // frames the boundary is 8 - 3 = 5, which still admits the token at frame 5. With the span at 19
  // the token at frame 20 counts as its speech, so nothing is held back.
  const std::vector<Case> cases{
      {"no span, boundary past every token", std::nullopt, 20, ids},
      {"a tag right after the last published token is published with it", std::nullopt, 6, {10, 0, 1, 11}},
      {"a token timed at the boundary frame itself is published", std::nullopt, 9, {10, 0, 1, 11, 7}},
      {"a tag after the first withheld token is withheld", std::nullopt, 3, {10, 0}},
      {"a boundary below 0 counts as 0", std::nullopt, -4, {10}},
      {"open span: boundary at its first pre-roll frame", Span{8, 10, 3, false}, 0, {10, 0, 1, 11}},
      {"open span with only punctuation inside stays held", Span{9, 9, 0, false}, 0, {10, 0, 1, 11, 7}},
      {"open span with a lexical token timed inside publishes all", Span{19, 19, 2, false}, 0, ids},
      {"an overflowed span publishes all", Span{3, 4, 1, true}, 0, ids},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Publication::partialPublicationTokenIds(ids, timings, tags, c.span, c.nextSpanStart), c.published)
        << c.name;
  }
  // Counting stops at the first timing past the cutoff, even when a later one is earlier.
  const std::vector<TokenTiming> unordered{timed("\u2581the", 0, 2), timed("\u2581cat", 1, 9), timed("\u2581on", 3, 1)};
  // With cutoff 4, frame 2 passes and frame 9 ends the count at one. The last token, at frame 1,
  // would pass on its own but is not reached.
  EXPECT_EQ(Publication::partialPublicationTokenIds({0, 1, 3}, unordered, tags, std::nullopt, 4),
            (std::vector<std::int64_t>{0}));
}

TEST(MultilingualPublication, ALexicalTokenCountsFromOneFrameBeforeToFiveAfterTheSpeech) {
  // The speech is fixed at frames 10 to 20, so the accepted frames are 10 - 1 = 9 to 20 + 5 = 25,
  // both included.
  const auto lexicalAt = [](const std::string& token, std::int64_t frame) {
    return Publication::spanEmittedLexicalToken({timed(token, 1, frame)}, 10, 20);
  };
  EXPECT_TRUE(lexicalAt("\u2581cat", 9));    // one frame before the first speech frame
  EXPECT_FALSE(lexicalAt("\u2581cat", 8));
  EXPECT_TRUE(lexicalAt("\u2581cat", 25));   // five frames after the last one
  EXPECT_FALSE(lexicalAt("\u2581cat", 26));
  EXPECT_TRUE(lexicalAt("7", 15));
  EXPECT_FALSE(lexicalAt(".", 15));
  // The word-boundary mark alone carries no text, so it does not count even in the middle of the
  // speech.
  EXPECT_FALSE(lexicalAt("\u2581", 15));
  EXPECT_FALSE(Publication::spanEmittedLexicalToken({}, 10, 20));

  // One letter, digit or combining mark is enough, in any of the scripts tried and even behind
  // punctuation as in "..x". Punctuation, symbols, spaces and word-boundary marks do not count.
  for (const auto& [text, lexical] : std::vector<std::pair<std::string, bool>>{
           {"", false}, {"?!", false}, {"\u2581 \u2581", false}, {"$%", false}, {"a", true}, {"\u00e9", true},
           {"\u0301", true}, {"\u4e2d", true}, {"\u0663", true}, {"..x", true}}) {
    EXPECT_EQ(Publication::containsLexicalContent(text), lexical) << text;
  }
}

TEST(MultilingualPublication, TheTrackingSwitchesReadTheirVariablesExactly) {
  // The variable disables tracking, so the sense is inverted: unset, 0, false and no in any case
  // tried keep it on. Other values switch it off, the empty string and the untrimmed " no" among
  // them.
  for (const auto& [value, enabled] : std::vector<std::pair<const char*, bool>>{
           {nullptr, true}, {"0", true}, {"false", true}, {"No", true}, {"", false}, {"1", false}, {"yes", false},
           {" no", false}}) {
    EXPECT_EQ(Environment::parseBlankRescueEnabled(value ? std::optional<std::string>(value) : std::nullopt), enabled)
        << (value ? value : "(unset)");
  }
  // The whole string has to be a number; a leading space or a trailing letter falls back to the
  // default 0.0025. A negative number is still a number and is returned as it is.
  for (const auto& [value, threshold] : std::vector<std::pair<const char*, float>>{
           {nullptr, 0.0025F}, {"0.01", 0.01F}, {"0", 0.0F}, {" 0.01", 0.0025F}, {"0.01x", 0.0025F}, {"", 0.0025F},
           {"-1", -1.0F}}) {
    EXPECT_EQ(Environment::parseRescueRmsThreshold(value ? std::optional<std::string>(value) : std::nullopt), threshold)
        << (value ? value : "(unset)");
  }
  {
    testsupport::ScopedEnv off("VOCASTRAND_DISABLE_BLANK_RESCUE", nullptr);
    testsupport::ScopedEnv zero("VOCASTRAND_RESCUE_RMS_THRESHOLD", "0");
    // Comes after both variables are set, so that the checks below see these values and not ones
    // read earlier.
    Environment::resetEnvironmentSwitches();
    EXPECT_TRUE(Environment::blankRescueEnabled());
    EXPECT_FALSE(Environment::blankRescueActive());  // a threshold of 0 switches tracking off
  }
  {
    testsupport::ScopedEnv off("VOCASTRAND_DISABLE_BLANK_RESCUE", nullptr);
    testsupport::ScopedEnv threshold("VOCASTRAND_RESCUE_RMS_THRESHOLD", nullptr);
    Environment::resetEnvironmentSwitches();
    // With both variables unset the default threshold of 0.0025 is above 0, so tracking is on.
    EXPECT_TRUE(Environment::blankRescueActive());
  }
  // Runs after the scoped variables have been restored, so later tests do not inherit the values
  // set here.
  Environment::resetEnvironmentSwitches();
}

TEST(MultilingualPublication, TheGateMeasuresInSinglePrecisionAndSpeechIncludesTheThreshold) {
  // The RMS is the float one (squares summed in float, in order); the gate compares that very value.
  const std::vector<float> chunk(1000, 0.1F);
  const float rms = platform::dsp::rootMeanSquare(chunk.data(), chunk.size());
  // 0.1 has no exact float form, so each addition rounds. Summing in double or in another order
  // could change the last bits, and the comparison below is exact.
  float sum = 0.0F;
  for (const float v : chunk) sum += v * v;
  EXPECT_EQ(rms, std::sqrt(sum / 1000.0F));
  EXPECT_EQ(platform::dsp::rootMeanSquare(nullptr, 0), 0.0F);
  const std::vector<float> pair{3.0F, 4.0F, 0.0F, 0.0F};
  // (9 + 16) / 4 = 6.25, whose root 2.5 is exact in float.
  EXPECT_EQ(platform::dsp::rootMeanSquare(pair.data(), pair.size()), 2.5F);

  char text[32];
  // Nine significant digits are enough to bring a float back unchanged from text, so the threshold
  // read from the environment is exactly the measured value.
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(rms));
  // The next float upwards is the smallest threshold the chunk falls below, so the two cases lie
  // one step apart on either side of the limit.
  const float above = std::nextafter(rms, 1.0F);
  char aboveText[32];
  std::snprintf(aboveText, sizeof aboveText, "%.9g", static_cast<double>(above));
  // A threshold equal to the RMS counts as speech; one step higher makes the chunk quiet.
  for (const auto& [threshold, quiet] : std::vector<std::pair<const char*, bool>>{{text, false}, {aboveText, true}}) {
    testsupport::ScopedEnv gate("VOCASTRAND_VAD_RMS_THRESHOLD", threshold);
    // With a hangover of 1 the first low chunk is already reported as quiet, so one call is enough
    // to see the decision.
    testsupport::ScopedEnv hangover("VOCASTRAND_VAD_HANGOVER_CHUNKS", "1");
    Environment::resetEnvironmentSwitches();
    // A new manager for each threshold, made after the reset, starts with no low chunks counted,
    // so the count below is 1 or 0 from this one chunk.
    StreamingNemotronMultilingualAsrManager manager;
    EXPECT_EQ(manager.countChunkAndGate(chunk), quiet) << threshold;
    EXPECT_EQ(manager.vadConsecutiveLowChunks(), quiet ? 1 : 0);
  }
  Environment::resetEnvironmentSwitches();
}

}  // namespace
