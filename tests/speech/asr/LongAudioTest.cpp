// Long audio through the window stages on forged Parakeet sets scripted by the audio itself (each
// 80-ms block's level is a frame code; the code book says which token the joint emits there):
// planning, decoding on pools of managers, merging, seam-gap re-decoding and repair, window
// reports, progress and cancellation.
#include <gtest/gtest.h>


#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <set>

#include "platform/core/DomainError.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/asr/AsrManager.hpp"
#include "speech/asr/AsrModels.hpp"
#include "speech/asr/ChunkProcessor.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/PlantedWords.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand;
using namespace vocastrand::asr;
namespace fs = std::filesystem;

constexpr float levelStep = 0.002F;
constexpr std::int64_t frame = 1280;
constexpr int noiseCode = 40;  // loud, outside the code book: heard as nothing

// The forged set of `version` whose codes 1 ... 12 emit "▁w1" ... "▁w12".
fs::path setFolder(AsrModelVersion version) { return testsupport::plantedWordSetFolder(version, levelStep); }

// Loaded with one intra-op thread (the first load fixes the count for the process): the model
// runtime then starts no threads of its own, and the process's threads are the shared pool's and
// the test's, which the cancellation test counts.
AsrModels loadedSet(AsrModelVersion version) {
  AsrModelLoadOptions options;
  options.configuration = AsrModels::defaultConfiguration();
  options.configuration->intraOpThreads = 1;
  return AsrModels::loadLocal(setFolder(version), version, ParakeetEncoderPrecision::int8, options);
}

// A recording of `sampleCount` samples with the given block codes (other blocks silent).
std::shared_ptr<ArrayAudioSampleSource> recording(std::int64_t sampleCount, const std::map<std::int64_t, int>& codes) {
  std::vector<int> blocks(static_cast<std::size_t>(sampleCount / frame + 1), 0);
  for (const auto& [block, code] : codes) blocks.at(static_cast<std::size_t>(block)) = code;
  return std::make_shared<ArrayAudioSampleSource>(
      testsupport::tdtScriptedAudio(blocks, static_cast<std::size_t>(sampleCount), levelStep));
}

// Words on every third block from block 2, their codes cycling, and the stream they should give.
struct Planted {
  std::map<std::int64_t, int> codes;
  std::vector<std::pair<std::int64_t, std::int64_t>> tokens;  // (id, frame)
};
Planted plantedWords(std::int64_t sampleCount) {
  const testsupport::PlantedWords words = testsupport::plantedWords(sampleCount);
  Planted planted;
  for (std::size_t block = 0; block < words.blockCodes.size(); ++block) {
    if (words.blockCodes[block] != 0) planted.codes[static_cast<std::int64_t>(block)] = words.blockCodes[block];
  }
  planted.tokens = words.tokens;
  return planted;
}

std::vector<std::pair<std::int64_t, std::int64_t>> pairs(const TokenStream& tokens) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (const auto& token : tokens) out.emplace_back(token.token, token.timestamp);
  return out;
}

// Planning, decoding on a pool of `workers` and merging, as the long-audio driver runs them.
struct WindowRun {
  WindowPlan plan;
  std::vector<TokenStream> windows;
  TokenStream merged;
};
WindowRun runWindows(const ChunkProcessor& processor, AsrManager& manager, std::int64_t workers,
                     const ChunkProcessor::ProgressHandler& progress = {}, std::stop_token stop = {}) {
  WindowRun run;
  run.plan = processor.planWindows(manager);
  const auto pool = processor.makeWorkerPool(manager, workers);
  const WorkerPool alone(manager);
  run.windows = processor.decodeWindows(run.plan, pool ? *pool : alone, manager,
                                        manager.decoderLayerCount(), std::nullopt, progress, stop);
  run.merged = processor.joinWindowStreams(run.windows, run.plan.frames, manager.vocabulary(), manager.version(),
                                           manager.config().seamTimingRealignment);
  return run;
}

