// The offline Sortformer diarizer over a forged tone-driven model: windows, overlap, stitching of
// swapped speakers, and the speaker stitcher against a brute-force itertools reference.
#include "speech/diarization/OfflineSortformerDiarizer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>

#include "speech/diarization/SortformerError.hpp"
#include "speech/diarization/SortformerSpeakerStitcher.hpp"
#include "tests/speech/diarization/SortformerTestSupport.hpp"
#include "speech/catalog/DiarizationModelNames.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::diarization;
using platform::ml::MLComputeUnits;
using sortformertest::speakersAudio;
using testsupport::thrownBy;
namespace fs = std::filesystem;

// Drives the diarizer end to end on synthetic tone audio, with a forged model that is loaded from
// disk before any audio is processed. Each run is judged by the returned timeline and, in the
// window tests, by the last line logged, which tells how many windows ran and how many output
// frames they gave. Eight mel frames make one output frame of 0.08 s, and the expected frame
// numbers follow from that. Two tests call the stitcher directly on small probability matrices,
// and the last one loads the model through a fake hub instead of a local path.
fs::path offlineModel(const std::string& key, const testsupport::OfflineSortformerForgeOptions& options = {}) {
  static testsupport::TempDir dir("offline-sortformer");
  static std::map<std::string, fs::path> written;
  // The lookup goes by key alone, so a second call with the same key and other options gets the
  // model written first. Each set of options therefore needs a key of its own.
  auto found = written.find(key);
  if (found == written.end()) {
    found = written.emplace(key, testsupport::writeOfflineSortformerModel(dir / (key + ".mlmodelc"), options)).first;
  }
  return found->second;
}

// Samples whose centre-padded mel has `frames` frames.
std::size_t samplesOfMelFrames(std::int64_t frames) { return static_cast<std::size_t>((frames - 1) * 160 - 112); }

// Tests that run several diarizers share one log, so the last message is the one of the latest
// run. With nothing logged the result is an empty string, which fails the comparison instead of
// reading from an empty list.
std::string lastWindowLine(const testsupport::RecordingLog& log) {
  const auto messages = log.messages("OfflineSortformerDiarizer");
  return messages.empty() ? "" : messages.back();
}

