// The long-audio driver and dual-decode arbitration on forged Parakeet sets scripted by the audio
// (each 80-ms block's level is a frame code that emits a known word): the choice of path, the
// assembled result, the dual-decode window rule, the plan decision, the probe line, progress and
// window reports.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "platform/core/DomainError.hpp"
#include "speech/asr/AsrManager.hpp"
#include "speech/asr/AsrModels.hpp"
#include "speech/asr/ChunkProcessor.hpp"
#include "tests/support/PlantedWords.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand;
using namespace vocastrand::asr;
namespace fs = std::filesystem;

// The same step has to go to the forged set and to the scripted audio: one turns block levels into
// codes, the other writes codes as levels.
constexpr float levelStep = 0.002F;
// Samples in one 80-ms encoder frame at 16 kHz: 16000 * 0.08 = 1280.
constexpr std::int64_t frame = 1280;
constexpr char probeMarker[] = "[dual-decode probe]";

// The forged set of `version` whose codes 1 ... 12 emit "▁w1" ... "▁w12".
fs::path setFolder(AsrModelVersion version) { return testsupport::plantedWordSetFolder(version, levelStep); }

AsrModels loadedSet(AsrModelVersion version) {
  return AsrModels::loadLocal(setFolder(version), version, ParakeetEncoderPrecision::int8);
}

ASRConfig configWith(bool dualDecode, std::optional<bool> melContext = std::nullopt, bool seamGapRepair = true,
                     bool realign = true) {
  // The constructor takes its settings by position, so the untouched ones are passed on from the
  // default configuration. The neighbouring flags are easy to swap: melContext comes before
  // dualDecode there, but after it in this helper.
  const ASRConfig d = ASRConfig::defaultConfig();
  return ASRConfig(d.sampleRate, d.tdtConfig, d.encoderHiddenSize, d.parallelChunkConcurrency, d.streamingEnabled,
                   d.streamingThreshold, melContext, dualDecode, seamGapRepair, d.seamGapRepairMinGapSeconds, realign);
}

// Planted words (a word on every third block) over `sampleCount` samples.
struct PlantedRecording {
  std::shared_ptr<ArrayAudioSampleSource> source;
  // The tokens a correct transcription has to find, in order, with frames counted from the start
  // of the recording.
  std::vector<std::pair<std::int64_t, std::int64_t>> tokens;  // (id, frame)
};
PlantedRecording planted(std::int64_t sampleCount) {
  const testsupport::PlantedWords words = testsupport::plantedWords(sampleCount);
  return {std::make_shared<ArrayAudioSampleSource>(
              testsupport::tdtScriptedAudio(words.blockCodes, static_cast<std::size_t>(sampleCount), levelStep)),
          words.tokens};
}

// Drops the frames, for tests that compare text built from ids.
std::vector<int> idsOf(const std::vector<std::pair<std::int64_t, std::int64_t>>& tokens) {
  std::vector<int> ids;
  for (const auto& [id, at] : tokens) ids.push_back(static_cast<int>(id));
  return ids;
}

// Keeps the id and frame of each token, so that streams can be compared exactly with the planted
// tokens without regard to confidence.
std::vector<std::pair<std::int64_t, std::int64_t>> pairs(const TokenStream& tokens) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (const auto& token : tokens) out.emplace_back(token.token, token.timestamp);
  return out;
}

// The path taken is not part of the result, so it is read from the log, where the dual-decode path
// writes its probe line.
bool tookDualDecode(const testsupport::RecordingLog& log) { return log.mentions("ChunkProcessor", probeMarker); }