TEST(LongAudio, SixtyPlantedSecondsGiveExactlyTheirTokensOnPoolsOfOneAndFour) {
  constexpr std::int64_t samples = 960000;
  const Planted planted = plantedWords(samples);
  const ChunkProcessor processor(recording(samples, planted.codes));
  for (const std::int64_t workers : {1, 4}) {
    SCOPED_TRACE("pool of " + std::to_string(workers));
    AsrManager manager(ASRConfig::defaultConfig(), loadedSet(AsrModelVersion::v3));
    std::vector<AsrManager::WindowProgress> reports;
    manager.setWindowHandler([&](const AsrManager::WindowProgress& report) { reports.push_back(report); });
    std::vector<double> fractions;
    const WindowRun run = runWindows(processor, manager, workers, [&](double f) { fractions.push_back(f); });
    ASSERT_GE(run.plan.windows.size(), 5U);
    EXPECT_TRUE(run.plan.windows.back().isLastChunk);
    EXPECT_EQ(pairs(run.merged), planted.tokens);

    // One report per window, by index whatever the finishing order, with the window's text.
    ASSERT_EQ(reports.size(), run.plan.windows.size());
    std::set<int> indices;
    for (const auto& report : reports) {
      indices.insert(report.index);
      const auto k = static_cast<std::size_t>(report.index);
      EXPECT_EQ(report.windowCount, static_cast<int>(run.plan.windows.size()));
      EXPECT_DOUBLE_EQ(report.startSeconds, static_cast<double>(run.plan.frames[k].decodeStart) * 0.08);
      EXPECT_DOUBLE_EQ(report.endSeconds, static_cast<double>(run.plan.frames[k].end) * 0.08);
      std::vector<int> ids;
      for (const auto& token : run.windows[k]) ids.push_back(static_cast<int>(token.token));
      EXPECT_EQ(report.text, manager.convertTokensToText(ids));
      EXPECT_FALSE(report.text.empty());
    }
    EXPECT_EQ(indices.size(), run.plan.windows.size());
    // Each window holds the planted tokens of its own span.
    for (std::size_t k = 0; k < run.windows.size(); ++k) {
      for (const auto& token : run.windows[k]) {
        EXPECT_GE(token.timestamp, run.plan.windows[k].start / frame) << k;
        EXPECT_LT(token.timestamp, run.plan.frames[k].end) << k;
      }
    }
    // Progress as windows are handed out, never for the last one.
    ASSERT_EQ(fractions.size(), run.plan.windows.size() - 1);
    for (std::size_t k = 0; k < fractions.size(); ++k) {
      EXPECT_DOUBLE_EQ(fractions[k], static_cast<double>(run.plan.windows[k].chunkEnd) / samples);
    }
  }
}

TEST(LongAudio, MelContextWindowsOfAV2SetReportTheirOwnFrames) {
  constexpr std::int64_t samples = 500000;
  const Planted planted = plantedWords(samples);
  const ChunkProcessor processor(recording(samples, planted.codes));
  AsrManager manager(ASRConfig::defaultConfig(), loadedSet(AsrModelVersion::v2));
  std::map<int, std::pair<double, double>> seconds;
  manager.setWindowHandler([&](const AsrManager::WindowProgress& report) {
    seconds[report.index] = {report.startSeconds, report.endSeconds};
  });
  const WindowRun run = runWindows(processor, manager, 2);
  ASSERT_EQ(run.plan.windows.size(), 3U);
  EXPECT_EQ(run.plan.frames[1], (WindowFrames{161, 347}));
  EXPECT_NEAR(seconds.at(1).first, 12.88, 1e-9);
  EXPECT_NEAR(seconds.at(1).second, 27.76, 1e-9);
  EXPECT_EQ(pairs(run.merged), planted.tokens);

}