TEST(OfflineSortformerDiarizerTest, ThirtySecondsRunOneWindow) {
  testsupport::RecordingLog log;
  OfflineSortformerDiarizer diarizer;
  // The missing model is reported even for empty audio, so the initialization check comes before
  // the empty-input case. The same call after initialize gives a timeline of zero frames.
  const auto missing = thrownBy<SortformerError>([&] { diarizer.processComplete(std::vector<float>{}); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind(), SortformerErrorKind::notInitialized);
  diarizer.initialize(offlineModel("plain"), MLComputeUnits::cpuOnly);
  EXPECT_EQ(diarizer.processComplete(std::vector<float>{})->numFrames(), 0);

  const auto audio = speakersAudio(30.0, {{0, 1.0, 9.0}, {2, 12.0, 20.0}, {1, 22.0, 29.0}});
  const auto timeline = diarizer.processComplete(audio);
  // 30 s are 3001 mel frames, and 3001 / 8 rounded up gives 376 output frames.
  EXPECT_EQ(lastWindowLine(log), "Offline diarization: 1 window(s), 376 frames");
  EXPECT_EQ(timeline->numFinalizedFrames(), 376);
  EXPECT_EQ(timeline->numTentativeFrames(), 0);
  const auto speakers = timeline->speakers();
  ASSERT_EQ(speakers.size(), 3u);
  const auto s2 = speakers.at(2)->finalizedSegments();
  ASSERT_EQ(s2.size(), 1u);
  // Speaker 2 talks from 12 s to 20 s: 12 / 0.08 = 150 and 20 / 0.08 = 250. One frame of slack
  // covers rounding at the edges.
  EXPECT_NEAR(static_cast<double>(s2[0].startFrame), 150.0, 1.0);
  EXPECT_NEAR(static_cast<double>(s2[0].endFrame), 250.0, 1.0);
}

TEST(OfflineSortformerDiarizerTest, SwappedSecondWindowIsStitchedBack) {
  testsupport::RecordingLog log;
  const auto audio = speakersAudio(31.0, {{0, 20.0, 31.0}, {1, 5.0, 15.0}});
  // (3072 - 1) * 160 - 112 = 491248 samples, which the 496000 samples of 31 s cover. 3072 mel
  // frames are exactly 384 output frames. The span only points into audio, so audio has to stay
  // alive while it is used.
  const std::span<const float> exact(audio.data(), samplesOfMelFrames(3072));
  struct Case {
    const char* key;
    bool swapped;
  };
  for (const Case c : {Case{"plain", false}, Case{"swapped", true}}) {
    SCOPED_TRACE(c.key);
    OfflineSortformerDiarizer diarizer;
    testsupport::OfflineSortformerForgeOptions options;
    // The first window has 3072 mel frames, which is not below the limit, so it keeps its speaker
    // order. The second starts at output frame 284 and has (384 - 284) * 8 = 800, so only its
    // speakers come out swapped.
    if (c.swapped) options.swapBelowLength = 3072;  // the second window holds 800 frames
    diarizer.initialize(offlineModel(c.key, options), MLComputeUnits::cpuOnly);
    const auto timeline = diarizer.processComplete(exact);
    // Both cases must give the same line and the same probabilities, so the swap inside the model
    // must leave no trace in the timeline.
    EXPECT_EQ(lastWindowLine(log), "Offline diarization: 2 window(s), 384 frames");
    // Frames 284 ... 383 are shared; speaker 0 talks there in both windows.
    for (std::int64_t frame : {290, 330, 380}) {
      // Frame 290 is at 23.2 s and frame 380 at 30.4 s, both inside speaker 0's turn from 20 s to
      // 31 s. Without the stitching, the swapped window would bring speaker 1's column into these
      // frames.
      EXPECT_GT(timeline->probability(0, frame), 0.99F) << frame;
      EXPECT_LT(timeline->probability(1, frame), 0.01F) << frame;
    }
    // Frame 100 is at 8 s, inside speaker 1's turn and before the second window starts, so it
    // shows that the first window's order is the one kept.
    EXPECT_GT(timeline->probability(1, 100), 0.99F);
  }
}

TEST(OfflineSortformerDiarizerTest, OverlapIsClampedIntoTheWindow) {
  testsupport::RecordingLog log;
  const auto audio = speakersAudio(31.0, {{0, 0.0, 31.0}});
  const std::span<const float> exact(audio.data(), samplesOfMelFrames(3072));
  struct Case {
    std::int64_t overlap;
    const char* line;
  };
  // A negative overlap acts like 0. An overlap as long as the whole 384-frame window would leave
  // no step forward, yet the run has to end, and with two windows. With 0 the next window would
  // start at frame 384, where the audio is already over, so one window is enough.
  for (const Case c : {Case{0, "Offline diarization: 1 window(s), 384 frames"},
                       Case{-5, "Offline diarization: 1 window(s), 384 frames"},
                       Case{384, "Offline diarization: 2 window(s), 384 frames"},
                       Case{100, "Offline diarization: 2 window(s), 384 frames"}}) {
    SCOPED_TRACE(c.overlap);
    OfflineSortformerDiarizer diarizer(OfflineSortformerConfig(vocastrand::catalog::ModelNames::Sortformer::ModelPrecision::fp16, c.overlap));
    diarizer.initialize(offlineModel("plain"), MLComputeUnits::cpuOnly);
    diarizer.processComplete(exact);
    EXPECT_EQ(lastWindowLine(log), c.line);
  }
  // 40 s with overlap 0: windows back to back (0, 384, 768 output frames... only two needed).
  const auto longer = speakersAudio(40.0, {{0, 0.0, 40.0}});
  OfflineSortformerDiarizer diarizer(OfflineSortformerConfig(vocastrand::catalog::ModelNames::Sortformer::ModelPrecision::fp16, 0));
  diarizer.initialize(offlineModel("plain"), MLComputeUnits::cpuOnly);
  const auto timeline = diarizer.processComplete(longer);
  // 40 s are 4001 mel frames, or 501 output frames: 384 in the first window and 117 in the second.
  EXPECT_EQ(lastWindowLine(log), "Offline diarization: 2 window(s), 501 frames");
  // Frame 450 lies in the second window, which shares no frame with the first, so the speaker must
  // keep its place with no overlap to align on.
  EXPECT_GT(timeline->probability(0, 450), 0.99F);
}

TEST(OfflineSortformerDiarizerTest, StitcherKeepsTheIdentityOnTiesAndRefusesShortInput) {
  using SortformerSpeakerStitcher::alignment;
  const std::vector<std::int64_t> identity{0, 1, 2, 3};
  EXPECT_EQ(alignment(std::vector<float>(8, 0.5F), std::vector<float>(8, 0.5F), 2, 4), identity);
  // A silent global side gives no evidence for any order, so the identity has to win here too.
  EXPECT_EQ(alignment(std::vector<float>(8, 0.0F), std::vector<float>(8, 0.9F), 2, 4), identity);
  EXPECT_EQ(alignment(std::vector<float>(4, 1.0F), std::vector<float>(8, 1.0F), 2, 4), identity);  // too short
  EXPECT_EQ(alignment({}, {}, 0, 4), identity);
  // Window speaker 0 sounds like global speaker 1 and the reverse.
  const std::vector<float> global{0.9F, 0.1F, 0, 0, 0.1F, 0.9F, 0, 0};
  const std::vector<float> window{0.1F, 0.9F, 0, 0, 0.9F, 0.1F, 0, 0};
  // Window column 0 equals global column 1 and the reverse, while speakers 2 and 3 are silent and
  // stay in place. A plain swap is its own inverse, so this case cannot tell the direction of the
  // mapping; the random trials below can.
  EXPECT_EQ(alignment(global, window, 2, 4), (std::vector<std::int64_t>{1, 0, 2, 3}));
}

TEST(OfflineSortformerDiarizerTest, StitcherMatchesABruteForcePermutationSearch) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> probability(0.0F, 1.0F);
  for (int trial = 0; trial < 6; ++trial) {
    const std::int64_t frames = 20 + trial * 15;
    std::vector<float> global(static_cast<std::size_t>(frames * 4));
    std::vector<float> window(global.size());
    // Roughly three in ten global values become exact zeros. The second draw happens only for the
    // others, so the number of draws varies, but the fixed seed keeps the sequence repeatable.
    for (auto& v : global) v = probability(random) < 0.3F ? 0.0F : probability(random);
    for (auto& v : window) v = probability(random);
    nlohmann::json input;
    input["global"] = nlohmann::json::array();
    input["window"] = nlohmann::json::array();
    for (std::int64_t t = 0; t < frames; ++t) {
      // The matrices are stored frame by frame with four speakers each, so frame t starts at t *
      // 4. The reference gets them as nested rows.
      input["global"].push_back(std::vector<float>(global.begin() + t * 4, global.begin() + t * 4 + 4));
      input["window"].push_back(std::vector<float>(window.begin() + t * 4, window.begin() + t * 4 + 4));
    }
    const auto expected = sortformertest::reference("stitch", input.dump());
    // The size is asserted first because the loop below indexes four entries.
    ASSERT_EQ(expected.size(), 4u);
    const auto actual = SortformerSpeakerStitcher::alignment(global, window, frames, 4);
    // The reference hands its values back as doubles, so the speaker indexes are cast before the
    // exact comparison.
    for (std::size_t w = 0; w < 4; ++w) EXPECT_EQ(actual[w], static_cast<std::int64_t>(expected[w])) << trial;
  }
}

}  // namespace

