// The greedy TDT decoder on forged prediction and joint networks whose encoder frames carry the
// tokens to emit: exact tokens, frames, durations and confidences, the start-frame rules, the
// per-frame and per-call limits, suppression, the final flush, the state written back, the script
// filter and French blocklist, joint-output contracts and cancellation.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "platform/core/DomainError.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/asr/EncoderFrameView.hpp"
#include "speech/asr/TdtDecoderV3.hpp"
#include "speech/asr/TdtModelInference.hpp"
#include "tests/support/ModelForge.hpp"
#include "tests/support/TdtForge.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand;
using namespace vocastrand::asr;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using testsupport::TdtForgeOptions;
using testsupport::TdtPlannedFrame;

// Used only as a top-K candidate in the script filter test; the configurations take their blank id
// from the forge options.
constexpr std::int64_t blank = 8192;

// Writes a forged prediction and joint network into a temporary folder and loads both. Members are
// destroyed in reverse order, so the folder, declared first, outlives the models loaded from it.
struct Models {
  // The body has to read the member options, because the parameter has already been moved from.
  explicit Models(TdtForgeOptions forgeOptions = {}) : options(std::move(forgeOptions)) {
    const auto folders = testsupport::writeTdtModels(folder.path(), options);
    decoder = MLModel::load(folders.decoder);
    joint = MLModel::load(folders.joint);
  }
  testsupport::TempDir folder;
  TdtForgeOptions options;
  platform::ml::MLModelPtr decoder;
  platform::ml::MLModelPtr joint;
};

// The hidden size and the blank id must agree with the forged networks, so both come from the same
// options that built them. Everything else keeps its default until a test overrides it.
ASRConfig configFor(const TdtForgeOptions& options) {
  ASRConfig config = ASRConfig::defaultConfig();
  config.encoderHiddenSize = options.hiddenSize;
  config.tdtConfig.blankId = options.blankId;
  return config;
}

// Both lengths equal the number of planned frames, so no frame counts as padding. Offset,
// adjustment, language and the last-chunk flag keep their defaults, and each test sets just the
// ones it is about.
TdtWindow windowOf(const std::vector<TdtPlannedFrame>& frames, const TdtForgeOptions& options) {
  TdtWindow window;
  window.encoderOutput = testsupport::tdtEncoderOutput(frames, options);
  window.encoderSequenceLength = static_cast<std::int64_t>(frames.size());
  window.actualAudioFrames = window.encoderSequenceLength;
  return window;
}

// Without tokens the frame is a pure blank, and blankClass is then the duration class the joint
// reports for it. The default 1 moves the decoder on by one frame.
TdtPlannedFrame plan(std::vector<testsupport::TdtPlannedToken> tokens, std::int64_t blankClass = 1) {
  TdtPlannedFrame frame;
  frame.tokens = std::move(tokens);
  frame.blankDurationClass = blankClass;
  return frame;
}

// Frame i emits token 100 + i with duration class 1.
std::vector<TdtPlannedFrame> oneTokenAFrame(std::int64_t count) {
  std::vector<TdtPlannedFrame> frames;
  for (std::int64_t i = 0; i < count; ++i) frames.push_back(plan({{100 + i, 1, 0.5F}}));
  return frames;
}

// Both ends are included, so range(125, 128) has four values; a first above last gives an empty
// vector.
std::vector<std::int64_t> range(std::int64_t first, std::int64_t last) {
  std::vector<std::int64_t> values;
  for (std::int64_t v = first; v <= last; ++v) values.push_back(v);
  return values;
}

