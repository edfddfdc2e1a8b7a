// The context-biasing constants: the vocabulary-size tiers and the five environment overrides with
// their parsing rules, read once and kept until reset.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "speech/asr/ctc/ContextBiasingConstants.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace C = vocastrand::asr::ctc::ContextBiasingConstants;

// Sets (or unsets) one variable for a scope and makes the constants read the environment again.
struct Override {
  // The member env is initialised before this body runs, so the reset comes after the variable has
  // its new value.
  Override(const char* name, const char* value) : env(name, value) { C::resetEnvironmentOverrides(); }
  // The body runs before env is destroyed, so the cached values are dropped while the variable is
  // still set. The next read must therefore come after the scope has ended.
  ~Override() { C::resetEnvironmentOverrides(); }
  testsupport::ScopedEnv env;
};

TEST(ContextBiasingConstantsTest, VocabularySizeTiers) {
  // The steps lie after 10 and after 100: size 10 still gets 0.5 and 11 gets 0.55. The second
  // value stays 4.5 throughout.
  const struct {
    std::int64_t size;
    float minSimilarity;
  } cases[] = {{-3, 0.5F}, {0, 0.5F}, {10, 0.5F}, {11, 0.55F}, {100, 0.55F}, {101, 0.6F}};
  for (const auto& c : cases) {
    EXPECT_EQ(C::rescorerConfig(c.size), (C::VocabSizeConfig{c.minSimilarity, 4.5F})) << c.size;
  }
  EXPECT_EQ(C::defaultBlankId, 1024);
  EXPECT_EQ(C::wildcardTokenId, -1);
  EXPECT_EQ(C::defaultMinSpotterScore, -15.0F);
}

TEST(ContextBiasingConstantsTest, TaperPivotTakesWholeDecimalIntegersOnly) {
  // Whatever does not parse as a whole falls back to 1. A sign and leading zeros are accepted,
  // white space on either side is not, and the 20-digit number is refused because it exceeds 64
  // bits.
  const struct {
    const char* value;
    std::int64_t expected;
  } cases[] = {{nullptr, 1}, {"", 1}, {"two", 1}, {"3.0", 1}, {"+3", 3}, {"-2", -2}, {"007", 7}, {" 3", 1},
               {"3\n", 1}, {"99999999999999999999", 1}};
  for (const auto& c : cases) {
    Override o("VOCAS_CBW_TAPER_PIVOT", c.value);
    EXPECT_EQ(C::defaultShortTermCbwTaperPivot(), c.expected) << (c.value ? c.value : "(unset)");
  }
}

TEST(ContextBiasingConstantsTest, FloatOverridesTakeWholeCLocaleNumbers) {
  const float inf = std::numeric_limits<float>::infinity();
  // Infinity, hexadecimal and exponent forms are accepted, so a caller cannot assume a finite
  // exponent. A stray space or letter brings back the default of 2.
  const struct {
    const char* value;
    float expected;
  } cases[] = {{nullptr, 2.0F}, {"1.5", 1.5F}, {" 1.5", 2.0F}, {"1.5x", 2.0F}, {"2.0 ", 2.0F},
               {"inf", inf},    {"0x1p-1", 0.5F}, {"1e-3", 1e-3F}, {"", 2.0F}};
  for (const auto& c : cases) {
    Override o("VOCAS_CBW_TAPER_EXP", c.value);
    EXPECT_EQ(C::defaultShortTermCbwTaperExponent(), c.expected) << (c.value ? c.value : "(unset)");
  }
  {
    Override o("VOCAS_CBW_TAPER_EXP", "nan");
    // NaN is accepted too, but it never equals itself, so it cannot be a row of the table above.
    EXPECT_TRUE(std::isnan(C::defaultShortTermCbwTaperExponent()));
  }
  EXPECT_EQ(C::defaultSpotterRescueMinSimilarity(), 0.0F);
  {
    Override o("VOCAS_SPOTTER_MIN_SIM", "0.7");
    EXPECT_EQ(C::defaultSpotterRescueMinSimilarity(), 0.7F);
    // The multi-word threshold has its own variable and does not follow the single-word one.
    EXPECT_EQ(C::defaultSpotterRescueMultiWordMinSimilarity(), 0.0F);
  }
  Override o("VOCAS_SPOTTER_MIN_SIM_MULTI", "0.25");
  EXPECT_EQ(C::defaultSpotterRescueMultiWordMinSimilarity(), 0.25F);
}

TEST(ContextBiasingConstantsTest, RescueSwitchTakesTheUsualWordsInAnyCase) {
  // Only the listed "off" words turn the switch off. Unknown text leaves it on, and so does "
  // off", because spaces are not trimmed.
  const struct {
    const char* value;
    bool expected;
  } cases[] = {{"OFF", false}, {"No", false}, {"0", false}, {"false", false}, {"TRUE", true}, {"on", true},
               {"yes", true},  {"1", true},   {"enabled", true}, {" true", true}, {" off", true}, {"", true}, {nullptr, true}};
  for (const auto& c : cases) {
    Override o("VOCAS_SPOTTER_RESCUE", c.value);
    EXPECT_EQ(C::defaultSpotterRescueEnabled(), c.expected) << (c.value ? c.value : "(unset)");
  }
}

TEST(ContextBiasingConstantsTest, TheEnvironmentIsReadOnceUntilReset) {
  Override o("VOCAS_CBW_TAPER_PIVOT", "5");
  EXPECT_EQ(C::defaultShortTermCbwTaperPivot(), 5);
  // This changes the variable without a reset, so the value read above must still be returned. It
  // is declared after the first override and so is undone before it.
  testsupport::ScopedEnv later("VOCAS_CBW_TAPER_PIVOT", "9");
  EXPECT_EQ(C::defaultShortTermCbwTaperPivot(), 5);
  C::resetEnvironmentOverrides();
  EXPECT_EQ(C::defaultShortTermCbwTaperPivot(), 9);
}

}  // namespace
