// The frame-based diarization error rate: hand cases at the grid's edges, then random turn sets
// against an independent NumPy frame grid with SciPy's linear assignment.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <stdexcept>
#include <unordered_set>

#include "speech/diarization/DiarizationDER.hpp"
#include "tests/speech/diarization/PythonReference.hpp"

namespace {

using namespace vocastrand::diarization;
using Map = std::map<std::string, std::string>;

TEST(DiarizationErrorRateTest, FramesWhoseCentreLiesInATurnAreActive) {
  // 9 frames of 0.25 s; the turn [1, 2) holds the centres of frames 4 to 7 (1.125 ... 1.875).
  const std::vector<DERSpeakerSegment> ref{{"A", 1.0, 2.0}};
  const auto result = DiarizationDER::compute(ref, {}, 0.25, 0);
  EXPECT_DOUBLE_EQ(result.totalRefSpeech, 1.0);  // 4 frames
  EXPECT_DOUBLE_EQ(result.miss, 1.0);
  EXPECT_DOUBLE_EQ(result.der, 1.0);
  EXPECT_TRUE(result.mapping.empty());
  // Centres on the edges: [0.875, 2.125) holds the centre 0.875 of frame 3, not 2.125 of frame 8.
  const auto wider = DiarizationDER::compute({{"A", 0.875, 2.125}}, {}, 0.25, 0);
  EXPECT_DOUBLE_EQ(wider.totalRefSpeech, 1.25);
}

TEST(DiarizationErrorRateTest, CollarDropsEveryFrameItsZoneTouches) {
  // Reference boundary at 2.0 s with a 0.5 s collar: the zone [1.75, 2.25] drops frames 7 and 8;
  // the boundary at 1.0 drops frames 3 and 4. Left scored: frames 5 and 6 of the turn.
  const std::vector<DERSpeakerSegment> ref{{"A", 1.0, 2.0}};
  const auto collared = DiarizationDER::compute(ref, {}, 0.25, 0.5);
  EXPECT_DOUBLE_EQ(collared.totalRefSpeech, 0.5);
  EXPECT_DOUBLE_EQ(collared.miss, 0.5);
  // A hypothesis active only in frames 7 and 8 (inside the collar) raises no false alarm.
  const auto inCollar = DiarizationDER::compute(ref, {{"x", 1.75, 2.25}}, 0.25, 0.5);
  EXPECT_DOUBLE_EQ(inCollar.falseAlarm, 0.0);
  EXPECT_EQ(inCollar.mapping, (Map{{"x", "A"}}));  // the mapping counts collar frames too
  const auto noCollar = DiarizationDER::compute(ref, {{"x", 1.75, 2.25}}, 0.25, 0);
  EXPECT_DOUBLE_EQ(noCollar.falseAlarm, 0.25);  // frame 8
}

TEST(DiarizationErrorRateTest, HandCases) {
  struct Case {
    const char* name;
    std::vector<DERSpeakerSegment> ref, hyp;
    double der, confusion, falseAlarm, miss, total;
    Map mapping;
  };
  const std::vector<Case> cases = {
      {"relabelled copy", {{"A", 0, 2}, {"B", 2, 4}}, {{"s1", 0, 2}, {"s2", 2, 4}}, 0, 0, 0, 0, 4,
       {{"s1", "A"}, {"s2", "B"}}},
      {"empty hypothesis", {{"A", 0, 2}}, {}, 1, 0, 0, 2, 2, {}},
      {"empty reference", {}, {{"x", 0, 1}}, 0, 0, 1, 0, 0, {}},
      {"both empty", {}, {}, 0, 0, 0, 0, 0, {}},
      {"two speakers at once, one heard", {{"A", 0, 2}, {"B", 0, 2}}, {{"x", 0, 2}}, 0.5, 0, 0, 2, 4, {{"x", "A"}}},
      {"a hypothesis speaker never with anyone", {{"A", 0, 2}}, {{"x", 0, 2}, {"y", 3, 4}}, 0.5, 0, 1, 0, 2,
       {{"x", "A"}}},
      {"swapped halves", {{"A", 0, 4}}, {{"x", 0, 3}, {"y", 3, 4}}, 0.25, 1, 0, 0, 4, {{"x", "A"}}},
      // y is left the reference x does not take, with which it never speaks: it maps to no one.
      {"a hypothesis speaker never with the reference left over", {{"A", 0, 2}, {"B", 2, 4}},
       {{"x", 0, 3}, {"y", 5, 6}}, 0.75, 1, 1, 1, 4, {{"x", "A"}}},
      {"empty turn still names a speaker", {{"A", 0, 2}, {"B", 1, 1}}, {{"x", 0, 2}}, 0, 0, 0, 0, 2, {{"x", "A"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = DiarizationDER::compute(c.ref, c.hyp, 0.5, 0);
    EXPECT_DOUBLE_EQ(r.der, c.der);
    EXPECT_DOUBLE_EQ(r.confusion, c.confusion);
    EXPECT_DOUBLE_EQ(r.falseAlarm, c.falseAlarm);
    EXPECT_DOUBLE_EQ(r.miss, c.miss);
    EXPECT_DOUBLE_EQ(r.totalRefSpeech, c.total);
    EXPECT_EQ(r.mapping, c.mapping);
  }
}

TEST(DiarizationErrorRateTest, OutOfContractArgumentsAreRefused) {
  EXPECT_THROW(DiarizationDER::compute({{"A", 0, 1}}, {}, 0, 0), std::invalid_argument);
  EXPECT_THROW(DiarizationDER::compute({{"A", 0, 1}}, {}, 0.1, -0.5), std::invalid_argument);
  EXPECT_THROW(DiarizationDER::compute({{"A", 0, 1e300}}, {}, 0.01, 0), std::invalid_argument);
}

TEST(DiarizationErrorRateTest, SegmentsCompareAndHashByAllThreeFields) {
  std::unordered_set<DERSpeakerSegment> set{{"A", 0.0, 1.0}};
  EXPECT_TRUE(set.contains({"A", -0.0, 1.0}));
  EXPECT_FALSE(set.contains({"A", 0.0, 1.5}));
  EXPECT_NE((DERSpeakerSegment{"A", 0, 1}), (DERSpeakerSegment{"B", 0, 1}));
}

TEST(DiarizationErrorRateTest, RandomTurnSetsAgreeWithANumpyFrameGrid) {
  std::mt19937 random(73);
  std::uniform_real_distribution<double> time(0.0, 30.0);
  std::uniform_real_distribution<double> length(0.05, 6.0);
  auto turns = [&](const char* prefix, int speakers, int count) {
    std::vector<DERSpeakerSegment> list;
    for (int i = 0; i < count; ++i) {
      const double start = time(random);
      list.push_back({prefix + std::to_string(random() % speakers), start, start + length(random)});
    }
    return list;
  };
  auto json = nlohmann::json::array();
  std::vector<DERResult> results;
  for (int c = 0; c < 40; ++c) {
    const auto ref = turns("r", 1 + c % 4, 2 + c % 9);
    const auto hyp = turns("h", 1 + c % 5, c % 11);
    const double step = c % 3 == 0 ? 0.01 : 0.1;
    const double collar = c % 2 == 0 ? 0.0 : 0.25 * (1 + c % 3);
    auto entry = nlohmann::json::object({{"ref", nlohmann::json::array()}, {"hyp", nlohmann::json::array()},
                                         {"step", step}, {"collar", collar}});
    for (const auto& t : ref) entry["ref"].push_back({t.speaker, t.start, t.end});
    for (const auto& t : hyp) entry["hyp"].push_back({t.speaker, t.start, t.end});
    json.push_back(entry);
    results.push_back(DiarizationDER::compute(ref, hyp, step, collar));
  }
  const auto expected = diarizationtest::pythonReference("der_reference.py", "der", json.dump());
  ASSERT_EQ(expected.size(), results.size() * 5);
  for (std::size_t c = 0; c < results.size(); ++c) {
    SCOPED_TRACE(c);
    EXPECT_NEAR(results[c].der, expected[c * 5], 1e-9);
    EXPECT_NEAR(results[c].confusion, expected[c * 5 + 1], 1e-9);
    EXPECT_NEAR(results[c].falseAlarm, expected[c * 5 + 2], 1e-9);
    EXPECT_NEAR(results[c].miss, expected[c * 5 + 3], 1e-9);
    EXPECT_NEAR(results[c].totalRefSpeech, expected[c * 5 + 4], 1e-9);
  }
}

}  // namespace