// Follows one window from its planned frames to the hypothesis and the state, then decodes a
// second window with that state to show that what was written back is enough to go on.
TEST(TdtDecoder, PlannedStreamDecodesToExactTokensFramesDurationsAndConfidences) {
  Models models;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Token 6 has duration 0, so token 7 comes from the same frame 2; its duration 2 then skips
  // frame 3 and lands on frame 4. The closing blanks keep token 8 away from the window end, where
  // it would be held back.
  TdtWindow window = windowOf({plan({{5, 1, 0.9F}}), plan({}), plan({{6, 0, 0.8F}, {7, 2, nan}}), plan({}),
                               plan({{8, 1, 1.5F}}), plan({}), plan({}), plan({})},
                              models.options);
  // Only the reported timestamps shift by the offset: local frames 0, 2, 2 and 4 become 100, 102,
  // 102 and 104.
  window.globalFrameOffset = 100;
  // The argument is the number of LSTM layers and has to match the forged prediction network,
  // which has two by default.
  TdtDecoderState state(2);
  const TdtHypothesis result =
      TdtDecoderV3(configFor(models.options)).decodeWithTimings(window, *models.decoder, *models.joint, state);

  EXPECT_EQ(result.ySequence, (std::vector<std::int64_t>{5, 6, 7, 8}));
  EXPECT_EQ(result.timestamps, (std::vector<std::int64_t>{100, 102, 102, 104}));
  EXPECT_EQ(result.tokenDurations, (std::vector<std::int64_t>{1, 0, 2, 1}));
  EXPECT_EQ(result.tokenConfidences, (std::vector<float>{0.9F, 0.8F, 0.0F, 1.0F}));  // NaN -> 0, 1.5 -> 1
  EXPECT_FLOAT_EQ(result.score, 0.9F + 0.8F + 0.0F + 1.0F);
  EXPECT_EQ(result.lastToken, 8);
  EXPECT_TRUE(result.suppressedTokens.empty());

  // Written back: the last token, the time jump past the window, the LSTM arrays in place (five
  // runs: priming and one per token; the cell holds the last token fed), no cached output after
  // priming.
  EXPECT_EQ(state.lastToken, 8);
  // The jump is the final position minus the window length: the blanks carry the decoder to frame
  // 8 of 8, so 0 is left over.
  EXPECT_EQ(state.timeJump, 0);
  EXPECT_FALSE(state.predictorOutput);
  // The forged network adds 1 to its hidden state on each run, which makes any element of it a run
  // counter. The first and last elements are checked to show that the whole array was updated.
  EXPECT_EQ((*state.hiddenState)[0], 5.0);
  EXPECT_EQ((*state.hiddenState)[state.hiddenState->count() - 1], 5.0);
  EXPECT_EQ((*state.cellState)[0], 8.0);
  ASSERT_TRUE(result.decState);
  // This compares the pointers, not the contents: the returned state and the caller's state share
  // one hidden array.
  EXPECT_EQ(result.decState->hiddenState, state.hiddenState);
  EXPECT_FALSE(result.decState->lastToken);  // the working state keeps the entry values
  EXPECT_FALSE(result.decState->timeJump);

  // The next window continues from the carried state: the time jump 0 with no adjustment starts
  // it 25 frames in; without a cached output the network first runs again on the last token.
  TdtWindow next = windowOf(oneTokenAFrame(28), models.options);
  const TdtHypothesis continued =
      TdtDecoderV3(configFor(models.options)).decodeWithTimings(next, *models.decoder, *models.joint, state);
  // Frames 25 and 26 emit their tokens. Token 127 on frame 27 would move the position to 28, the
  // window length, so it is neither emitted nor fed.
  EXPECT_EQ(continued.ySequence, (std::vector<std::int64_t>{125, 126}));
  // Five runs came from the first window; the second adds one re-run on token 8 and one for each
  // of its two tokens.
  EXPECT_EQ((*state.hiddenState)[0], 5.0 + 1 + 2);
  EXPECT_EQ(state.lastToken, 126);
  EXPECT_EQ(state.timeJump, 0);
}

// Each frame plans its own token, so the first token emitted tells where decoding began. An
// override beats everything else; without one, a carried jump and the adjustment are summed and
// clamped at 0, except that two zeros start at frame 25.
TEST(TdtDecoder, StartFrameFollowsOverrideTimeJumpAndAdjustment) {
  Models models;
  struct Case {
    const char* name;
    std::optional<std::int64_t> timeJump;
    std::int64_t adjustment;
    std::optional<std::int64_t> override;
    std::int64_t start;
  };
  const std::vector<Case> cases = {
      {"fresh state", std::nullopt, 0, std::nullopt, 0},
      {"fresh state with an adjustment", std::nullopt, 3, std::nullopt, 3},
      {"carried jump plus adjustment", 3, 2, std::nullopt, 5},
      {"a negative sum starts at 0", -4, 2, std::nullopt, 0},
      {"jump and adjustment both 0", 0, 0, std::nullopt, 25},
      {"override", 3, 2, 7, 7},
  };
  for (const Case& c : cases) {
    TdtDecoderState state(2);
    state.timeJump = c.timeJump;
    // There is no cached predictor output either, so the network runs once on token 1. That run
    // takes the place of priming and lets one run count formula serve both kinds of state.
    if (c.timeJump) state.lastToken = 1;  // a carried state: no priming
    TdtWindow window = windowOf(oneTokenAFrame(30), models.options);
    window.contextFrameAdjustment = c.adjustment;
    window.initialTimeIndexOverride = c.override;
    const TdtHypothesis result =
        TdtDecoderV3(configFor(models.options)).decodeWithTimings(window, *models.decoder, *models.joint, state);
    EXPECT_EQ(result.ySequence, range(100 + c.start, 128)) << c.name;  // the last frame's token runs past the end
    EXPECT_EQ(result.timestamps.front(), c.start) << c.name;
    // One run a token, plus the priming run of a fresh state or the re-run on a carried last token.
    EXPECT_EQ((*state.hiddenState)[0], 30.0 - c.start) << c.name;
  }
}

