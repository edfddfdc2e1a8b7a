/*
 * Arithmetic for planning and running a flow-matching pass, kept free of models and shared state.
 * featuresLength sets the number of frames, tokensIndex spreads the tokens over them, and
 * timeSteps gives the times between which anchorEulerUpdate moves the values.
 */
#include "speech/tts/luxtts/LuxTtsSolver.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "speech/foundation/NumberText.hpp"
#include "speech/tts/luxtts/LuxTtsError.hpp"

namespace vocastrand::luxtts::LuxTtsSolver {

int featuresLength(int promptFrames, int promptTokenCount, int textTokenCount, double speed) {
  // The prompt's frames per token are scaled to the text: 100 frames for 20 prompt tokens and 30
  // text tokens give 150 generated frames at speed 1, or 100 at speed 1.5.
  const double generated =
      std::ceil(static_cast<double>(promptFrames) / promptTokenCount * textTokenCount / speed);
  const double total = promptFrames + generated;
  // The range test must come before the cast, because converting a NaN, an infinity or an
  // out-of-range double to int is undefined behaviour.
  if (!std::isfinite(total) || total > std::numeric_limits<int>::max() || total < std::numeric_limits<int>::min()) {
    throw LuxTtsError::inputTooLong("features length estimate " + numberText(total) + " for " +
                                    std::to_string(textTokenCount) + " text tokens at speed " + numberText(speed) +
                                    " is out of range (shorter text, a longer prompt transcript or a higher speed " +
                                    "required)");
  }
  return static_cast<int>(total);
}

std::vector<double> timeSteps(int numSteps, double tShift) {
  std::vector<double> steps;
  for (int j = 0; j <= numSteps; ++j) {
    const double u = static_cast<double>(j) / numSteps;
    // The curve keeps the ends at 0 and 1 and bends the middle: with tShift 0.5, u = 0.5 gives
    // 0.25 / 0.75, about 0.33, so the early steps are shorter.
    steps.push_back(tShift * u / ((tShift - 1.0) * u + 1.0));
  }
  return steps;
}

std::vector<int> tokensIndex(int tokensCount, int featuresLength) {
  const int a = tokensCount > 0 ? featuresLength / tokensCount : 0;
  if (a < 1) throw LuxTtsError::degenerateDuration(featuresLength, tokensCount);
  // Prefilling with tokensCount leaves the remainder on the pad slot: 3 tokens over 11 frames give
  // a = 3, and frames 9 and 10 keep the value 3.
  std::vector<int> index(static_cast<std::size_t>(featuresLength), tokensCount);
  for (int i = 0; i < tokensCount; ++i) {
    for (int k = 0; k < a; ++k) index[static_cast<std::size_t>(i * a + k)] = i;
  }
  return index;
}

std::vector<double> anchorEulerUpdate(const std::vector<double>& x, const std::vector<double>& v, double tCur,
                                      double tNext, bool isLast) {
  if (x.size() != v.size()) {
    throw std::invalid_argument("anchored Euler update of " + std::to_string(x.size()) + " values with " +
                                std::to_string(v.size()) + " velocities");
  }
  std::vector<double> out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double x1 = x[i] + (1.0 - tCur) * v[i];
    // x - tCur v and x1 are the straight line's ends at times 0 and 1, blended at tNext. For x =
    // 1, v = 2, tCur = 0.5 and tNext = 0.75 they are 0 and 2, giving 1.5.
    out[i] = isLast ? x1 : (1.0 - tNext) * (x[i] - tCur * v[i]) + tNext * x1;
  }
  return out;
}

}  // namespace vocastrand::luxtts::LuxTtsSolver