TEST(LongAudio, WorkerPoolsShareTheCallersModels) {
  const ChunkProcessor processor(recording(300000, {}));
  testsupport::RecordingLog log;
  AsrManager manager(ASRConfig::defaultConfig(), loadedSet(AsrModelVersion::v3));
  const auto single = processor.makeWorkerPool(manager, 1);
  ASSERT_TRUE(single);
  EXPECT_EQ(single->size(), 1U);
  EXPECT_EQ(&(*single)[0], &manager);
  EXPECT_TRUE(log.messages("ChunkProcessor").empty());
  const auto four = processor.makeWorkerPool(manager, 4);
  ASSERT_TRUE(four);
  ASSERT_EQ(four->size(), 4U);
  EXPECT_EQ(&(*four)[0], &manager);
  EXPECT_EQ((*four)[3].asrModels()->decoder, manager.asrModels()->decoder);  // shared, not loaded again
  EXPECT_EQ(log.messages("ChunkProcessor"), (std::vector<std::string>{"ChunkProcessor using worker pool of size 4"}));
  EXPECT_FALSE(processor.makeWorkerPool(manager, 0));
  AsrManager empty;
  EXPECT_FALSE(processor.makeWorkerPool(empty, 4));
  EXPECT_TRUE(processor.makeWorkerPool(empty, 1));
}

TEST(LongAudio, CancellingMidRunEndsWithTheCancellationError) {
  constexpr std::int64_t samples = 960000;
  const Planted planted = plantedWords(samples);
  const ChunkProcessor processor(recording(samples, planted.codes));
  AsrManager manager(ASRConfig::defaultConfig(), loadedSet(AsrModelVersion::v3));
  std::stop_source stop;
  std::atomic<int> reports{0};
  manager.setWindowHandler([&](const AsrManager::WindowProgress&) {
    ++reports;
    stop.request_stop();
  });
  bool cancelled = false;
  try {
    (void)runWindows(processor, manager, 4, {}, stop.get_token());
  } catch (const platform::CancellationError&) {
    cancelled = true;
  }
  EXPECT_TRUE(cancelled);
  // The stop asked for by the first report is noticed before the next window is collected: the
  // windows still running, or finished but not yet collected, are never reported.
  EXPECT_EQ(reports.load(), 1);
  const int reported = reports.load();
  // The caller's manager is free and whole afterwards: the next run gives every token.
  manager.setWindowHandler({});
  EXPECT_EQ(pairs(runWindows(processor, manager, 4).merged), planted.tokens);
  EXPECT_EQ(reports.load(), reported);
}

// ---- Seam-gap re-decoding and repair ----

TokenStream stream(const std::vector<std::pair<std::int64_t, std::int64_t>>& tokens) {
  TokenStream built;
  for (const auto& [id, at] : tokens) built.push_back({id, at, 0.9F, 1});
  return built;
}

std::int64_t word(int code) { return testsupport::plantedWord(code); }

class SeamGaps : public ::testing::Test {
 protected:
  AsrManager manager{ASRConfig::defaultConfig(), loadedSet(AsrModelVersion::v3)};
  const TokenVocabulary& vocabulary = manager.vocabulary();
  const std::optional<std::set<std::int64_t>> safe = ChunkProcessor::spliceSafeTokenIds(manager.vocabulary());

  SeamGapProbe probe(const ArrayAudioSampleSource& source, std::int64_t gapStart, std::int64_t gapEnd,
                     TokenTuple lead, TokenTuple tail) const {
    SeamGapProbe built;
    built.gapStartFrame = gapStart;
    built.gapEndFrame = gapEnd;
    built.leadNeighbor = lead;
    built.tailNeighbor = tail;
    built.placements.push_back({0, source.samples(), true});
    return built;
  }
  TokenStream recover(const SeamGapProbe& probe, bool withSafe = true) {
    return ChunkProcessor::recoverSeamGap(probe, manager, 2, 240000, withSafe ? safe : std::nullopt, vocabulary,
                                          std::nullopt);
  }
};