TEST(LongAudioDriver, ProcessAssemblesTheMergedStreamIntoOneResult) {
  const PlantedRecording recording = planted(480000);
  AsrManager manager(ASRConfig::defaultConfig(), loadedSet(AsrModelVersion::v3));
  const ChunkProcessor processor(recording.source);
  // The caller supplies the start time, so processingTime covers everything since this point. A
  // second reading after the call gives its upper bound.
  const auto started = std::chrono::steady_clock::now();
  const ASRResult result = processor.process(manager, started);
  EXPECT_EQ(result.text, manager.convertTokensToText(idsOf(recording.tokens)));
  EXPECT_DOUBLE_EQ(result.duration, 30.0);
  EXPECT_GT(result.processingTime, 0.0);
  EXPECT_LE(result.processingTime,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  ASSERT_TRUE(result.tokenTimings);
  // Fatal because the loop below indexes the timings, and equal sizes also rule out a word lost or
  // doubled at a seam.
  ASSERT_EQ(result.tokenTimings->size(), recording.tokens.size());
  for (std::size_t k = 1; k < result.tokenTimings->size(); ++k) {
    // Strictly increasing starts mean that the merged windows neither overlap nor change order.
    EXPECT_GT((*result.tokenTimings)[k].startTime, (*result.tokenTimings)[k - 1].startTime);
  }
  EXPECT_NEAR(result.confidence, 0.9F, 1e-5);  // a mean in single precision
  EXPECT_FALSE(result.performanceMetrics);
  EXPECT_FALSE(result.ctcDetectedTerms);
  EXPECT_FALSE(result.ctcAppliedTerms);
}

TEST(LongAudioDriver, DualDecodeIsTakenOnlyForTheV3FamilyWithoutMelContext) {
  // 18.75 s is longer than one 239360-sample window (14.96 s), so there is a seam to arbitrate.
  const PlantedRecording recording = planted(300000);
  const ChunkProcessor processor(recording.source);
  struct Case {
    AsrModelVersion version;
    bool dualDecode;
    std::optional<bool> melContext;
    bool expectDual;
  };
  // Dual decode needs all three conditions: the setting, a version that supports it (v3 or
  // tessary2 here), and a mel context that is not true. For v2 and tdtJa an explicit false for the
  // mel context does not open the path.
  const std::vector<Case> cases{
      {AsrModelVersion::v3, true, std::nullopt, true},    {AsrModelVersion::v3, false, std::nullopt, false},
      {AsrModelVersion::v3, true, true, false},           {AsrModelVersion::v2, true, std::nullopt, false},
      {AsrModelVersion::v2, true, false, false},          {AsrModelVersion::tdtJa, true, false, false},
      {AsrModelVersion::tessary2, true, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(caseName(c.version)) + (c.dualDecode ? " dual" : "") +
                 (c.melContext ? (*c.melContext ? " mel" : " no-mel") : ""));
    // A new log for each case keeps a probe line written by an earlier case from counting for this
    // one.
    testsupport::RecordingLog log;
    AsrManager manager(configWith(c.dualDecode, c.melContext), loadedSet(c.version));
    const ASRResult result = processor.process(manager, std::chrono::steady_clock::now());
    EXPECT_EQ(tookDualDecode(log), c.expectDual);
    // The text must be the planted one on either path; the choice of path may change how the words
    // are found, but not which.
    EXPECT_EQ(result.text, manager.convertTokensToText(idsOf(recording.tokens)));
  }
}

TEST(LongAudioDriver, ASingleWindowIsReturnedAsDecodedWithoutSeamWork) {
  const PlantedRecording recording = planted(200000);
  AsrManager manager(ASRConfig::defaultConfig(), loadedSet(AsrModelVersion::v3));
  const ChunkProcessor processor(recording.source);
  const WindowPlan plan = processor.planWindows(manager);
  ASSERT_EQ(plan.windows.size(), 1U);
  // The window is decoded directly first. Its tokens already equal the planted ones, so the full
  // run below has nothing to repair and must give the same text.
  const TokenStream window = ChunkProcessor::decodeWindow(plan.windows[0], processor.windowAudio(plan.windows[0]),
                                                          manager, 2, std::nullopt, {});
  ASSERT_EQ(pairs(window), recording.tokens);
  const ASRResult result = processor.process(manager, std::chrono::steady_clock::now());
  EXPECT_EQ(result.text, manager.convertTokensToText(idsOf(recording.tokens)));
  EXPECT_DOUBLE_EQ(result.duration, 12.5);
}

TEST(LongAudioDriver, SeamSettingsChooseHowTheWindowsAreJoined) {
  // 43.75 s gives at least three windows, so at least one window has a seam on both sides.
  const PlantedRecording recording = planted(700000);
  const ChunkProcessor processor(recording.source);
  for (const bool realign : {true, false}) {
    for (const AsrModelVersion version : {AsrModelVersion::v3, AsrModelVersion::tdtJa}) {
      SCOPED_TRACE(std::string(caseName(version)) + (realign ? " realigned" : ""));
      // Dual decode and seam gap repair are off, which leaves the join as the one step between the
      // decoded windows and the result.
      AsrManager manager(configWith(false, std::nullopt, false, realign), loadedSet(version));
      const WindowPlan plan = processor.planWindows(manager);
      ASSERT_GE(plan.windows.size(), 3U);
      // A pool built from this manager alone decodes the windows for the comparison.
      const WorkerPool alone(manager);
      const auto windows = processor.decodeWindows(plan, alone, manager, manager.decoderLayerCount());
      // The steps of process() are repeated by hand with the same realign flag. The joined stream
      // is checked against the planted words first and then serves as the reference for the text
      // and the number of timings from process().
      const TokenStream joined =
          processor.joinWindowStreams(windows, plan.frames, manager.vocabulary(), version, realign);
      EXPECT_EQ(pairs(joined), recording.tokens);
      std::vector<int> ids;
      for (const auto& token : joined) ids.push_back(static_cast<int>(token.token));
      const ASRResult result = processor.process(manager, std::chrono::steady_clock::now());
      EXPECT_EQ(result.text, manager.convertTokensToText(ids));
      ASSERT_TRUE(result.tokenTimings);
      EXPECT_EQ(result.tokenTimings->size(), joined.size());
    }
  }
}

// The transcription of a recording through the manager, as (token id, encoder frame) pairs: a
// token's timing starts one frame (the default emission delay) before the frame it was found at.
std::vector<std::pair<std::int64_t, std::int64_t>> transcribedWords(AsrManager& manager, std::int64_t sampleCount) {
  // Keeps the emission delay at its default during this call, whatever the environment sets. The +
  // 1 below depends on it.
  const testsupport::ScopedEnv defaultDelay("TDT_EMISSION_DELAY_FRAMES", nullptr);
  const testsupport::PlantedWords words = testsupport::plantedWords(sampleCount);
  const std::vector<float> audio =
      testsupport::tdtScriptedAudio(words.blockCodes, static_cast<std::size_t>(sampleCount), levelStep);
  TdtDecoderState state(manager.decoderLayerCount());
  const ASRResult result = manager.transcribe(audio, state);
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  // Missing timings give an empty list, so the caller's comparison fails instead of reading an
  // empty optional.
  if (!result.tokenTimings) return out;
  for (const TokenTiming& timing : *result.tokenTimings) {
    // Rounding is needed because the division may land just below a whole frame. A token found at
    // frame 4 starts at 0.24 s; 0.24 / 0.08 rounds to 3, and the delay frame brings it back to 4.
    out.emplace_back(timing.tokenId, std::llround(timing.startTime / 0.08) + 1);
  }
  return out;
}

// Every planted word comes back at its frame, across every seam and up to the last word, whatever
// the length of the recording relative to the 80-ms frame: speech that ends one or two silent
// blocks (and a partial block) before the end of the file leaves the final window cut at the
// speech end and not marked last, and the word in that window's last frame needs the decoder's
// final flush. Lengths of two windows (244 to 246 whole frames) and of three (380).
TEST(LongAudioDriver, EveryPlantedWordComesBackWhereverTheRecordingEnds) {
  for (const bool dualDecode : {false, true}) {
    AsrManager manager(configWith(dualDecode), loadedSet(AsrModelVersion::v3));
    for (const std::int64_t frames : {244, 245, 246, 380}) {
      // The partial last block takes its edge sizes: none, one sample, half a frame, and one
      // sample short of a full frame.
      for (const std::int64_t extra : {0, 1, 640, 1279}) {
        const std::int64_t samples = frames * frame + extra;
        SCOPED_TRACE(std::to_string(samples) + " samples" + (dualDecode ? ", dual decode" : ""));
        // One manager serves all the lengths, while transcribedWords makes a new decoder state for
        // each, so no decoder state passes from one recording to the next.
        EXPECT_EQ(transcribedWords(manager, samples), testsupport::plantedWords(samples).tokens);
      }
    }
  }
}

TEST(LongAudioDriver, AnEmptyRecordingGivesAnEmptyResult) {
  AsrManager manager(ASRConfig::defaultConfig(), loadedSet(AsrModelVersion::v3));
  const ChunkProcessor processor(std::make_shared<ArrayAudioSampleSource>(std::vector<float>{}));
  const ASRResult result = processor.process(manager, std::chrono::steady_clock::now());
  EXPECT_EQ(result.text, "");
  // Compared with the manager's own value for zero tokens, so the test does not fix a number for
  // the confidence of an empty result.
  EXPECT_FLOAT_EQ(result.confidence, manager.calculateConfidence(0, true, {}));
  EXPECT_DOUBLE_EQ(result.duration, 0.0);
}

// ---- The dual-decode window rule ----

TEST(DualDecodeWindow, TheRuleCutsExtendsAndEmpties) {
  struct Case {
    // The inputs of the rule, in samples: recording length, end of speech, planned start of the
    // window, and warm-up length in front of that start.
    std::int64_t total, speechEnd, start, warmup;
    std::int64_t decodeStart, end;
    // last and flush differ in one case: a window cut at the speech end with silence after it is
    // not the last chunk, yet still has to flush the decoder.
    bool last, flush, empty;  // flush: the final window, also when cut at the speech end
    WindowFrames frames;
  };
  const std::int64_t far = 2000000;
  // First entry: from 200000 to the end there are 100000 samples, so 139360 of the 239360 are
  // free. That is 108 whole frames, and the start moves back by 108 * 1280 to 61760. Second entry:
  // the 90000 samples of speech round up to 71 frames, ending at 290880, and the free 116 frames
  // move the start to 51520. Moving in whole frames keeps the offset of the planned start within a
  // frame.
  const std::vector<Case> cases{
      {300000, 300000, 200000, 0, 61760, 300000, true, true, false, {48, 234}},
      {300000, 290000, 200000, 0, 51520, 290880, false, true, false, {40, 227}},
      {far, far, 207360, 8960, 198400, 437760, false, false, false, {155, 342}},
      {far, far, 0, 0, 0, 239360, false, false, false, {0, 187}},
      {100000, 90000, 0, 0, 0, 90000, true, true, false, {0, 70}},
      {300000, 300000, 300000, 0, 300000, 300000, true, true, true, {234, 234}},
      {300000, 250000, 260000, 0, 260000, 250000, true, true, true, {203, 195}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("T=" + std::to_string(c.total) + " e=" + std::to_string(c.speechEnd) + " s=" + std::to_string(c.start));
    // The audio is plain silence because the speech end is passed in; just the length of the
    // source matters here.
    const ChunkProcessor processor(
        std::make_shared<ArrayAudioSampleSource>(std::vector<float>(static_cast<std::size_t>(c.total), 0.0F)));
    // The window size, 239360, is 187 frames and includes the warm-up: from 207360 with 8960 the
    // window runs from 198400 to 437760, not to 446720.
    const ArbitrationWindow window = processor.arbitrationWindow(c.start, c.warmup, 239360, c.speechEnd);
    EXPECT_EQ(window.decodeStart, c.decodeStart);
    EXPECT_EQ(window.end, c.end);
    EXPECT_EQ(window.isLastChunk, c.last);
    EXPECT_EQ(window.runsFinalFlush, c.flush);
    // A start at or past the speech end makes the window empty. Its end may then lie before its
    // start, as in the last entry with frames 203 and 195, so isEmpty has to be checked before a
    // length is taken.
    EXPECT_EQ(window.isEmpty, c.empty);
    // Frame bounds are sample positions divided by 1280 and rounded down: 61760 gives 48 and
    // 300000 gives 234.
    EXPECT_EQ(window.frames(), c.frames);
  }
}

TEST(DualDecodeWindow, AWarmupPrefixGivesContextButNoTokens) {
  // Words at blocks 156 and 170: a window from 207360 (block 162) with a 7-frame warm-up reads
  // from block 155 but keeps only the word after its start.
  std::vector<int> blocks(400, 0);
  blocks[156] = 1;
  blocks[170] = 2;
  const ChunkProcessor processor(
      std::make_shared<ArrayAudioSampleSource>(testsupport::tdtScriptedAudio(blocks, 400 * frame, levelStep)));
  AsrManager manager(ASRConfig::defaultConfig(), loadedSet(AsrModelVersion::v3));
  const auto window = processor.arbitrationWindow(207360, 8960, 239360, 400 * frame);
  // The frame of the token, 170, counts from the start of the recording and not from the window,
  // which begins at block 155.
  EXPECT_EQ(pairs(processor.decodeOneChunk(window, manager, 2, std::nullopt)),
            (std::vector<std::pair<std::int64_t, std::int64_t>>{{testsupport::plantedWord(2), 170}}));
  // The control: starting at block 155 itself keeps both words. So the word at block 156 can be
  // heard in the same audio, and above it was dropped for lying in the warm-up.
  const auto withoutWarmup = processor.arbitrationWindow(155 * frame, 0, 239360, 400 * frame);
  EXPECT_EQ(processor.decodeOneChunk(withoutWarmup, manager, 2, std::nullopt).size(), 2U);
  // A window that starts at the end of the recording has nothing to decode and gives an empty
  // stream rather than an error.
  EXPECT_TRUE(processor.decodeOneChunk(processor.arbitrationWindow(400 * frame, 0, 239360, 400 * frame), manager, 2,
                                       std::nullopt)
                  .empty());
}

// ---- The decision and the probe line ----

DualDecodeProbe probeOf(std::int64_t nA, float confA, std::int64_t nB, float confB, std::int64_t nC, float confC,
                        std::int64_t agreeing) {
  DualDecodeProbe probe;
  probe.countA = nA;
  probe.countB = nB;
  probe.countC = nC;
  // A probe stores sums of confidence, not means, so each mean given here is multiplied by its
  // count; the decision divides it back.
  probe.confidenceSumA = confA * static_cast<float>(nA);
  probe.confidenceSumB = confB * static_cast<float>(nB);
  probe.confidenceSumC = confC * static_cast<float>(nC);
  probe.agreeing = agreeing;
  return probe;
}

TEST(DualDecodeDecision, ThresholdsChooseThePlan) {
  struct Case {
    const char* name;
    DualDecodeProbe probe;
    DualDecodePlan expected;
  };
  // The entries sit on both sides of each limit. B needs a token ratio to A from 0.6 to 0.9 and a
  // higher mean confidence by more than the margin. C needs 23/20 = 1.15 of A's tokens, agreement
  // on 15/20 = 0.75 of them, and a mean close to A's in either direction. When both qualify, C
  // wins: in that entry B has 15/20 at 0.9 and C has 24/20 at 0.51. With no tokens in A the plan
  // stays A.
  const std::vector<Case> cases{
      {"B at 9/10 and better", probeOf(10, 0.5F, 9, 0.6F, 10, 0.5F, 10), DualDecodePlan::B},
      {"B at 6/10 and better", probeOf(10, 0.5F, 6, 0.6F, 10, 0.5F, 10), DualDecodePlan::B},
      {"B at 59/100 is not considered", probeOf(100, 0.5F, 59, 0.6F, 100, 0.5F, 100), DualDecodePlan::A},
      {"B at 91/100 is not considered", probeOf(100, 0.5F, 91, 0.6F, 100, 0.5F, 100), DualDecodePlan::A},
      {"B as confident as A", probeOf(10, 0.5F, 9, 0.5F, 10, 0.5F, 10), DualDecodePlan::A},
      // B at 9/10 is considered; the margin decides.
      {"B better than A by less than the margin", probeOf(10, 0.5F, 9, 0.5005F, 10, 0.5F, 10), DualDecodePlan::A},
      {"B better than A by just over the margin", probeOf(10, 0.5F, 9, 0.5011F, 10, 0.5F, 10), DualDecodePlan::B},
      {"C at 23/20, 3/4 agreeing, same confidence", probeOf(20, 0.8F, 20, 0.8F, 23, 0.8F, 15), DualDecodePlan::C},
      {"C at 22/20 is too few", probeOf(20, 0.8F, 20, 0.8F, 22, 0.8F, 15), DualDecodePlan::A},
      {"C agreeing on 14/20", probeOf(20, 0.8F, 20, 0.8F, 23, 0.8F, 14), DualDecodePlan::A},
      {"C 0.05 less confident", probeOf(20, 0.8F, 20, 0.8F, 23, 0.75F, 15), DualDecodePlan::A},
      {"C 0.05 more confident", probeOf(20, 0.8F, 20, 0.8F, 23, 0.85F, 15), DualDecodePlan::A},
      {"C 0.02 less confident", probeOf(20, 0.8F, 20, 0.8F, 23, 0.78F, 15), DualDecodePlan::C},
      {"C 0.02 more confident", probeOf(20, 0.8F, 20, 0.8F, 23, 0.82F, 15), DualDecodePlan::C},
      {"C before B", probeOf(20, 0.5F, 15, 0.9F, 24, 0.51F, 20), DualDecodePlan::C},
      {"A found nothing", probeOf(0, 0, 5, 0.9F, 9, 0.9F, 0), DualDecodePlan::A},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChunkProcessor::decideDualDecode(c.probe).choice, c.expected) << c.name;
  }
  // The margin is strict: B's mean equal to A's + 0.001 in single precision chooses A. B at 8/10
  // is considered, and its sum of eight equal confidences divides back exactly.
  DualDecodeProbe equal;
  equal.countA = 10;
  equal.confidenceSumA = 5.0F;
  equal.countB = 8;
  // Multiplying by 8 changes just the exponent of a float, so dividing by the count gives back
  // exactly 0.5F + 0.001F. A count such as 9 could round and land on the wrong side of the margin.
  equal.confidenceSumB = (0.5F + 0.001F) * 8.0F;
  equal.countC = 10;
  equal.confidenceSumC = 5.0F;
  // Fatal because the next check means nothing unless the mean is exactly on the limit.
  ASSERT_EQ(ChunkProcessor::decideDualDecode(equal).meanConfidenceB, 0.5F + 0.001F);
  EXPECT_EQ(ChunkProcessor::decideDualDecode(equal).choice, DualDecodePlan::A);
  equal.confidenceSumB = std::nextafter(0.5F + 0.001F, 1.0F) * 8.0F;  // one step above: B
  EXPECT_EQ(ChunkProcessor::decideDualDecode(equal).choice, DualDecodePlan::B);
  equal.countB = 0;  // ratio 0: B not considered at all
  EXPECT_EQ(ChunkProcessor::decideDualDecode(equal).choice, DualDecodePlan::A);
}

TEST(DualDecodeDecision, TheProbeLineIsWrittenByteForByte) {
  const DualDecodeProbe none;
  // A probe without tokens has no means, shown as -inf, and its ratios are set to 1.0 instead of
  // dividing by zero.
  const DualDecodeDecision nothing = ChunkProcessor::decideDualDecode(none);
  EXPECT_EQ(nothing.probeLine(none),
            "[dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) C=(n=0, conf=-inf) B/A=1.0 C/A=1.0 "
            "C-agree=1.0 -> A");
  DualDecodeProbe some;
  some.countA = 10;
  some.confidenceSumA = 9.0F;
  some.countB = 8;
  some.confidenceSumB = 7.6F;
  some.countC = 12;
  some.confidenceSumC = 9.6F;
  some.agreeing = 7;
  // The means are 9 / 10 = 0.9, 7.6 / 8 = 0.95 and 9.6 / 12 = 0.8. C has enough tokens at 1.2 but
  // agrees on just 7 of A's 10; B at 0.8 is inside its range and more confident, so B is chosen.
  const DualDecodeDecision decision = ChunkProcessor::decideDualDecode(some);
  EXPECT_EQ(decision.probeLine(some),
            "[dual-decode probe] A=(n=10, conf=0.9) B=(n=8, conf=0.95) C=(n=12, conf=0.8) B/A=0.8 C/A=1.2 "
            "C-agree=0.7 -> B");
}

TEST(DualDecodeDecision, AgreementCountsATokensThatCHoldsNearby) {
  // The outer list holds one stream per window, and the same position in a and c stands for the
  // same probed window.
  const std::vector<TokenStream> a{{{5, 100, 0.9F, 1}, {6, 120, 0.9F, 1}, {7, 140, 0.9F, 1}}, {{5, 300, 0.9F, 1}}};
  const std::vector<TokenStream> c{{{5, 112, 0.9F, 1}, {6, 133, 0.9F, 1}, {8, 140, 0.9F, 1}}, {{5, 100, 0.9F, 1}}};
  // 5@100 matches 5@112 (12 frames); 6@120 is 13 from 6@133; 7 has no id match; window 1's 5
  // only matches inside its own window.
  EXPECT_EQ(ChunkProcessor::probeAgreement(a, c, 12), 1);
  // The distance limit is inclusive: at 13 frames the pair 6@120 and 6@133 counts too.
  EXPECT_EQ(ChunkProcessor::probeAgreement(a, c, 13), 2);
  // One C token may match several A tokens.
  EXPECT_EQ(ChunkProcessor::probeAgreement({{{5, 10, 0.9F, 1}, {5, 12, 0.9F, 1}}}, {{{5, 11, 0.9F, 1}}}, 2), 2);
}

// ---- The dual-decode path ----

// One dual-decode transcription of planted words, with what it reported and logged.
struct DualDecodeRun {
  // Members are initialised in this order: the processor reads the source from the recording, and
  // the log exists before the manager and the run, so it can catch their messages.
  PlantedRecording recording;
  ChunkProcessor processor;
  testsupport::RecordingLog log;
  AsrManager manager{configWith(true), loadedSet(AsrModelVersion::v3)};
  std::vector<AsrManager::WindowProgress> reports;
  std::vector<double> fractions;
  ASRResult result;

  explicit DualDecodeRun(std::int64_t samples) : recording(planted(samples)), processor(recording.source) {
    // The handler is set before the run so that it sees the first report. Both callbacks hold
    // this, so the object has to stay where it was built.
    manager.setWindowHandler([this](const AsrManager::WindowProgress& report) { reports.push_back(report); });
    result = processor.process(manager, std::chrono::steady_clock::now(), [this](double f) { fractions.push_back(f); });
  }
  std::string plantedText() { return manager.convertTokensToText(idsOf(recording.tokens)); }
};

TEST(DualDecodePath, OneWindowLogsTheEmptyProbeAndReturnsItsTokens) {
  DualDecodeRun run(200000);
  std::vector<std::string> lines;
  for (const auto& message : run.log.messages("ChunkProcessor")) {
    // Collecting the matching lines into a list also proves, by the comparison below, that exactly
    // one probe line was written.
    if (message.starts_with(probeMarker)) lines.push_back(message);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"[dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) "
                                             "C=(n=0, conf=-inf) B/A=1.0 C/A=1.0 C-agree=1.0 -> A"}));
  EXPECT_EQ(run.result.text, run.plantedText());
  // A single window leaves nothing to probe, so progress goes straight to 1.0.
  EXPECT_EQ(run.fractions, (std::vector<double>{1.0}));
  ASSERT_EQ(run.reports.size(), 1U);
  EXPECT_EQ(run.reports[0].windowCount, 1);
  EXPECT_EQ(run.reports[0].text, run.result.text);
  EXPECT_DOUBLE_EQ(run.reports[0].startSeconds, 0.0);
  // Report times come in whole frames: 200000 / 1280 rounds down to 156, which gives 12.48 s,
  // although the recording lasts 12.5 s.
  EXPECT_DOUBLE_EQ(run.reports[0].endSeconds, static_cast<double>(200000 / frame) * 0.08);
}