// Covers a start beyond the window, a window of a single frame and a negative start on a fresh
// state. The first two return early with an empty result; the last one throws.
TEST(TdtDecoder, WindowsThatCannotStartReturnNothingAndLeaveTheStateAlone) {
  Models models;
  TdtDecoderV3 decoder(configFor(models.options));
  TdtDecoderState state(2);
  // A jump of 40 lies past the 10 frames of the window. The hidden state staying at 0 shows that
  // the prediction network was not run even once.
  state.timeJump = 40;
  state.lastToken = 3;
  TdtWindow past = windowOf(oneTokenAFrame(10), models.options);
  const TdtHypothesis beyond = decoder.decodeWithTimings(past, *models.decoder, *models.joint, state);
  EXPECT_TRUE(beyond.ySequence.empty());
  EXPECT_EQ(beyond.score, 0.0F);
  EXPECT_EQ(state.timeJump, 40);
  EXPECT_EQ((*state.hiddenState)[0], 0.0);

  // One frame is too few to decode, and this is decided before the encoder output is read;
  // otherwise its odd shape and element type would matter.
  TdtWindow tiny;
  tiny.encoderOutput = MLMultiArray::make({7, 7}, MLMultiArrayDataType::float16);  // never looked at
  tiny.encoderSequenceLength = 1;
  tiny.actualAudioFrames = 1;
  const TdtHypothesis single = decoder.decodeWithTimings(tiny, *models.decoder, *models.joint, state);
  EXPECT_TRUE(single.ySequence.empty());
  EXPECT_FALSE(single.lastToken);
  ASSERT_TRUE(single.decState);
  // Even an empty result hands back the entry state, so the carried jump survives for the caller.
  EXPECT_EQ(single.decState->timeJump, 40);

  TdtDecoderState fresh(2);
  TdtWindow negative = windowOf(oneTokenAFrame(10), models.options);
  // The clamp at 0 applies to a carried jump plus adjustment only. A fresh state uses the
  // adjustment as it is, so -2 reaches the frame lookup and fails there.
  negative.contextFrameAdjustment = -2;
  const auto error = testsupport::thrownBy<ASRError>(
      [&] { decoder.decodeWithTimings(negative, *models.decoder, *models.joint, fresh); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "Encoder frame index out of range: -2");
}

// Frame 0 plans three tokens of duration 0, which would hold the decoder there if nothing forced
// it on. Token 7 is never emitted, because with each limit the decoder has left the frame before
// reaching it.
TEST(TdtDecoder, ZeroDurationGuardAndSymbolLimitPerFrame) {
  Models models;
  const std::vector<TdtPlannedFrame> frames = {plan({{5, 0, 0.5F}, {6, 0, 0.5F}, {7, 0, 0.5F}}), plan({{8, 1, 0.5F}}),
                                               plan({}), plan({{9, 1, 0.5F}}), plan({}), plan({})};
  struct Case {
    std::int64_t maxSymbolsPerStep;
    std::vector<std::int64_t> tokens, timestamps, durations;
  };
  // Default: the second zero-duration token at a frame is given duration 1 and moves on, so at
  // most two tokens come out of one frame. Two symbols a step: the second one forces an extra
  // frame. One symbol a step: each token forces one extra frame.
  for (const Case& c : std::vector<Case>{{10, {5, 6, 8, 9}, {0, 0, 1, 3}, {0, 1, 1, 1}},
                                         {2, {5, 6, 9}, {0, 0, 3}, {0, 1, 1}},
                                         {1, {5, 8, 9}, {0, 1, 3}, {0, 1, 1}}}) {
    ASRConfig config = configFor(models.options);
    config.tdtConfig.maxSymbolsPerStep = c.maxSymbolsPerStep;
    TdtDecoderState state(2);
    const TdtHypothesis result =
        TdtDecoderV3(config).decodeWithTimings(windowOf(frames, models.options), *models.decoder, *models.joint, state);
    EXPECT_EQ(result.ySequence, c.tokens) << c.maxSymbolsPerStep;
    EXPECT_EQ(result.timestamps, c.timestamps) << c.maxSymbolsPerStep;
    EXPECT_EQ(result.tokenDurations, c.durations) << c.maxSymbolsPerStep;
  }
}

// A blank of duration class 0 must still advance by one frame, or the loop would never leave frame
// 0.
TEST(TdtDecoder, BlankOnlyWindowAdvancesOneFrameAtATime) {
  Models models;
  std::vector<TdtPlannedFrame> frames(6, plan({}, 0));
  // Duration 0 keeps the position at 5, inside the six frames, so this token is emitted although
  // it sits on the last frame. The blank that follows then moves to 6, which gives the jump 0.
  frames[5] = plan({{9, 0, 0.5F}});  // reached only by stepping through every frame
  TdtDecoderState state(2);
  const TdtHypothesis result = TdtDecoderV3(configFor(models.options))
                                   .decodeWithTimings(windowOf(frames, models.options), *models.decoder, *models.joint, state);
  EXPECT_EQ(result.ySequence, std::vector<std::int64_t>{9});
  EXPECT_EQ(result.timestamps, std::vector<std::int64_t>{5});
  EXPECT_EQ(state.timeJump, 0);
}

// The limit is checked after a token has moved the position but before it is emitted, so the call
// ends between the two.
TEST(TdtDecoder, TokenLimitStopsTheCallWithANegativeJump) {
  Models models;
  ASRConfig config = configFor(models.options);
  config.tdtConfig.maxTokensPerChunk = 2;
  TdtDecoderState state(2);
  const TdtHypothesis result = TdtDecoderV3(config).decodeWithTimings(windowOf(oneTokenAFrame(8), models.options),
                                                                        *models.decoder, *models.joint, state);
  EXPECT_EQ(result.ySequence, (std::vector<std::int64_t>{100, 101}));
  EXPECT_EQ(state.lastToken, 101);  // the third accepted token is neither emitted nor fed
  // Token 102 on frame 2 has already moved the position to 3 of 8 frames. The jump of -5 therefore
  // points behind that token, and a next window would not start on its frame again.
  EXPECT_EQ(state.timeJump, 3 - 8);
}

// The prediction network needs the whole token history, so suppressed tokens are still fed to it.
// They are reported in separate lists and left out of the emitted sequence.
TEST(TdtDecoder, TokensBeforeTheEmissionFrameAreSuppressedButFed) {
  Models models;
  TdtWindow window = windowOf(oneTokenAFrame(14), models.options);
  window.globalFrameOffset = 90;
  // The bound is inclusive for emission: frames 90 to 99 are suppressed, and the token on frame
  // 100 itself comes out.
  window.emitTokensAfterGlobalFrame = 100;
  TdtDecoderState state(2);
  const TdtHypothesis result =
      TdtDecoderV3(configFor(models.options)).decodeWithTimings(window, *models.decoder, *models.joint, state);
  EXPECT_EQ(result.suppressedTokens, range(100, 109));
  EXPECT_EQ(result.suppressedTimestamps, range(90, 99));
  // The 14 frames cover 90 to 103, and the token on frame 103 runs past the window end, which
  // leaves 110, 111 and 112.
  EXPECT_EQ(result.ySequence, range(110, 112));
  EXPECT_EQ(result.timestamps, range(100, 102));
  // Three emitted tokens at 0.5 each; the ten suppressed ones add nothing to the score.
  EXPECT_FLOAT_EQ(result.score, 1.5F);
  EXPECT_EQ(result.lastToken, 112);
  EXPECT_EQ((*state.hiddenState)[0], 1.0 + 13);  // priming and every token, suppressed ones too
}

// Token 9 sits on the last frame with duration 1, so its step reaches the window end at 4 and the
// main loop holds it back. A middle window leaves it out, while the last window has no successor
// and must flush it.
TEST(TdtDecoder, FinalFlushEmitsTheTokenTheWindowEndCutOff) {
  Models models;
  const std::vector<TdtPlannedFrame> frames = {plan({{5, 1, 0.5F}}), plan({}), plan({}), plan({{9, 1, 0.75F}})};
  TdtDecoderState carried(2);
  TdtWindow window = windowOf(frames, models.options);
  const TdtHypothesis middle =
      TdtDecoderV3(configFor(models.options)).decodeWithTimings(window, *models.decoder, *models.joint, carried);
  EXPECT_EQ(middle.ySequence, std::vector<std::int64_t>{5});
  EXPECT_EQ(carried.timeJump, 0);

  window.isLastChunk = true;
  window.globalFrameOffset = 40;
  // Even a limit of one blank leaves room for the pending token. Its timestamp is the last frame,
  // 40 + 3, and it keeps its own confidence of 0.75.
  for (const std::int64_t limit : {5, 1}) {
    ASRConfig config = configFor(models.options);
    config.tdtConfig.consecutiveBlankLimit = limit;
    TdtDecoderState state(2);
    const TdtHypothesis last = TdtDecoderV3(config).decodeWithTimings(window, *models.decoder, *models.joint, state);
    EXPECT_EQ(last.ySequence, (std::vector<std::int64_t>{5, 9}));
    EXPECT_EQ(last.timestamps, (std::vector<std::int64_t>{40, 43}));
    EXPECT_EQ(last.tokenDurations, (std::vector<std::int64_t>{1, 1}));
    EXPECT_EQ(last.tokenConfidences, (std::vector<float>{0.5F, 0.75F}));
    // After the last window there is nothing to continue, so the jump is cleared instead of being
    // set to 0, which would mean a carried position.
    EXPECT_FALSE(state.timeJump);
    EXPECT_EQ(state.lastToken, 9);
  }
  ASRConfig noFlush = configFor(models.options);
  // A limit of 0 gives the flush no step at all, so token 9 stays out although the window is
  // marked as the last one.
  noFlush.tdtConfig.consecutiveBlankLimit = 0;
  TdtDecoderState state(2);
  EXPECT_EQ(TdtDecoderV3(noFlush).decodeWithTimings(window, *models.decoder, *models.joint, state).ySequence,
            std::vector<std::int64_t>{5});
}

// The state may hold a predictor output from an earlier window. Whether it survives the call
// depends on the last token emitted: after punctuation it is cleared, otherwise the same array
// stays in place.
TEST(TdtDecoder, CarriedPredictorOutputIsKeptUnlessTheLastTokenIsPunctuation) {
  Models models;
  struct Case {
    const char* name;
    std::int64_t lastPlanned;
    const std::set<int>* punctuation;
    bool kept;
  };
  // A given set replaces the built-in one and does not extend it: 7883 counts as punctuation
  // without a set, but not with this one.
  const std::set<int> custom{55};
  for (const Case& c : std::vector<Case>{{"ordinary token", 300, nullptr, true},
                                         {"built-in punctuation", 7883, nullptr, false},
                                         {"built-in id not in a given set", 7883, &custom, true},
                                         {"given punctuation", 55, &custom, false}}) {
    TdtDecoderState state(2);
    // The carried last token and the cached output have to agree, since the cached output stands
    // in for a run of the network on that token.
    state.lastToken = 1;
    const auto carried = MLMultiArray::make({1, 640, 1}, MLMultiArrayDataType::float32);
    carried->setValue(0, 1);  // echoes the carried last token
    state.predictorOutput = carried;
    TdtWindow window = windowOf({plan({{c.lastPlanned, 1, 0.5F}}), plan({}), plan({})}, models.options);
    window.punctuationTokenIds = c.punctuation;
    const TdtHypothesis result =
        TdtDecoderV3(configFor(models.options)).decodeWithTimings(window, *models.decoder, *models.joint, state);
    EXPECT_EQ(result.ySequence, std::vector<std::int64_t>{c.lastPlanned}) << c.name;
    // Comparing pointers shows that the array was not replaced by an equal copy. Together with the
    // next check it leaves two outcomes only: the very same array or none.
    EXPECT_EQ(state.predictorOutput == carried, c.kept) << c.name;
    EXPECT_EQ(state.predictorOutput == nullptr, !c.kept) << c.name;
  }
}

// One frame's best token is Cyrillic and the next one's is an English word. Polish corrects the
// first only, French corrects both, and without a language neither is touched.
TEST(TdtDecoder, ScriptFilterAndFrenchBlocklistCorrectDecodedTokens) {
  TdtForgeOptions options;
  options.topK = 4;
  Models models(options);
  const TokenVocabulary vocabulary = {{10, "▁при"}, {11, "▁przy"}, {12, "▁pri"}, {506, "▁the"}, {1502, "▁and"}, {42, "▁le"}};
  const float minusInfinity = -std::numeric_limits<float>::infinity();
  TdtPlannedFrame cyrillic = plan({{10, 1, 0.95F}});
  // Id 999 is not in the vocabulary, and its logit of minus infinity gives it no weight in the
  // softmax.
  cyrillic.topKIds = {10, 11, 12, 999};
  cyrillic.topKLogits = {9.0F, 8.0F, 7.5F, minusInfinity};
  TdtPlannedFrame english = plan({{506, 1, 0.95F}});
  // For French, 506 and 1502 are blocked and blank is no replacement, so the choice falls through
  // to the fourth candidate, 42.
  english.topKIds = {506, blank, 1502, 42};
  english.topKLogits = {5, 4, 3, 2};
  // The closing blank keeps the English frame off the window end, where its token would be held
  // back.
  const std::vector<TdtPlannedFrame> frames = {cyrillic, english, plan({})};

  struct Case {
    std::optional<Language> language;
    std::vector<std::int64_t> tokens;
    std::vector<float> confidences;
  };
  // A replaced token takes its softmax probability over the top-K candidates, not the joint's own
  // 0.95. Subtracting the largest logit 9 from 9, 8 and 7.5 leaves the exponents 0, -1 and -1.5.
  const float przy = static_cast<float>(std::exp(-1.0) / (1 + std::exp(-1.0) + std::exp(-1.5)));
  // The logits 5, 4, 3 and 2 become 0, -1, -2 and -3; the blocked candidates and the blank still
  // count in the denominator, giving about 0.032.
  const float le = static_cast<float>(std::exp(-3.0) / (1 + std::exp(-1.0) + std::exp(-2.0) + std::exp(-3.0)));
  for (const Case& c : std::vector<Case>{{Language::polish, {11, 506}, {przy, 0.95F}},
                                         {Language::french, {11, 42}, {przy, le}},
                                         {std::nullopt, {10, 506}, {0.95F, 0.95F}}}) {
    TdtWindow window = windowOf(frames, options);
    window.language = c.language;
    window.vocabulary = &vocabulary;
    TdtDecoderState state(2);
    const TdtHypothesis result =
        TdtDecoderV3(configFor(options)).decodeWithTimings(window, *models.decoder, *models.joint, state);
    EXPECT_EQ(result.ySequence, c.tokens);
    ASSERT_EQ(result.tokenConfidences.size(), c.confidences.size());
    for (std::size_t i = 0; i < c.confidences.size(); ++i) EXPECT_NEAR(result.tokenConfidences[i], c.confidences[i], 1e-6);
  }
  // Pins the formula itself to a number, since the loop above only compares the decoder with that
  // formula.
  EXPECT_NEAR(przy, 0.2312, 1e-4);
}

// Decisions are accepted by their element count, so the shape {1} works as well as {1, 1, 1}. The
// state is built with one layer because the forged network has one here.
TEST(TdtDecoder, OneElementDecisionsMayHaveAnyShapeAndTheDecoderOutputEitherLayout) {
  TdtForgeOptions options;
  options.decisionShape = {1};
  options.decoderTimeMajor = true;
  options.layers = 1;
  Models models(options);
  TdtDecoderState state(1);
  const TdtHypothesis result = TdtDecoderV3(configFor(options)).decodeWithTimings(
      windowOf({plan({{5, 1, 0.5F}}), plan({{6, 1, 0.5F}}), plan({})}, options), *models.decoder, *models.joint, state);
  EXPECT_EQ(result.ySequence, (std::vector<std::int64_t>{5, 6}));
}

// The joint's inputs are dense, aligned, zero-filled steps (a frame is one block copy), and its one-
// element decisions come back in their backings.
TEST(TdtDecoder, OneJointEvaluationCopiesItsFrameIntoADenseStepAndReadsTheBackedDecisions) {
  Models models;
  TdtJointBuffers buffers = TdtJointBuffers::make(models.options.hiddenSize, *models.joint);
  EXPECT_EQ(buffers.encoderStep->shape(), (std::vector<std::int64_t>{1, models.options.hiddenSize, 1}));
  EXPECT_EQ(buffers.decoderStep->shape(), (std::vector<std::int64_t>{1, 640, 1}));
  for (const auto& step : {buffers.encoderStep, buffers.decoderStep}) {
    EXPECT_TRUE(step->isDense());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(step->dataPointer()) % 64, 0U);
    const float* values = step->data<float>();
    EXPECT_TRUE(std::all_of(values, values + step->count(), [](float v) { return v == 0.0F; }));
  }
  EXPECT_EQ(buffers.encoderDestinationStride, 1);
  // The last check of this test reads through the token backing, so a missing one has to end the
  // test here.
  ASSERT_TRUE(buffers.tokenIdBacking && buffers.tokenProbBacking && buffers.durationBacking);

  const std::vector<TdtPlannedFrame> frames{plan({{5, 1, 0.5F}}), plan({{7, 2, 0.25F}})};
  const EncoderFrameView view(testsupport::tdtEncoderOutput(frames, models.options), 2, models.options.hiddenSize);
  TdtJointDecision decision;
  // Evaluates frame 1 rather than 0, so a wrong frame offset would show up in the copied features
  // and in the decision. The false leaves top-K unasked, which is why hasTopK is expected to stay
  // unset.
  TdtModelInference::runJointPrepared(view, 1, *models.joint, buffers, false, decision);
  const std::vector<float> planned = testsupport::tdtFrameFeatures(frames[1], models.options);
  EXPECT_TRUE(std::equal(planned.begin(), planned.end(), buffers.encoderStep->data<float>()));
  EXPECT_EQ(decision.token, 7);
  EXPECT_EQ(decision.durationBin, 2);
  EXPECT_FLOAT_EQ(decision.probability, 0.25F);
  EXPECT_FALSE(decision.hasTopK);
  EXPECT_EQ(buffers.tokenIdBacking->valueAtOffset(0), 7.0);
}