TEST_F(SeamGaps, AProbeKeepsTheTokensStrictlyInsideItsHole) {
  const auto source = recording(200000, {{100, 1}, {101, 2}, {128, 3}, {129, 4}});
  const TokenTuple lead{word(9), 60, 0.9F, 1}, tail{word(10), 150, 0.9F, 1};
  EXPECT_EQ(pairs(recover(probe(*source, 100, 130, lead, tail))),
            (std::vector<std::pair<std::int64_t, std::int64_t>>{{word(2), 101}, {word(3), 128}}));
  // All tokens outside the hole: the placement yields nothing, and the next one is tried.
  SeamGapProbe twice = probe(*source, 10, 40, lead, tail);
  const auto later = recording(200000, {{20, 5}});
  twice.placements.push_back({0, later->samples(), true});
  EXPECT_EQ(pairs(recover(twice)), (std::vector<std::pair<std::int64_t, std::int64_t>>{{word(5), 20}}));
}

TEST_F(SeamGaps, WordsBesideTheHoleAreNotTakenAgain) {
  const auto source = recording(200000, {{104, 1}, {110, 2}, {140, 3}, {145, 4}});
  // The first word repeats the lead neighbour 4 frames on, the last one the tail neighbour.
  const auto found = recover(probe(*source, 100, 150, {word(1), 100, 0.9F, 1}, {word(4), 149, 0.9F, 1}));
  EXPECT_EQ(pairs(found), (std::vector<std::pair<std::int64_t, std::int64_t>>{{word(2), 110}, {word(3), 140}}));
  // Seven frames away it is new speech.
  const auto far = recover(probe(*source, 100, 150, {word(1), 97, 0.9F, 1}, {word(4), 160, 0.9F, 1}));
  EXPECT_EQ(far.size(), 4U);
}

TEST_F(SeamGaps, RecoveredTokensStartAWordAndNotWithPunctuation) {
  // A vocabulary where w2 continues a word and w3 is a comma.
  TokenVocabulary custom = vocabulary;
  custom[static_cast<int>(word(2))] = "lo";
  custom[static_cast<int>(word(3))] = ",";
  const auto customSafe = ChunkProcessor::spliceSafeTokenIds(custom);
  const auto source = recording(200000, {{110, 2}, {112, 3}, {114, 5}, {116, 2}});
  const auto lead = TokenTuple{word(9), 60, 0.9F, 1}, tail = TokenTuple{word(10), 180, 0.9F, 1};
  SeamGapProbe hole = probe(*source, 100, 150, lead, tail);
  const auto trimmed = ChunkProcessor::recoverSeamGap(hole, manager, 2, 240000, customSafe, custom, std::nullopt);
  EXPECT_EQ(pairs(trimmed), (std::vector<std::pair<std::int64_t, std::int64_t>>{{word(5), 114}, {word(2), 116}}));
  const auto kept = ChunkProcessor::recoverSeamGap(hole, manager, 2, 240000, std::nullopt, custom, std::nullopt);
  EXPECT_EQ(kept.size(), 4U);
  // A different id whose piece is the neighbour's in another case also repeats it.
  custom[static_cast<int>(word(6))] = "\u2581W9";
  const auto cased = recording(200000, {{103, 6}, {120, 7}});
  EXPECT_EQ(pairs(ChunkProcessor::recoverSeamGap(probe(*cased, 100, 150, {word(9), 100, 0.9F, 1}, tail), manager, 2,
                                                 240000, customSafe, custom, std::nullopt)),
            (std::vector<std::pair<std::int64_t, std::int64_t>>{{word(7), 120}}));
}

