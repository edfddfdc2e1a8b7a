// The recognition result: memberwise construction, copies, its keyed coded form, rtfx, rescoring,
// and the grouping of token timings into words.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "speech/asr/ASRResult.hpp"

namespace {

using vocastrand::ASRPerformanceMetrics;
using vocastrand::asr::ASRResult;
using vocastrand::asr::TokenTiming;

TEST(ASRResult, MemberwiseConstructionAndCopiesKeepEveryField) {
  ASRPerformanceMetrics metrics;
  metrics.encoderTime = 0.25;
  metrics.gpuUtilization = 12.5F;
  // The last argument is an empty list, not an absent one. The two states differ, and the checks
  // below ask first for a value and then for its emptiness.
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
  // An optional equals a plain value only when it holds one, so this also checks that the terms
  // are present.
  EXPECT_EQ(original.ctcDetectedTerms, std::vector<std::string>{"dollars"});
  ASSERT_TRUE(original.ctcAppliedTerms.has_value());
  EXPECT_TRUE(original.ctcAppliedTerms->empty());

  ASRResult copy = original;
  EXPECT_EQ(copy, original);
  // The change is made inside the nested vector: a copy that shared its timings would alter the
  // original too. The inequality afterwards shows that comparison looks into the timings.
  copy.tokenTimings->at(0).token = "changed";
  EXPECT_EQ(original.tokenTimings->at(0).token, "▁twenty");
  EXPECT_NE(copy, original);

  const ASRResult bare("hi", 0.5F, 1.0, 0.1);
  EXPECT_FALSE(bare.tokenTimings || bare.performanceMetrics || bare.ctcDetectedTerms || bare.ctcAppliedTerms);
}

}  // namespace

namespace {

using vocastrand::asr::buildWordTimings;
using vocastrand::asr::WordTiming;

TEST(ASRResult, EncodingLeavesAbsentOptionalsOutAndReadsThemBackAbsent) {
  const ASRResult bare("hello", 0.9F, 10.0, 0.5);
  const auto json = nlohmann::json::parse(bare.encode());
  // The keys are sorted so that the check depends on which keys are written and not on their
  // order.
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"confidence", "duration", "processingTime", "text"}));
  // An absent field must not be written as null, because decoding refuses null even for an
  // optional key, as the refusal test below shows with ctcDetectedTerms.
  EXPECT_EQ(json.dump().find("null"), std::string::npos);
  EXPECT_EQ(json["confidence"].dump(), "0.9");  // the float's shortest decimal, not its widened double
  const ASRResult back = ASRResult::decode(bare.encode());
  EXPECT_EQ(back, bare);
  EXPECT_FALSE(back.tokenTimings || back.performanceMetrics || back.ctcDetectedTerms || back.ctcAppliedTerms);
}

TEST(ASRResult, EveryFieldRoundTripsThroughItsKey) {
  ASRPerformanceMetrics metrics;
  metrics.decoderTime = 0.125;
  metrics.rtfx = 40.5F;
  const ASRResult full("a b", 0.75F, 2.5, 0.25, std::vector<TokenTiming>{{"▁a", 5, 0.0, 0.08, 0.5F}, {"▁b", 6, 0.08, 0.16, 1.0F}},
                       metrics, std::vector<std::string>{"Corvane"}, std::vector<std::string>{});
  const auto json = nlohmann::json::parse(full.encode());
  // The keys come out in alphabetical order because nlohmann's default object type sorts them, not
  // because the encoder writes them so.
  EXPECT_EQ(json["tokenTimings"][0].dump(),
            R"({"confidence":0.5,"endTime":0.08,"startTime":0.0,"token":"▁a","tokenId":5})");
  EXPECT_EQ(json["performanceMetrics"]["rtfx"].dump(), "40.5");
  // The nested metrics follow the same rule as the result: a value that was not set has no key.
  EXPECT_FALSE(json["performanceMetrics"].contains("gpuUtilization"));
  EXPECT_EQ(json["ctcAppliedTerms"].dump(), "[]");  // present but empty is written
  EXPECT_EQ(ASRResult::decode(full.encode()), full);
}

TEST(ASRResult, DecodingRefusesMissingRequiredKeysAndWrongTypes) {
  // The four texts lack the required text, give confidence as a string, hold a token timing with
  // only its token, and give null for an optional list. An optional key may be missing, but once
  // present it must have the right type.
  for (const char* text : {R"({"confidence":1,"duration":1,"processingTime":1})",
                           R"({"text":"a","confidence":"high","duration":1,"processingTime":1})",
                           R"({"text":"a","confidence":1,"duration":1,"processingTime":1,"tokenTimings":[{"token":"a"}]})",
                           R"({"text":"a","confidence":1,"duration":1,"processingTime":1,"ctcDetectedTerms":null})"}) {
    // The library's base exception is expected because a missing key and a wrong type raise
    // different classes derived from it.
    EXPECT_THROW(ASRResult::decode(text), nlohmann::json::exception) << text;
  }
}