// A joint over the forged encoder frames that returns the first planned token (as `token`, of
// `tokenShape`) with the given extra lines and outputs.
platform::ml::MLModelPtr customJoint(const testsupport::TempDir& folder, const std::string& extra,
                                     const std::vector<std::pair<std::string, MLMultiArrayDataType>>& extraOutputs,
                                     const std::string& token = "f[2:3].reshape(1, 1, 1)",
                                     std::vector<std::int64_t> tokenShape = {1, 1, 1}) {
  // The features hold the first planned token's id at 2, its duration class at 3 and its
  // probability at 4. The extra text is spliced into the function body before the return, so it
  // needs the body's indentation and a newline at its end.
  testsupport::ModelForge forge(R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Dict[str, Tensor]:
    f = encoder_step.reshape(-1)
    out = {"token_id": )" + token + R"(.int(), "token_prob": f[4:5].reshape(1, 1, 1), "duration": f[3:4].reshape(1, 1, 1).int()}
)" + extra + R"(    return out
)");
  // The fixed 24 has to match the hidden size of the default forge options, which sizes the
  // encoder step these tests feed in.
  forge.input("encoder_step", MLMultiArrayDataType::float32, {1, 24, 1})
      .input("decoder_step", MLMultiArrayDataType::float32, {1, 640, 1})
      .output("token_id", MLMultiArrayDataType::int32, tokenShape)
      .output("token_prob", MLMultiArrayDataType::float32, {1, 1, 1})
      .output("duration", MLMultiArrayDataType::int32, {1, 1, 1});
  // Extra outputs are declared with two elements. The case of differing lengths returns three
  // logits and therefore leaves them undeclared.
  for (const auto& [name, type] : extraOutputs) forge.output(name, type, {1, 2});
  return MLModel::load(forge.write(folder.path() / "Custom.mlmodelc"));
}