TEST(DualDecodePath, FiveWindowsProbeThreeAndReportProgressByPlanA) {
  DualDecodeRun run(960000);
  EXPECT_EQ(run.result.text, run.plantedText());
  EXPECT_DOUBLE_EQ(run.result.duration, 60.0);

  // The plans as the path draws them, and the probe of windows 1 to 3 decoded here one by one.
  const std::int64_t chunk = ChunkProcessor::arbitrationChunkSamples;
  const std::int64_t stride = run.processor.strideSamples(chunk);
  const std::int64_t speechEnd = run.processor.speechEndSamples();
  const auto planA = run.processor.silenceAlignedChunkStarts(chunk, stride, false, false);
  const auto planB = run.processor.silenceAlignedChunkStarts(chunk, stride, true, false);
  const auto planC = run.processor.regularChunkStarts(stride);
  ASSERT_EQ(planA.size(), 5U);
  // Decodes one window on its own from its start and warm-up, with the same window rule and speech
  // end for all three plans.
  const auto decode = [&](std::int64_t start, std::int64_t warmup) {
    return run.processor.decodeOneChunk(run.processor.arbitrationWindow(start, warmup, chunk, speechEnd), run.manager, 2,
                                    std::nullopt);
  };
  DualDecodeProbe probe;
  std::vector<TokenStream> a, c;
  // Window 0 is left out: the probe covers windows 1 to 3.
  for (std::size_t j = 1; j <= 3; ++j) {
    a.push_back(decode(planA[j].start, 0));
    // The warm-up is at most 7 frames (8960 samples), and never longer than the audio before the
    // start, so decoding cannot begin before sample 0.
    const std::int64_t warmupB = planB[j].useWarmupPrefix ? std::min<std::int64_t>(planB[j].start, 8960) : 0;
    const TokenStream b = decode(planB[j].start, warmupB);
    c.push_back(decode(planC[j].start, 0));
    probe.countA += static_cast<std::int64_t>(a.back().size());
    probe.countB += static_cast<std::int64_t>(b.size());
    probe.countC += static_cast<std::int64_t>(c.back().size());
    // Confidences are added token by token in stream order. Single-precision sums depend on the
    // order, and the probe line built from them is compared digit for digit.
    for (const auto& t : a.back()) probe.confidenceSumA += t.confidence;
    for (const auto& t : b) probe.confidenceSumB += t.confidence;
    for (const auto& t : c.back()) probe.confidenceSumC += t.confidence;
  }
  probe.agreeing = ChunkProcessor::probeAgreement(a, c, 12);
  // With no tokens in A the decision would be A whatever the other plans found, and the checks
  // below would prove little.
  ASSERT_GT(probe.countA, 0);
  const DualDecodeDecision decision = ChunkProcessor::decideDualDecode(probe);
  EXPECT_TRUE(run.log.mentions("ChunkProcessor", decision.probeLine(probe)));
  EXPECT_EQ(decision.choice, DualDecodePlan::A);  // every plan finds the same words

  // Progress: the first window, the probe, then each later window, all over plan A's count.
  EXPECT_EQ(run.fractions, (std::vector<double>{0.2, 0.8, 1.0}));
  ASSERT_EQ(run.reports.size(), 5U);
  for (std::size_t i = 0; i < run.reports.size(); ++i) {
    EXPECT_EQ(run.reports[i].index, static_cast<int>(i));
    EXPECT_EQ(run.reports[i].windowCount, 5);
    // Reported times are those of the decoded window of plan A. For the final window that start
    // may lie before the planned one, because it is moved back to fill the chunk.
    const auto window = run.processor.arbitrationWindow(planA[i].start, 0, chunk, speechEnd);
    EXPECT_DOUBLE_EQ(run.reports[i].startSeconds, static_cast<double>(window.decodeStart / frame) * 0.08);
    EXPECT_DOUBLE_EQ(run.reports[i].endSeconds, static_cast<double>(window.end / frame) * 0.08);
    EXPECT_FALSE(run.reports[i].text.empty());
  }
}

