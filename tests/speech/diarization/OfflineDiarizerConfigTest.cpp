/*
 * Pins down the offline diarizer's settings: the defaults, the limits that validation enforces and
 * the values derived from them. The failure cases share one table, in which a small function
 * spoils a default configuration and the resulting error is compared in kind and text. Boundary
 * values get a table of their own that must pass. The remaining tests cover the window and step
 * arithmetic, the copies made for speaker counts and the construction from flat settings. Settings
 * can be reached through nested groups or through flat accessors that return references, and the
 * tests use both routes to the same fields.
 */
#include "speech/diarization/OfflineDiarizerConfig.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "speech/diarization/OfflineDiarizationError.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::diarization;
using Kind = OfflineDiarizationErrorKind;
using testsupport::thrownBy;

// Comparisons with NaN are false, so a check that only looks for values out of range would let it
// through. The cases using it require that NaN is refused.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(OfflineDiarizerConfigTest, PresetsValidateAndGiveTenSecondWindowsEveryTwoSeconds) {
  const OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig;
  EXPECT_NO_THROW(config.validate());
  // 10 s at 16000 samples a second give 160000 samples, and a step of 2 s gives 32000, a fifth of
  // the window.
  EXPECT_EQ(config.samplesPerWindow(), 160000);
  EXPECT_EQ(config.samplesPerStep(), 32000);
  // Equality with the named preset would still hold if the preset itself changed, so single values
  // are checked as well.
  EXPECT_EQ(config.segmentation, OfflineDiarizerConfig::Segmentation::community);
  EXPECT_EQ(config.segmentation.batchSize, 32);
  EXPECT_EQ(config.embedding.skipStrategy, EmbeddingSkipStrategy::none());
  EXPECT_EQ(config.clustering.warmStartFa, 0.07);
  EXPECT_FALSE(config.clustering.numSpeakers);
  EXPECT_EQ(config.vbx.convergenceTolerance, 0.0001);
  EXPECT_EQ(config.zeroVoteReembed, OfflineDiarizerConfig::ZeroVoteReembed::disabled);
  EXPECT_EQ(config.zeroVoteReembed.minDurationSeconds, 0.4);
  EXPECT_FALSE(config.exportSettings.embeddingsPath);
  EXPECT_FALSE(config.exposeChunkEmbeddings);
}

// A change is applied to a default configuration, which is valid by itself, so the error comes
// from that change. The message is the bare text; the prefix that what() puts before it is derived
// from the kind in the loop.
struct ValidationCase {
  const char* name;
  std::function<void(OfflineDiarizerConfig&)> change;
  Kind kind;
  std::string message;
};

