// The recognition result: memberwise construction in field order and copies of every field.
#include <gtest/gtest.h>

#include "speech/asr/ASRResult.hpp"

namespace {

using vocastrand::ASRPerformanceMetrics;
using vocastrand::asr::ASRResult;
using vocastrand::asr::TokenTiming;

TEST(ASRResult, MemberwiseConstructionAndCopiesKeepEveryField) {
  ASRPerformanceMetrics metrics;
  metrics.encoderTime = 0.25;
  metrics.gpuUtilization = 12.5F;
  const ASRResult original("twenty five dollars", 0.9F, 3.5, 0.2,
                           std::vector<TokenTiming>{{"▁twenty", 17, 0.0, 0.4, 0.95F}, {"▁five", 9, 0.4, 0.7, 0.9F}},
                           metrics, std::vector<std::string>{"dollars"}, std::vector<std::string>{});
  EXPECT_EQ(original.text, "twenty five dollars");
  EXPECT_FLOAT_EQ(original.confidence, 0.9F);
  EXPECT_DOUBLE_EQ(original.duration, 3.5);
  EXPECT_DOUBLE_EQ(original.processingTime, 0.2);
  ASSERT_TRUE(original.tokenTimings.has_value());
  EXPECT_EQ(original.tokenTimings->at(1).tokenId, 9);
  EXPECT_DOUBLE_EQ(original.tokenTimings->at(1).endTime, 0.7);
  ASSERT_TRUE(original.performanceMetrics.has_value());
  EXPECT_EQ(original.performanceMetrics->gpuUtilization, 12.5F);
  EXPECT_EQ(original.ctcDetectedTerms, std::vector<std::string>{"dollars"});
  ASSERT_TRUE(original.ctcAppliedTerms.has_value());
  EXPECT_TRUE(original.ctcAppliedTerms->empty());

  ASRResult copy = original;
  EXPECT_EQ(copy, original);
  copy.tokenTimings->at(0).token = "changed";
  EXPECT_EQ(original.tokenTimings->at(0).token, "▁twenty");
  EXPECT_NE(copy, original);

  const ASRResult bare("hi", 0.5F, 1.0, 0.1);
  EXPECT_FALSE(bare.tokenTimings || bare.performanceMetrics || bare.ctcDetectedTerms || bare.ctcAppliedTerms);
}

}  // namespace