TEST(DualDecodePath, CancellationIsSeenBeforeTheProbeAndBeforeEachLaterWindow) {
  const PlantedRecording recording = planted(960000);
  const ChunkProcessor processor(recording.source);
  struct Case {
    double stopAt;  // the progress fraction at which the stop is requested
    std::vector<double> fractions;
    bool probeSettled;
    std::size_t reports;
  };
  // A stop at 0.2 comes before the probe: no probe line and no report, since even window 0 is not
  // reported until the plan is settled. A stop at 0.8 comes after it: windows 0 to 3 have been
  // reported, and window 4 is not decoded.
  for (const Case& c : {Case{0.2, {0.2}, false, 0}, Case{0.8, {0.2, 0.8}, true, 4}}) {
    SCOPED_TRACE(c.stopAt);
    testsupport::RecordingLog log;
    AsrManager manager(configWith(true), loadedSet(AsrModelVersion::v3));
    std::size_t reports = 0;
    manager.setWindowHandler([&](const AsrManager::WindowProgress&) { ++reports; });
    std::stop_source stop;
    std::vector<double> fractions;
    const auto cancelling = [&](double f) {
      fractions.push_back(f);
      // The stop is requested from inside the progress callback, which places it exactly between
      // two stages without timing or a second thread.
      if (f >= c.stopAt) stop.request_stop();
    };
    EXPECT_THROW(
        processor.process(manager, std::chrono::steady_clock::now(), cancelling, std::nullopt, stop.get_token()),
        platform::CancellationError);
    // The list ends with the fraction at which the stop was requested, so no further stage
    // completed before the cancellation was thrown.
    EXPECT_EQ(fractions, c.fractions);
    EXPECT_EQ(tookDualDecode(log), c.probeSettled);
    EXPECT_EQ(reports, c.reports);
  }
}

}  // namespace