// Every check, in the order validate() makes them, each with the message it fails with.
TEST(OfflineDiarizerConfigTest, EveryCheckFailsWithItsOwnMessage) {
  // Assignments such as c.Fb() = 0 write through the returned reference into the nested group that
  // validate() reads. The texts also fix the number format: a double of 0 is reported as 0.0,
  // while integer settings appear without a fraction.
  const std::vector<ValidationCase> cases = {
      {"threshold 0", [](auto& c) { c.clustering.threshold = 0; }, Kind::invalidConfiguration,
       "clustering.threshold must be within (0, 2], got 0.0"},
      {"threshold 2.5", [](auto& c) { c.clusteringThreshold() = 2.5; }, Kind::invalidConfiguration,
       "clustering.threshold must be within (0, 2], got 2.5"},
      {"threshold nan", [](auto& c) { c.clustering.threshold = nan; }, Kind::invalidConfiguration,
       "clustering.threshold must be within (0, 2], got nan"},
      {"Fb 0", [](auto& c) { c.Fb() = 0; }, Kind::invalidConfiguration,
       "clustering warm-start Fa/Fb must be positive (Fa=0.07, Fb=0.0)"},
      {"window -1", [](auto& c) { c.windowDuration() = -1; }, Kind::invalidConfiguration,
       "segmentation.windowDurationSeconds must be positive, got -1.0"},
      {"sample rate 0", [](auto& c) { c.sampleRate() = 0; }, Kind::invalidConfiguration, "sampleRate must be positive"},
      {"step 1.5", [](auto& c) { c.segmentationStepRatio() = 1.5; }, Kind::invalidConfiguration,
       "segmentation.stepRatio must be within (0, 1], got 1.5"},
      {"window below one sample", [](auto& c) { c.windowDuration() = 0.00001; }, Kind::invalidConfiguration,
       "segmentation window must hold 1 to 2147483647 samples (windowDurationSeconds × sampleRate), got 0.16"},
      {"infinite window", [](auto& c) { c.windowDuration() = std::numeric_limits<double>::infinity(); },
       Kind::invalidConfiguration,
       "segmentation window must hold 1 to 2147483647 samples (windowDurationSeconds × sampleRate), got inf"},
      {"segmentation batch 0", [](auto& c) { c.segmentation.batchSize = 0; }, Kind::invalidBatchSize,
       "segmentation.batchSize must be within 1...32 (the segmentation model's batch range), got 0"},
      {"segmentation batch 33", [](auto& c) { c.segmentation.batchSize = 33; }, Kind::invalidBatchSize,
       "segmentation.batchSize must be within 1...32 (the segmentation model's batch range), got 33"},
      {"embedding batch 0", [](auto& c) { c.embeddingBatchSize() = 0; }, Kind::invalidBatchSize,
       "embeddingBatchSize must be > 0"},
      {"embedding batch 33", [](auto& c) { c.embeddingBatchSize() = 33; }, Kind::invalidBatchSize,
       "embeddingBatchSize must be <= 32 to fit PLDA batch limits"},
      {"iterations 0", [](auto& c) { c.maxVBxIterations() = 0; }, Kind::invalidConfiguration,
       "maxVBxIterations must be > 0, got 0"},
      {"tolerance 0", [](auto& c) { c.convergenceTolerance() = 0; }, Kind::invalidConfiguration,
       "convergenceTolerance must be positive"},
      {"min segment -1", [](auto& c) { c.minSegmentDuration() = -1; }, Kind::invalidConfiguration,
       "embedding.minSegmentDuration must be >= 0"},
      {"min gap -0.1", [](auto& c) { c.minGapDuration() = -0.1; }, Kind::invalidConfiguration,
       "minGapDuration must be >= 0"},
      {"re-embed -0.25", [](auto& c) { c.zeroVoteReembed.minDurationSeconds = -0.25; }, Kind::invalidConfiguration,
       "zeroVoteReembed.minDurationSeconds must be >= 0, got -0.25"},
      {"duration on -1", [](auto& c) { c.segmentationMinDurationOn() = -1; }, Kind::invalidConfiguration,
       "segmentation.minDurationOn must be >= 0"},
      {"duration off nan", [](auto& c) { c.segmentationMinDurationOff() = nan; }, Kind::invalidConfiguration,
       "segmentation.minDurationOff must be >= 0"},
      {"onset 1.5", [](auto& c) { c.speechOnsetThreshold() = 1.5F; }, Kind::invalidConfiguration,
       "speechOnsetThreshold must be within [0, 1], got 1.5"},
      {"offset above onset", [](auto& c) { c.speechOffsetThreshold() = 0.6F; }, Kind::invalidConfiguration,
       "speechOffsetThreshold must be within [0, speechOnsetThreshold], got 0.6"},
      {"offset nan", [](auto& c) { c.speechOffsetThreshold() = std::numeric_limits<float>::quiet_NaN(); },
       Kind::invalidConfiguration, "speechOffsetThreshold must be within [0, speechOnsetThreshold], got nan"},
      // Two faults: only the first in check order is reported.
      {"threshold hides batch", [](auto& c) { c.clustering.threshold = 3; c.segmentation.batchSize = 0; },
       Kind::invalidConfiguration, "clustering.threshold must be within (0, 2], got 3.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh configuration for each case keeps one fault from carrying over and hiding the next.
    OfflineDiarizerConfig config;
    c.change(config);
    auto error = thrownBy<OfflineDiarizationError>([&] { config.validate(); });
    // The error is dereferenced below, so a case that throws nothing has to stop here.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), c.kind);
    EXPECT_EQ(error->message(), c.message);
    // The kind alone selects the prefix: the batch size cases have one of their own, and the other
    // cases in the table share the second.
    const std::string prefix = c.kind == Kind::invalidBatchSize ? "Invalid batch size: " : "Invalid configuration: ";
    EXPECT_EQ(std::string(error->what()), prefix + c.message);
  }
}

// Limits that belong to the allowed range: the upper end of the threshold and of the step ratio,
// both ends of the batch range, and an offset equal to the onset. The counterparts just outside
// are in the table above.
TEST(OfflineDiarizerConfigTest, BoundaryValuesPass) {
  const std::vector<std::pair<const char*, std::function<void(OfflineDiarizerConfig&)>>> cases = {
      {"threshold 2", [](auto& c) { c.clustering.threshold = 2; }},
      {"step 1", [](auto& c) { c.segmentation.stepRatio = 1; }},
      {"batches 32 and 1", [](auto& c) { c.segmentation.batchSize = 32; c.embedding.batchSize = 1; }},
      {"offset equals onset", [](auto& c) { c.speechOnsetThreshold() = 0.7F; c.speechOffsetThreshold() = 0.7F; }},
      {"unchecked counts and path", [](auto& c) {
         // validate() does not look at these fields: negative counts, a maximum below the minimum,
         // an empty path and a similarity of 7 all pass. Code that relies on sensible values here
         // cannot count on validation having refused others.
         c.clustering.minSpeakers = -4;
         c.clustering.maxSpeakers = -9;
         c.embeddingExportPath() = "";
         c.embeddingSkipStrategy() = EmbeddingSkipStrategy::maskSimilarity(7.0F);
       }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    OfflineDiarizerConfig config;
    change(config);
    EXPECT_NO_THROW(config.validate());
  }
}

TEST(OfflineDiarizerConfigTest, StepIsTakenFromTheTruncatedWindowAndIsAtLeastOneSample) {
  OfflineDiarizerConfig config;
  config.windowDuration() = 1.00009;  // 16001.44 samples, truncated to 16001
  config.segmentationStepRatio() = 0.5;
  EXPECT_EQ(config.samplesPerWindow(), 16001);
  // 16001 × 0.5 = 8000.5, and the fraction is dropped.
  EXPECT_EQ(config.samplesPerStep(), 8000);
  config.segmentationStepRatio() = 1e-9;
  // 16001 × 1e-9 truncates to 0, which is raised to 1; with a step of 0 the window would never
  // move forward.
  EXPECT_EQ(config.samplesPerStep(), 1);
  config.segmentationStepRatio() = 1;
  EXPECT_EQ(config.samplesPerStep(), 16001);
}

TEST(OfflineDiarizerConfigTest, SpeakerHelpersChangeOnlyTheCounts) {
  // Two arguments set a lower and an upper bound; a single argument, as further down, sets an
  // exact count.
  OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig.withSpeakers(2, 5);
  // Moved away from its default of true, so that a helper which rebuilt the clustering group
  // instead of copying it would be noticed.
  config.clustering.constrainedAssignment = false;
  const auto exact = config.withSpeakers(3);
  EXPECT_EQ(exact.clustering.numSpeakers, 3);
  // An exact count and bounds exclude each other here: setting one clears the other, in both
  // directions.
  EXPECT_FALSE(exact.clustering.minSpeakers);
  EXPECT_FALSE(exact.clustering.maxSpeakers);
  EXPECT_FALSE(exact.clustering.constrainedAssignment);
  // An absent maximum leaves the range open at the top, and the exact count of 3 must not survive
  // beside the new minimum.
  const auto bounded = exact.withSpeakers(2, std::nullopt);
  EXPECT_EQ(bounded.clustering.minSpeakers, 2);
  EXPECT_FALSE(bounded.clustering.maxSpeakers);
  EXPECT_FALSE(bounded.clustering.numSpeakers);
  // Comparing whole configurations also catches a change in a field that this test does not name.
  OfflineDiarizerConfig expected = exact;
  expected.clustering.numSpeakers.reset();
  expected.clustering.minSpeakers = 2;
  EXPECT_EQ(bounded, expected);
}

TEST(OfflineDiarizerConfigTest, FlatInitializerFillsTheNamedFieldsAndFixesTheRest) {
  OfflineDiarizerConfig::FlatSettings flat;
  // Neighbouring settings that are easily swapped get different values, such as 0.2 and 1.5 for Fa
  // and Fb, 0.6 and 0.4 for onset and offset, or 0.25 and 0.125 for the two minimum durations, so
  // a mix-up in the constructor shows.
  flat.clusteringThreshold = 0.9;
  flat.Fa = 0.2;
  flat.Fb = 1.5;
  flat.windowDuration = 5.0;
  flat.sampleRate = 8000;
  flat.segmentationStepRatio = 0.5;
  flat.embeddingBatchSize = 8;
  flat.embeddingExcludeOverlap = false;
  flat.embeddingSkipStrategy = EmbeddingSkipStrategy::maskSimilarity(0.9F);
  flat.minSegmentDuration = 0.5;
  flat.minGapDuration = 0.3;
  flat.exclusiveSegments = false;
  flat.speechOnsetThreshold = 0.6F;
  flat.speechOffsetThreshold = 0.4F;
  flat.segmentationMinDurationOn = 0.25;
  flat.segmentationMinDurationOff = 0.125;
  flat.maxVBxIterations = 7;
  flat.convergenceTolerance = 0.01;
  // The path is only compared as text below; this test runs no export.
  flat.embeddingExportPath = "/tmp/embeddings.json";
  const OfflineDiarizerConfig config(flat);
  // Read back through the accessors, which also shows that they point at the fields the
  // constructor filled.
  EXPECT_EQ(config.windowDuration(), 5.0);
  EXPECT_EQ(config.sampleRate(), 8000);
  EXPECT_EQ(config.segmentationStepRatio(), 0.5);
  EXPECT_EQ(config.segmentationMinDurationOn(), 0.25);
  EXPECT_EQ(config.segmentationMinDurationOff(), 0.125);
  EXPECT_EQ(config.speechOnsetThreshold(), 0.6F);
  EXPECT_EQ(config.speechOffsetThreshold(), 0.4F);
  EXPECT_EQ(config.embeddingBatchSize(), 8);
  EXPECT_FALSE(config.embeddingExcludeOverlap());
  EXPECT_EQ(config.embeddingSkipStrategy(), EmbeddingSkipStrategy::maskSimilarity(0.9F));
  EXPECT_EQ(config.minSegmentDuration(), 0.5);
  EXPECT_EQ(config.clusteringThreshold(), 0.9);
  EXPECT_EQ(config.Fa(), 0.2);
  EXPECT_EQ(config.Fb(), 1.5);
  EXPECT_EQ(config.maxVBxIterations(), 7);
  EXPECT_EQ(config.convergenceTolerance(), 0.01);
  EXPECT_EQ(config.minGapDuration(), 0.3);
  EXPECT_FALSE(config.exclusiveSegments());
  EXPECT_EQ(config.embeddingExportPath(), "/tmp/embeddings.json");
  // Fixed whatever the arguments.
  EXPECT_EQ(config.segmentation.batchSize, 32);
  EXPECT_EQ(config.zeroVoteReembed, OfflineDiarizerConfig::ZeroVoteReembed::disabled);
  EXPECT_TRUE(config.clustering.constrainedAssignment);
  // No speaker count of any sort can be given this way, so the number of speakers stays
  // unconstrained.
  EXPECT_FALSE(config.clustering.minSpeakers || config.clustering.maxSpeakers || config.clustering.numSpeakers);
  EXPECT_FALSE(config.exposeChunkEmbeddings);
  // Both values follow from the new settings rather than the defaults: 5 s × 8000 = 40000 samples,
  // and half of that for the step.
  EXPECT_EQ(config.samplesPerWindow(), 40000);
  EXPECT_EQ(config.samplesPerStep(), 20000);
}

}  // namespace