// The pair, type and length checks apply only when top-K is asked for, and a joint without any
// top-K output still decodes. The numbers in the messages are the raw values of the element type
// found: 65568 for the float ids, 131104 for the integer logits.
TEST(TdtDecoder, JointOutputContractsFailWithTheirMessages) {
  Models models;
  const auto i32 = MLMultiArrayDataType::int32;
  const auto f32 = MLMultiArrayDataType::float32;
  struct Case {
    const char* name;
    std::string extra;
    std::vector<std::pair<std::string, MLMultiArrayDataType>> outputs;
    bool language;
    std::string message;  // empty: decodes
  };
  const std::vector<Case> cases = {
      {"ids without logits, top-K asked", "    out[\"top_k_ids\"] = f[11:13].reshape(1, 2).int()\n", {{"top_k_ids", i32}}, true,
       "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)"},
      {"ids without logits, top-K not asked", "    out[\"top_k_ids\"] = f[11:13].reshape(1, 2).int()\n", {{"top_k_ids", i32}},
       false, ""},
      {"no top-K outputs at all", "", {}, true, ""},
      {"float ids", "    out[\"top_k_ids\"] = f[11:13].reshape(1, 2)\n    out[\"top_k_logits\"] = f[13:15].reshape(1, 2)\n",
       {{"top_k_ids", f32}, {"top_k_logits", f32}}, true, "Expected Int32 for top_k_ids, got 65568"},
      {"integer logits", "    out[\"top_k_ids\"] = f[11:13].reshape(1, 2).int()\n    out[\"top_k_logits\"] = f[13:15].reshape(1, 2).int()\n",
       {{"top_k_ids", i32}, {"top_k_logits", i32}}, true, "Expected Float32 for top_k_logits, got 131104"},
      {"lengths differ", "    out[\"top_k_ids\"] = f[11:13].reshape(1, 2).int()\n    out[\"top_k_logits\"] = f[13:16].reshape(1, 3)\n",
       {{"top_k_ids", i32}}, true, "Joint decision top-K length mismatch: 2 vs 3"},
  };
  const TokenVocabulary vocabulary = {{5, "▁a"}};
  for (const Case& c : cases) {
    testsupport::TempDir folder;
    auto joint = customJoint(folder, c.extra, c.outputs);
    // Both frames carry token 5 with duration 1. The first is emitted and the second runs past the
    // window end, so a case that decodes yields a single 5.
    TdtWindow window = windowOf({plan({{5, 1, 0.5F}}), plan({{5, 1, 0.5F}})}, models.options);
    // The vocabulary is set in every case, so the language alone decides whether top-K is asked
    // for.
    if (c.language) window.language = Language::english;
    window.vocabulary = &vocabulary;
    TdtDecoderState state(2);
    if (c.message.empty()) {
      EXPECT_EQ(TdtDecoderV3(configFor(models.options)).decodeWithTimings(window, *models.decoder, *joint, state).ySequence,
                std::vector<std::int64_t>{5})
          << c.name;
      continue;
    }
    const auto error = testsupport::thrownBy<ASRError>(
        [&] { TdtDecoderV3(configFor(models.options)).decodeWithTimings(window, *models.decoder, *joint, state); });
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error->message(), c.message) << c.name;
  }
}

