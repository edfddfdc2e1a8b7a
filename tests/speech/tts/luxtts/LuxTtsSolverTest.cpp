// The numeric steps of a LuxTTS pass: frame estimate (extreme speeds included), time schedule,
// frame-to-token map and anchored Euler update.

#include <gtest/gtest.h>

#include <limits>

#include "speech/tts/luxtts/LuxTtsError.hpp"
#include "speech/tts/luxtts/LuxTtsSolver.hpp"
#include "tests/support/Thrown.hpp"

namespace vocastrand::luxtts {
namespace {

using testsupport::thrownBy;

TEST(LuxTtsSolverTest, FeaturesLengthRoundsTheGeneratedFramesUp) {
  // 60 / 20 x 30 / 1.5 = 60 generated frames on top of the prompt's 60.
  EXPECT_EQ(LuxTtsSolver::featuresLength(60, 20, 30, 1.5), 120);
  // 9.375 x 90 = 843.75, rounded up to 844.
  EXPECT_EQ(LuxTtsSolver::featuresLength(375, 40, 90, 1.0), 375 + 844);
  EXPECT_EQ(LuxTtsSolver::featuresLength(60, 20, 1, 3.0), 61);
}

TEST(LuxTtsSolverTest, FeaturesLengthRejectsEstimatesBeyondAnInteger) {
  // 90 / 1e-12 is 9e13, finite but far beyond an int, while the smallest denormal gives infinity.
  // Converting either to an int would be undefined, so the estimate has to be checked as a double.
  for (const double speed : {1e-300, std::numeric_limits<double>::denorm_min(), 1e-12}) {
    const auto error = thrownBy<LuxTtsError>([&] { LuxTtsSolver::featuresLength(60, 20, 30, speed); });
    ASSERT_TRUE(error) << speed;
    EXPECT_EQ(error->kind(), LuxTtsErrorKind::inputTooLong);
    EXPECT_NE(std::string(error->what()).find("features length estimate"), std::string::npos) << error->what();
  }
  // Without prompt tokens there is no frames-per-token ratio, and the call fails with the same
  // kind.
  EXPECT_EQ(thrownBy<LuxTtsError>([] { LuxTtsSolver::featuresLength(60, 0, 30, 1.0); })->kind(),
            LuxTtsErrorKind::inputTooLong);
}

TEST(LuxTtsSolverTest, TimeStepsFollowTheShiftedSchedule) {
  const auto steps = LuxTtsSolver::timeSteps(4, 0.5);
  ASSERT_EQ(steps.size(), 5u);
  // With shift s, a linear time t becomes s t / (1 + (s - 1) t). For t = 0.25 and s = 0.5 that is
  // 0.125 / 0.875 = 1 / 7. Four steps need five time points, and a shift of 1 leaves them evenly
  // spaced.
  const double expected[] = {0.0, 1.0 / 7.0, 1.0 / 3.0, 3.0 / 5.0, 1.0};
  for (std::size_t j = 0; j < 5; ++j) EXPECT_NEAR(steps[j], expected[j], 1e-15) << j;
  const auto linear = LuxTtsSolver::timeSteps(2, 1.0);
  EXPECT_EQ(linear, (std::vector<double>{0.0, 0.5, 1.0}));
}

TEST(LuxTtsSolverTest, TokensIndexGivesEachTokenEqualFramesAndTheRestToThePadSlot) {
  // 100 / 40 rounds down to 2 frames per token. The tokens cover 80 frames, and the other 20 point
  // to index 40, one past the last token.
  const auto index = LuxTtsSolver::tokensIndex(40, 100);
  ASSERT_EQ(index.size(), 100u);
  for (int i = 0; i < 80; ++i) EXPECT_EQ(index[static_cast<std::size_t>(i)], i / 2) << i;
  for (int i = 80; i < 100; ++i) EXPECT_EQ(index[static_cast<std::size_t>(i)], 40) << i;
  // With fewer frames than tokens the share rounds down to 0 and all frames would land on the pad
  // slot, so this is an error.
  const auto error = thrownBy<LuxTtsError>([] { LuxTtsSolver::tokensIndex(40, 39); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), LuxTtsErrorKind::degenerateDuration);
  EXPECT_EQ(error->featuresLength(), 39);
  EXPECT_EQ(error->tokensCount(), 40);
}

TEST(LuxTtsSolverTest, AnchoredEulerUpdateBlendsNoiseAndCleanEstimates) {
  const std::vector<double> x{1.0, -2.0};
  const std::vector<double> v{0.5, 4.0};
  // x1 = x + 0.75 v = (1.375, 1); x0 = x - 0.25 v = (0.875, -3); 0.5 x0 + 0.5 x1.
  const auto mid = LuxTtsSolver::anchorEulerUpdate(x, v, 0.25, 0.5, false);
  EXPECT_DOUBLE_EQ(mid[0], 1.125);
  EXPECT_DOUBLE_EQ(mid[1], -1.0);
  // The last step returns the clean estimate x1 alone, even though the next time passed here is
  // 0.5.
  const auto last = LuxTtsSolver::anchorEulerUpdate(x, v, 0.25, 0.5, true);
  EXPECT_EQ(last, (std::vector<double>{1.375, 1.0}));
  // The two vectors must have the same length.
  EXPECT_THROW(LuxTtsSolver::anchorEulerUpdate(x, {1.0}, 0.0, 1.0, false), std::invalid_argument);
}

}  // namespace
}  // namespace vocastrand::luxtts