// A recording where every hole is filled with loud noise (speech-like) around planted words.
std::map<std::int64_t, int> noisy(std::int64_t blocks, const std::map<std::int64_t, int>& words) {
  std::map<std::int64_t, int> codes;
  for (std::int64_t b = 0; b < blocks; ++b) codes[b] = noiseCode;
  for (const auto& [block, code] : words) codes[block] = code;
  return codes;
}

TEST_F(SeamGaps, RepairSplicesWhatTheHolesHoldAndLogsEachHole) {
  testsupport::RecordingLog log;
  const auto source = recording(300000, noisy(230, {{60, 2}, {70, 3}, {190, 5}}));
  const ChunkProcessor processor(source);
  const float threshold = processor.adaptiveSpeechRmsThreshold();
  // Two holes (51-100 and 151-200) and a short gap.
  const TokenStream merged = stream({{word(1), 50}, {word(4), 100}, {word(6), 110}, {word(1), 150}, {word(7), 200}});
  const auto pool = processor.makeWorkerPool(manager, 2);
  const TokenStream repaired = processor.repairSeamGaps(merged, *pool, 2, 240000, {}, 1.5, threshold, safe, vocabulary);
  EXPECT_EQ(pairs(repaired), (std::vector<std::pair<std::int64_t, std::int64_t>>{{word(1), 50},
                                                                                  {word(2), 60},
                                                                                  {word(3), 70},
                                                                                  {word(4), 100},
                                                                                  {word(6), 110},
                                                                                  {word(1), 150},
                                                                                  {word(5), 190},
                                                                                  {word(7), 200}}));
  std::vector<std::string> repairLines;
  for (const auto& message : log.messages("ChunkProcessor")) {
    if (message.starts_with("Seam-gap")) repairLines.push_back(message);
  }
  EXPECT_EQ(repairLines,
            (std::vector<std::string>{"Seam-gap repair: recovered 2 tokens in 4.08s\u2013" "8.00s gap",
                                      "Seam-gap repair: recovered 1 tokens in 12.08s\u2013" "16.00s gap"}));
  // Without speech in the holes nothing is decoded.
  const ChunkProcessor quiet(recording(300000, {{60, 2}, {70, 3}}));
  EXPECT_EQ(quiet.repairSeamGaps(merged, *pool, 2, 240000, {}, 1.5, 0.0005F, safe, vocabulary), merged);
  // Holes below the minimum gap are left alone.
  EXPECT_EQ(processor.repairSeamGaps(merged, *pool, 2, 240000, {}, 5.0, threshold, safe, vocabulary), merged);
  EXPECT_THROW(processor.repairSeamGaps(merged, *pool, 2, 240000, {}, std::nan(""), threshold, safe, vocabulary),
               ASRError);
}

TEST_F(SeamGaps, AHoleOfExactlyTheMinimumGapIsProbedAndOneFrameLessIsNot) {
  testsupport::RecordingLog log;
  const ChunkProcessor processor(recording(300000, noisy(230, {{60, 2}})));
  const float threshold = processor.adaptiveSpeechRmsThreshold();
  const auto pool = processor.makeWorkerPool(manager, 1);
  // 1.5 s is 18 frames (18.75 truncated). w1 at 50 ends at 51: w4 at 69 leaves a hole of 18.
  const TokenStream exact = stream({{word(1), 50}, {word(4), 69}});
  EXPECT_EQ(pairs(processor.repairSeamGaps(exact, *pool, 2, 240000, {}, 1.5, threshold, safe, vocabulary)),
            (std::vector<std::pair<std::int64_t, std::int64_t>>{{word(1), 50}, {word(2), 60}, {word(4), 69}}));
  std::vector<std::string> repairLines;
  for (const auto& message : log.messages("ChunkProcessor")) {
    if (message.starts_with("Seam-gap")) repairLines.push_back(message);
  }
  EXPECT_EQ(repairLines, (std::vector<std::string>{"Seam-gap repair: recovered 1 tokens in 4.08s\u2013" "5.52s gap"}));
  // A hole of 17 frames is no hole.
  const TokenStream shorter = stream({{word(1), 50}, {word(4), 68}});
  EXPECT_EQ(processor.repairSeamGaps(shorter, *pool, 2, 240000, {}, 1.5, threshold, safe, vocabulary), shorter);
}