TEST(ASRResult, RtfxDividesInSinglePrecisionWithoutGuard) {
  EXPECT_FLOAT_EQ(ASRResult("", 0, 10.0, 0.5).rtfx(), 20.0F);
  // A zero processing time is not caught: 10 / 0 gives infinity and 0 / 0 gives NaN, so a caller
  // that shows or compares the factor has to expect both.
  EXPECT_TRUE(std::isinf(ASRResult("", 0, 10.0, 0.0).rtfx()));
  EXPECT_TRUE(std::isnan(ASRResult("", 0, 0.0, 0.0).rtfx()));
}

TEST(ASRResult, RescoringReplacesTextAndTermsOnly) {
  const ASRResult original("teh cat", 0.8F, 3.0, 0.1, std::vector<TokenTiming>{{"▁teh", 1, 0, 0.2, 0.8F}});
  // The absent applied terms are passed on as absent, while the token timings still spell the old
  // "teh".
  const ASRResult rescored = original.withRescoring("the cat", std::vector<std::string>{"the"}, std::nullopt);
  EXPECT_EQ(rescored.text, "the cat");
  EXPECT_EQ(rescored.ctcDetectedTerms, std::vector<std::string>{"the"});
  EXPECT_FALSE(rescored.ctcAppliedTerms);
  EXPECT_EQ(rescored.tokenTimings, original.tokenTimings);  // not re-derived from the new text
  EXPECT_EQ(rescored.confidence, original.confidence);
  EXPECT_EQ(rescored.duration, original.duration);
}

TEST(WordTimings, TokensGroupIntoWordsByTheirMarkers) {
  struct Case {
    const char* name;
    std::vector<TokenTiming> tokens;
    std::vector<WordTiming> words;
  };
  // The token id and confidence are fixed because the expected words hold only text and times.
  const auto tok = [](std::string text, double start, double end) { return TokenTiming{std::move(text), 0, start, end, 1}; };
  // A leading "▁" or space closes the word before it and opens a new one; other pieces are
  // appended. A word starts with its first piece that has text and ends with its last: "▁he" at
  // 0.0–0.1 and "llo" at 0.1–0.2 give "hello" at 0.0–0.2. After a lone marker at 0.0 the word
  // starts at 0.1, where "abc" does. Empty, "<blank>" and "<pad>" pieces are passed over, so "▁a",
  // "<blank>", "b" is one word, "ab", while "<unk>" counts as text.
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"only skipped pieces", {tok("", 0, 1), tok("<blank>", 1, 2), tok("<pad>", 2, 3)}, {}},
      {"two words",
       {tok("▁he", 0.0, 0.1), tok("llo", 0.1, 0.2), tok("▁wor", 0.2, 0.3), tok("ld", 0.3, 0.4)},
       {{"hello", 0.0, 0.2}, {"world", 0.2, 0.4}}},
      {"first token without a marker", {tok("ab", 0.5, 0.6), tok("cd", 0.6, 0.9)}, {{"abcd", 0.5, 0.9}}},
      {"a lone marker hands its start to the next piece", {tok("▁", 0.0, 0.1), tok("abc", 0.1, 0.3)}, {{"abc", 0.1, 0.3}}},
      {"a leading space works as a marker", {tok(" he", 0.0, 0.1), tok("y", 0.1, 0.2), tok(" you", 0.2, 0.4)},
       {{"hey", 0.0, 0.2}, {"you", 0.2, 0.4}}},
      {"unknown pieces are text", {tok("▁<unk>", 0.0, 0.1), tok("s", 0.1, 0.2)}, {{"<unk>s", 0.0, 0.2}}},
      {"words of only spaces and tabs are dropped", {tok("▁ \t", 0.0, 0.1), tok("▁ok", 0.1, 0.2)}, {{"ok", 0.1, 0.2}}},
      {"only one marker is removed", {tok("▁▁x", 0.0, 0.1)}, {{"▁x", 0.0, 0.1}}},
      {"skipped pieces do not close a word", {tok("▁a", 0.0, 0.1), tok("<blank>", 0.1, 0.2), tok("b", 0.2, 0.3)},
       {{"ab", 0.0, 0.3}}},
  };
  for (const auto& c : cases) EXPECT_EQ(buildWordTimings(c.tokens), c.words) << c.name;
}

}  // namespace