TEST(TdtDecoder, MalformedDecisionsAndPredictionOutputsFail) {
  Models models;
  {
    testsupport::TempDir folder;
    // The slice f[2:4] makes the token decision two elements long, while the probability and the
    // duration keep one.
    const auto wide = customJoint(folder, "", {}, "f[2:4].reshape(1, 1, 2)", {1, 1, 2});
    TdtDecoderState state(2);
    const auto error = testsupport::thrownBy<ASRError>([&] {
      TdtDecoderV3(configFor(models.options))
          .decodeWithTimings(windowOf({plan({{5, 1, 0.5F}}), plan({})}, models.options), *models.decoder, *wide, state);
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "Joint decision returned unexpected tensor shapes");
  }
  {
    TdtDecoderState state(2);
    const auto error = testsupport::thrownBy<ASRError>([&] {
      // The token itself is well formed; only its duration class 7 lies beyond the bins the
      // decoder knows.
      TdtDecoderV3(configFor(models.options))
          .decodeWithTimings(windowOf({plan({{5, 7, 0.5F}}), plan({})}, models.options), *models.decoder, *models.joint, state);
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "Duration bin index out of range: 7");
  }
  {
    testsupport::TempDir folder;
    // The shapes fit and both LSTM states come back, but the output is named projection, which the
    // decoder does not accept as its prediction output.
    testsupport::ModelForge(R"(
def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:
    return {"projection": h_in[0].reshape(1, 640, 1), "h_out": h_in + 1.0, "c_out": c_in}
)")
        .input("targets", MLMultiArrayDataType::int32, {1, 1})
        .input("target_length", MLMultiArrayDataType::int32, {1})
        .input("h_in", MLMultiArrayDataType::float32, {2, 1, 640})
        .input("c_in", MLMultiArrayDataType::float32, {2, 1, 640})
        .output("projection", MLMultiArrayDataType::float32, {1, 640, 1})
        .output("h_out", MLMultiArrayDataType::float32, {2, 1, 640})
        .output("c_out", MLMultiArrayDataType::float32, {2, 1, 640})
        .write(folder.path() / "NoDecoder.mlmodelc");
    const auto decoder = MLModel::load(folder.path() / "NoDecoder.mlmodelc");
    TdtDecoderState state(2);
    const auto error = testsupport::thrownBy<ASRError>([&] {
      TdtDecoderV3(configFor(models.options))
          .decodeWithTimings(windowOf({plan({{5, 1, 0.5F}}), plan({})}, models.options), *decoder, *models.joint, state);
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "Invalid decoder output");
  }
}

// Decoding runs on a second thread while the test thread watches its progress and requests the
// stop, so the cancellation falls inside the token loop and not before it.
TEST(TdtDecoder, CancellationStopsDecodingMidWindow) {
  Models models;
  // Tokens 100, 101, 102 in turn, one a frame: a long window the decoder cannot finish quickly.
  std::vector<TdtPlannedFrame> frames;
  for (std::int64_t i = 0; i < 20000; ++i) frames.push_back(plan({{100 + i % 3, 1, 0.5F}}));
  ASRConfig config = configFor(models.options);
  // Raised far above the 20000 planned tokens, so the per-call limit cannot end the decoding
  // before the stop request does.
  config.tdtConfig.maxTokensPerChunk = 1'000'000;
  TdtDecoderState state(2);
  // The pointer stays useful during the call because the decoder updates the LSTM arrays in place;
  // the first element grows by 1 with each run.
  const float* runs = state.hiddenState->data<float>();  // counts prediction runs
  std::stop_source stop;
  std::exception_ptr failure;
  // An exception that left the thread function would terminate the process, so it is stored and
  // rethrown on the test thread.
  std::jthread decoding([&] {
    try {
      TdtDecoderV3(config).decodeWithTimings(windowOf(frames, models.options), *models.decoder, *models.joint, state,
                                             stop.get_token());
    } catch (...) {
      failure = std::current_exception();
    }
  });
  // Wait until a few tokens have gone through the prediction network, then cancel.
  while (std::atomic_ref<float>(*const_cast<float*>(runs)).load() < 4.0F) std::this_thread::yield();
  stop.request_stop();
  // The join must come before failure, the run counter and the state are read, as the decoding
  // thread writes them until it ends.
  decoding.join();
  ASSERT_TRUE(failure);
  EXPECT_THROW(std::rethrow_exception(failure), platform::CancellationError);
  // Fewer runs than planned tokens proves that the call stopped partway through the window.
  EXPECT_LT(*runs, 20000.0F);
  // This holds for the last token, not for the LSTM arrays, which have already advanced in place
  // by the time of the stop.
  EXPECT_FALSE(state.lastToken);  // nothing written back
}

}  // namespace