TEST_F(SeamGaps, AHoleIsProbedOnlyWithHalfASecondOfSpeechLikeAudio) {
  // A hole of 40 frames after w1 (51-90) holding w2 at 60 and loud noise on the frames from 70:
  // six of them (0.48 s) are too little speech to decode the hole again, seven (0.56 s) enough.
  const TokenStream merged = stream({{word(1), 50}, {word(4), 91}});
  for (const std::int64_t noiseFrames : {6, 7}) {
    SCOPED_TRACE(std::to_string(noiseFrames) + " frames of noise");
    std::map<std::int64_t, int> codes{{60, 2}};
    for (std::int64_t block = 70; block < 70 + noiseFrames; ++block) codes[block] = noiseCode;
    const ChunkProcessor processor(recording(300000, codes));
    const auto pool = processor.makeWorkerPool(manager, 1);
    const TokenStream repaired =
        processor.repairSeamGaps(merged, *pool, 2, 240000, {}, 1.5, processor.adaptiveSpeechRmsThreshold(), safe, vocabulary);
    EXPECT_EQ(repaired.size(), noiseFrames == 7 ? 3U : 2U);
  }
}

TEST_F(SeamGaps, RepairRunsThreePassesAtMost) {
  // A 5-s probe window (the first ladder entry) reaches 62 frames into the hole per pass.
  std::map<std::int64_t, int> words;
  for (std::int64_t block = 5; block < 200; block += 10) words[block] = 1 + static_cast<int>(block / 10) % 8;
  const ChunkProcessor processor(recording(400000, noisy(300, words)));
  const TokenStream merged = stream({{word(9), 0}, {word(10), 200}});
  const auto pool = processor.makeWorkerPool(manager, 4);
  const TokenStream repaired = processor.repairSeamGaps(merged, *pool, 2, 240000, {5.0}, 1.5,
                                                        processor.adaptiveSpeechRmsThreshold(), safe, vocabulary);
  std::vector<std::int64_t> frames;
  for (const auto& token : repaired) frames.push_back(token.timestamp);
  // Pass 1 from frame 1, pass 2 from 56, pass 3 from 116: the words at 185 and 195 stay missing.
  std::vector<std::int64_t> expected{0};
  for (std::int64_t block = 5; block <= 175; block += 10) expected.push_back(block);
  expected.push_back(200);
  EXPECT_EQ(frames, expected);
}

TEST_F(SeamGaps, RepairProbesThirtyTwoHolesAtMost) {
  std::map<std::int64_t, int> words;
  std::vector<std::pair<std::int64_t, std::int64_t>> present;
  for (std::int64_t k = 0; k <= 40; ++k) present.emplace_back(word(9), 30 * k);
  for (std::int64_t k = 0; k < 40; ++k) words[30 * k + 15] = 1 + static_cast<int>(k % 8);
  const ChunkProcessor processor(recording(1240 * frame, noisy(1235, words)));
  const auto pool = processor.makeWorkerPool(manager, 4);
  const TokenStream repaired = processor.repairSeamGaps(stream(present), *pool, 2, 240000, {}, 1.5,
                                                        processor.adaptiveSpeechRmsThreshold(), safe, vocabulary);
  std::set<std::int64_t> frames;
  for (const auto& token : repaired) frames.insert(token.timestamp);
  for (std::int64_t k = 0; k < 40; ++k) EXPECT_EQ(frames.count(30 * k + 15), k < 32 ? 1U : 0U) << k;
  EXPECT_EQ(repaired.size(), 41U + 32U);
}

}  // namespace