namespace {

TEST(OfflineSortformerDiarizerTest, HubLoadFetchesTheOfflineBundle) {
  testsupport::FakeHub hub;
  testsupport::TempDir home;
  // Both variables are set before the diarizer loads anything: one points downloads at the fake
  // hub, the other keeps the downloaded files inside the temporary home.
  testsupport::ScopedEnv registry("REGISTRY_URL", hub.baseURL().c_str());
  testsupport::ScopedEnv data("XDG_DATA_HOME", (home / "data").c_str());
  const std::string bundle = vocastrand::catalog::ModelNames::Sortformer::offlineBundle(
      vocastrand::catalog::ModelNames::Sortformer::ModelPrecision::fp16);
  EXPECT_EQ(bundle, "v3/fp16/SortformerOffline_v2.1.mlmodelc");
  testsupport::publishSortformerModel(hub, offlineModel("plain"), bundle);
  OfflineSortformerDiarizer diarizer;
  diarizer.initializeFromHuggingFace(MLComputeUnits::cpuOnly);
  EXPECT_TRUE(diarizer.isAvailable());
  // The bundle path is kept below the model folder, so the subfolders of the hub path have to show
  // up on disk as well.
  EXPECT_TRUE(fs::exists(home / "data" / "Vocastrand" / "Models" / "sortformer" / bundle / "coremldata.bin"));
  const auto timeline = diarizer.processComplete(speakersAudio(5.0, {{3, 1.0, 4.0}}));
  // Frame 30 is at 2.4 s, inside speaker 3's turn from 1 s to 4 s, so the downloaded model really
  // ran.
  EXPECT_GT(timeline->probability(3, 30), 0.99F);
}

}  // namespace
