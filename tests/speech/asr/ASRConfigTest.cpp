// Recognition settings: the defaults, the two clamps, the derived mel-context flag, the duration
// class mapping and the adaptation to the 1024-token models.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "speech/asr/ASRConfig.hpp"
#include "speech/asr/ASRError.hpp"

namespace {

using namespace vocastrand::asr;

// Every argument but the two under test is fixed. The values go through the constructor because
// that is where the clamps run; a value assigned to a field later stays as written.
ASRConfig withClamped(std::int64_t concurrency, double minGap) {
  return ASRConfig(16000, TdtConfig::defaultConfig(), 1024, concurrency, true, 480000, std::nullopt, false, true, minGap,
                   true);
}

TEST(ASRConfig, DefaultsAreTheDocumentedValues) {
  const TdtConfig tdt = TdtConfig::defaultConfig();
  EXPECT_TRUE(tdt.includeTokenDuration);
  EXPECT_EQ(tdt.maxSymbolsPerStep, 10);
  EXPECT_EQ(tdt.durationBins, (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(tdt.blankId, 8192);
  EXPECT_EQ(tdt.boundarySearchFrames, 20);
  EXPECT_EQ(tdt.maxTokensPerChunk, 150);
  EXPECT_EQ(tdt.consecutiveBlankLimit, 5);

  const ASRConfig config = ASRConfig::defaultConfig();
  EXPECT_EQ(config.sampleRate, 16000);
  // Compares the whole nested struct, so the default config must carry the same values that were
  // checked one by one above.
  EXPECT_EQ(config.tdtConfig, tdt);
  EXPECT_EQ(config.encoderHiddenSize, 1024);
  EXPECT_EQ(config.parallelChunkConcurrency, 4);
  EXPECT_TRUE(config.streamingEnabled);
  EXPECT_EQ(config.streamingThreshold, 480000);
  // The override is an optional, and this checks that it is absent, not that it holds false. The
  // flag on the next line is then derived as true.
  EXPECT_FALSE(config.melChunkContextOverride);
  EXPECT_TRUE(config.melChunkContext());
  EXPECT_FALSE(config.dualDecodeArbitration);
  EXPECT_TRUE(config.seamGapRepair);
  EXPECT_EQ(config.seamGapRepairMinGapSeconds, 1.5);
  EXPECT_TRUE(config.seamTimingRealignment);
}

TEST(ASRConfig, ConcurrencyAndMinimumGapAreClamped) {
  struct Case {
    std::int64_t concurrency;
    double minGap;
    std::int64_t storedConcurrency;
    double storedGap;
  };
  // Concurrency has a floor of 1 and the gap a floor of 0.5: 0 and -3 become 1 while 8 stays, and
  // 0.2 and -1.0 become 0.5 while 2.0 stays. NaN must also end as 0.5. It compares false with
  // everything, so the operand order matters: std::max(0.5, NaN) gives 0.5, but std::max(NaN, 0.5)
  // gives NaN.
  for (const Case& c : std::vector<Case>{{0, 0.2, 1, 0.5},
                                         {-3, 2.0, 1, 2.0},
                                         {1, 0.5, 1, 0.5},
                                         {8, std::numeric_limits<double>::quiet_NaN(), 8, 0.5},
                                         {2, -1.0, 2, 0.5}}) {
    const ASRConfig config = withClamped(c.concurrency, c.minGap);
    EXPECT_EQ(config.parallelChunkConcurrency, c.storedConcurrency) << c.concurrency;
    EXPECT_EQ(config.seamGapRepairMinGapSeconds, c.storedGap) << c.minGap;
  }
}

TEST(ASRConfig, MelChunkContextFollowsItsOverride) {
  ASRConfig config = ASRConfig::defaultConfig();
  // Only false shows that the override wins, since true is also what an absent override gives.
  config.melChunkContextOverride = false;
  EXPECT_FALSE(config.melChunkContext());
  config.melChunkContextOverride = true;
  EXPECT_TRUE(config.melChunkContext());
}

TEST(TdtDurationMapping, MapsClassesInsideTheBinsAndRefusesOthers) {
  const std::vector<std::int64_t> bins{0, 1, 2, 3, 4};
  EXPECT_EQ(TdtDurationMapping::mapDurationBin(4, bins), 4);
  // The class is an index into the bins, not a duration. With the bins 0 to 4 index and value
  // coincide, so only {7, 9} can tell them apart.
  EXPECT_EQ(TdtDurationMapping::mapDurationBin(0, {7, 9}), 7);
  // With five bins, 5 is the first index past the end and -1 lies below the start; the index is
  // signed, so both ends need a check.
  for (const std::int64_t bad : {5, -1}) {
    try {
      TdtDurationMapping::mapDurationBin(bad, bins);
      ADD_FAILURE() << bad;
    } catch (const ASRError& error) {
      EXPECT_EQ(error.kind(), ASRErrorKind::processingFailed);
      EXPECT_EQ(std::string(error.what()), "ASR processing failed: Duration bin index out of range: " + std::to_string(bad));
    }
  }
}

TEST(TdtDecoderV2, AdaptsTheBlankIdAndKeepsEverythingElse) {
  ASRConfig v2 = ASRConfig::defaultConfig();
  v2.tdtConfig.blankId = 1024;
  v2.parallelChunkConcurrency = 0;  // set after construction: an unchanged config is returned as it is
  // The zero concurrency is the probe: a rebuild would raise it to 1 and break the equality.
  EXPECT_EQ(TdtDecoderV2::adaptConfigForV2(v2), v2);

  const ASRConfig adapted = TdtDecoderV2::adaptConfigForV2(ASRConfig::defaultConfig());
  ASRConfig expected = ASRConfig::defaultConfig();
  expected.tdtConfig.blankId = 1024;
  EXPECT_EQ(adapted, expected);

  ASRConfig odd = ASRConfig::defaultConfig();
  odd.parallelChunkConcurrency = 0;  // a rebuilt config goes through the initializer's clamps
  odd.seamGapRepairMinGapSeconds = 0.1;
  const ASRConfig rebuilt = TdtDecoderV2::adaptConfigForV2(odd);
  EXPECT_EQ(rebuilt.parallelChunkConcurrency, 1);
  EXPECT_EQ(rebuilt.seamGapRepairMinGapSeconds, 0.5);
  EXPECT_EQ(rebuilt.tdtConfig.blankId, 1024);
}

}  // namespace
