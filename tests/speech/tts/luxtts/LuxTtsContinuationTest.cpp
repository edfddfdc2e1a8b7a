// LuxTTS continuation: span sizes, balanced cuts, pause counts and positions, speech runs, prompt
// fitting and the crossfade.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "speech/tts/luxtts/LuxTtsContinuation.hpp"

namespace vocastrand::luxtts {
namespace {

namespace Continuation = LuxTtsContinuation;
using Continuation::TokenIds;

// These ids stay below 100, where the ids made by letters() begin, so a generated token is never
// taken for a space or punctuation.
constexpr std::int64_t kSpace = 1, kComma = 2, kStop = 3;
const Continuation::TokenSet kPause{kComma, kStop};
// Wider than kPause: a span may be cut after a space, but a space alone does not count as a pause.
const Continuation::TokenSet kBoundary{kSpace, kComma, kStop};

TokenIds letters(int count) {
  TokenIds ids(static_cast<std::size_t>(count));
  std::iota(ids.begin(), ids.end(), 100);
  return ids;
}

std::vector<std::size_t> sizes(const std::vector<TokenIds>& spans) {
  std::vector<std::size_t> out;
  for (const auto& span : spans) out.push_back(span.size());
  return out;
}

TEST(LuxTtsContinuationTest, MaxSpanTokensFollowsThePromptRatioAndTheFreePositions) {
  struct Case { int frames, tokens; double speed; int expected; };
  // With 20 prompt tokens, going from 60 to 200 frames means more frames per token, so the span
  // shrinks from 102 to 46. A long prompt limits it too: 250 tokens leave 5. Zero frames, zero
  // speed and infinite speed still give 102, and the smallest result is 1, since chunks() throws
  // on a size of 0.
  for (const Case c : {Case{60, 20, 1.0, 102}, {200, 20, 1.0, 46}, {60, 250, 1.0, 5}, {60, 255, 1.0, 1},
                       {375, 40, 1.0, 49}, {375, 13, 1.0, 16}, {0, 20, 1.0, 102}, {60, 20, 0.0, 102},
                       {60, 20, 1e300, 102}, {60, 20, std::numeric_limits<double>::infinity(), 102},
                       {60, 20, 1e-300, 1}}) {
    EXPECT_EQ(Continuation::maxSpanTokens(c.frames, c.tokens, c.speed), c.expected)
        << c.frames << " " << c.tokens << " " << c.speed;
  }
}

TEST(LuxTtsContinuationTest, ChunksAreBalancedAndMoveToBoundaries) {
  // 250 tokens need three spans of at most 102. Each cut divides what is left by the spans still
  // to come: 250 / 3 rounds to 83, then 167 / 2 rounds up to 84, leaving 83.
  EXPECT_EQ(sizes(Continuation::chunks(letters(250), 102, {})), (std::vector<std::size_t>{83, 84, 83}));
  EXPECT_EQ(sizes(Continuation::chunks(letters(6), 5, {})), (std::vector<std::size_t>{3, 3}));
  EXPECT_TRUE(Continuation::chunks({}, 5, {}).empty());
  EXPECT_EQ(sizes(Continuation::chunks(letters(5), 5, {})), (std::vector<std::size_t>{5}));
  // 90 tokens in spans of 49: the target cut is 45 and the window reaches 12 either side, up to
  // the largest cut 49. A comma at index 48 (cut 49) loses to a nearer space at index 41 (cut 42).
  TokenIds ids = letters(90);
  ids[48] = kComma;
  ids[41] = kSpace;
  EXPECT_EQ(sizes(Continuation::chunks(ids, 49, kBoundary)), (std::vector<std::size_t>{42, 48}));
  // With the space gone, the comma is the only boundary in the window, and its cut at 49 is just
  // within the limit.
  ids[41] = 7;
  EXPECT_EQ(sizes(Continuation::chunks(ids, 49, kBoundary)), (std::vector<std::size_t>{49, 41}));
  ids = letters(90);
  ids[49] = kComma;  // cut 50 would leave more than 49 tokens before it
  EXPECT_EQ(sizes(Continuation::chunks(ids, 49, kBoundary)), (std::vector<std::size_t>{45, 45}));
  // A tie between cuts 43 and 47 around 45 takes the lower one.
  ids = letters(90);
  ids[42] = kSpace;
  ids[46] = kSpace;
  EXPECT_EQ(Continuation::chunks(ids, 49, kBoundary)[0].size(), 43u);
  // M = 8 searches 2 positions either side: of 20 tokens the first target cut is 7, so a space at
  // index 4 (cut 5) is taken and one at index 2 (cut 3) is not.
  EXPECT_EQ(sizes(Continuation::chunks(letters(20), 8, kBoundary)), (std::vector<std::size_t>{7, 7, 6}));
  TokenIds small = letters(20);
  small[2] = kSpace;
  EXPECT_EQ(sizes(Continuation::chunks(small, 8, kBoundary)), (std::vector<std::size_t>{7, 7, 6}));
  small[4] = kSpace;
  // The moved cut changes the later ones: the 15 tokens left are shared by two spans, 7.5 rounds
  // up to 8, and 7 remain.
  EXPECT_EQ(sizes(Continuation::chunks(small, 8, kBoundary)), (std::vector<std::size_t>{5, 8, 7}));
  EXPECT_THROW(Continuation::chunks(letters(3), 0, {}), std::invalid_argument);
}

TEST(LuxTtsContinuationTest, PauseCountsIgnoreTrailingPunctuation) {
  // The closing space and stop are dropped before counting, which leaves the comma as the one
  // pause.
  const TokenIds span{100, kSpace, kComma, kSpace, 101, kSpace, kStop};
  EXPECT_EQ(Continuation::expectedPauseCount(span, kPause, kBoundary), 1);
  EXPECT_EQ(Continuation::expectedPauseCount({kSpace, kStop}, kPause, kBoundary), 0);
  // Trailing spaces are skipped to find the comma; in the next check a letter follows the comma,
  // so the span does not end in a pause.
  EXPECT_TRUE(Continuation::endsWithPausePunctuation({100, kComma, kSpace, kSpace}, kPause, kBoundary));
  EXPECT_FALSE(Continuation::endsWithPausePunctuation({100, kComma, 101}, kPause, kBoundary));
  EXPECT_FALSE(Continuation::endsWithPausePunctuation({kSpace}, kPause, kBoundary));
  EXPECT_FALSE(Continuation::endsWithPausePunctuation({}, kPause, kBoundary));
}

TEST(LuxTtsContinuationTest, TextPausePositionsAreRelativeCharacterIndices) {
  // The text has 13 characters. The three dots count once, at the first dot (4), and the brackets
  // at 8 and 12 count one each.
  EXPECT_EQ(Continuation::textPausePositions("Wait... (yes)"), (std::vector<double>{4.0 / 13, 8.0 / 13, 12.0 / 13}));
  // Two dots are not enough for an ellipsis, and the curly quotes below do not count either,
  // though a straight quote does.
  EXPECT_TRUE(Continuation::textPausePositions("So..").empty());
  EXPECT_TRUE(Continuation::textPausePositions("").empty());
  EXPECT_TRUE(Continuation::textPausePositions("\u201cquoted\u201d").empty());
  // The e and its combining accent are one character, so the length is 5 and the marks sit at 1, 2
  // and 4.
  EXPECT_EQ(Continuation::textPausePositions("e\u0301\u2026\"a\u00bb"), (std::vector<double>{0.2, 0.4, 0.8}));
}

TEST(LuxTtsContinuationTest, AllowancesGoToTheSpanHoldingEachPosition) {
  // Each position is scaled by the total token count and falls in a span that includes its start
  // but not its end: 0.5 of 20 is 10, which belongs to the second span.
  EXPECT_EQ(Continuation::spanPauseAllowances({10, 10}, {0.25, 0.5, 0.99}), (std::vector<int>{1, 2}));
  EXPECT_EQ(Continuation::spanPauseAllowances({30, 10}, {0.25, 0.75}), (std::vector<int>{1, 1}));
  EXPECT_EQ(Continuation::spanPauseAllowances({10, 30}, {0.25, 0.75}), (std::vector<int>{0, 2}));
  // A position past the end goes to the last span, while spans with no tokens at all get no
  // allowance.
  EXPECT_EQ(Continuation::spanPauseAllowances({10, 10}, {1.5}), (std::vector<int>{0, 1}));
  EXPECT_EQ(Continuation::spanPauseAllowances({0, 0}, {0.5}), (std::vector<int>{0, 0}));
  EXPECT_TRUE(Continuation::spanPauseAllowances({}, {0.5}).empty());
}

TEST(LuxTtsContinuationTest, PromptLengthIsFittedToWholeFrames) {
  std::vector<float> samples(100, 1.0F);
  // A frame is 256 samples, so 3 frames are 768: the 100 samples are kept and zeros fill the rest.
  // A shorter target cuts the end off, and a negative one empties the vector.
  Continuation::fitPromptLength(samples, 3);
  ASSERT_EQ(samples.size(), 768u);
  EXPECT_EQ(samples[99], 1.0F);
  EXPECT_EQ(samples[100], 0.0F);
  Continuation::fitPromptLength(samples, 1);
  EXPECT_EQ(samples.size(), 256u);
  Continuation::fitPromptLength(samples, -2);
  EXPECT_TRUE(samples.empty());
}

// Bursts of a 1-kHz tone at 48 kHz separated by silences (milliseconds).
std::vector<float> bursts(const std::vector<std::pair<int, int>>& soundThenSilence) {
  std::vector<float> out;
  // Sound comes first in each pair, so a recording that opens with silence needs a pair with a
  // sound of 0.
  for (const auto& [sound, silence] : soundThenSilence) {
    for (int i = 0; i < sound * 48; ++i) out.push_back(0.5F * std::sin(2.0F * 3.14159265F * i / 48.0F));
    out.insert(out.end(), static_cast<std::size_t>(silence * 48), 0.0F);
  }
  return out;
}

TEST(LuxTtsContinuationTest, SpeechRunsAndInnerPauses) {
  EXPECT_TRUE(Continuation::speechRuns(std::vector<float>(48000, 0.0F), 48000).runs.empty());
  // A 40 ms burst is too short to count as a run.
  const auto shortBurst = Continuation::speechRuns(bursts({{0, 100}, {40, 100}}), 48000);
  EXPECT_TRUE(shortBurst.runs.empty());
  EXPECT_EQ(shortBurst.windowSize, 480);
  const auto gap80 = Continuation::speechRuns(bursts({{200, 80}, {200, 0}}), 48000);
  ASSERT_EQ(gap80.runs.size(), 2u);
  // Runs are counted in windows of 480 samples (10 ms) and exclude their end: 200 ms of sound is
  // windows 0 to 20, and the 80 ms gap moves the next start to 28.
  EXPECT_EQ(gap80.runs[0], (Continuation::Run{0, 20}));
  EXPECT_EQ(gap80.runs[1], (Continuation::Run{28, 48}));
  EXPECT_EQ(Continuation::innerPauseCount(gap80, 48000), 1);
  const auto gap70 = Continuation::speechRuns(bursts({{200, 70}, {200, 0}}), 48000);
  ASSERT_EQ(gap70.runs.size(), 2u);
  // The 70 ms gap still separates two runs but is too short to count as a pause, unlike the 80 ms
  // one.
  EXPECT_EQ(Continuation::innerPauseCount(gap70, 48000), 0);
  // Leading and trailing silence are not pauses.
  EXPECT_EQ(Continuation::innerPauseCount(Continuation::speechRuns(bursts({{0, 300}, {200, 300}}), 48000), 48000), 0);
  // Even without samples the window size is not 0; with fewer samples than one window it stays at
  // the full 480.
  EXPECT_EQ(Continuation::speechRuns({}, 48000).windowSize, 1);
  EXPECT_EQ(Continuation::speechRuns(std::vector<float>(100, 0.3F), 48000).windowSize, 480);
}

TEST(LuxTtsContinuationTest, CrossfadeBlendsIntoTheChunk) {
  std::vector<float> output{0, 0, 0, 0};
  Continuation::appendWithCrossfade(std::vector<float>{1, 1, 1}, output, 3);
  // The last three samples overlap the chunk with weights 0, 0.5 and 1, so the blend starts on the
  // old audio and ends on the new. The length grows only by what lies beyond the overlap, here
  // nothing.
  EXPECT_EQ(output, (std::vector<float>{0, 0, 0.5F, 1}));
  output = {0, 0, 0, 0};
  Continuation::appendWithCrossfade(std::vector<float>{1, 1, 1, 1}, output, 3);
  EXPECT_EQ(output, (std::vector<float>{0, 0, 0.5F, 1, 1}));
  output = {2};
  Continuation::appendWithCrossfade(std::vector<float>{4, 5}, output, 3);
  // The overlap shrinks to the single sample available, which is weighted evenly: (2 + 4) / 2 = 3.
  EXPECT_EQ(output, (std::vector<float>{3, 5}));
  output.clear();
  Continuation::appendWithCrossfade(std::vector<float>{7}, output, 3);
  // With no earlier audio there is nothing to blend, so the chunk is taken unchanged; a fade of 0
  // likewise just appends.
  EXPECT_EQ(output, (std::vector<float>{7}));
  Continuation::appendWithCrossfade(std::vector<float>{}, output, 3);
  EXPECT_EQ(output, (std::vector<float>{7}));
  Continuation::appendWithCrossfade(std::vector<float>{8, 9}, output, 0);
  EXPECT_EQ(output, (std::vector<float>{7, 8, 9}));
}

}  // namespace
}  // namespace vocastrand::luxtts
