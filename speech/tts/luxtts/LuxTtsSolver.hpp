#pragma once
// The numeric steps of one LuxTTS flow-matching pass: the frame estimate, the solver's time
// schedule, the frame-to-token map and the anchored Euler update. Pure functions.

#include <vector>

namespace vocastrand::luxtts::LuxTtsSolver {

// promptFrames + ceil(promptFrames / promptTokenCount * textTokenCount / speed), in double
// precision in that order. An estimate that is not finite or does not fit an int (a positive speed
// close to 0, or no prompt tokens) throws LuxTtsError::inputTooLong instead of converting it.
int featuresLength(int promptFrames, int promptTokenCount, int textTokenCount, double speed);

// numSteps + 1 times: t_j = s u / ((s - 1) u + 1) with u = j / numSteps.
std::vector<double> timeSteps(int numSteps, double tShift);

// featuresLength entries: token i owns frames i a ... i a + a - 1 with a = featuresLength /
// tokensCount; the frames after the last token hold tokensCount (the pad slot). Throws
// LuxTtsError::degenerateDuration when a < 1.
std::vector<int> tokensIndex(int tokensCount, int featuresLength);

// x1 = x + (1 - tCur) v; the result is x1 when isLast, else (1 - tNext)(x - tCur v) + tNext x1.
// Throws std::invalid_argument when x and v differ in length.
std::vector<double> anchorEulerUpdate(const std::vector<double>& x, const std::vector<double>& v, double tCur,
                                      double tNext, bool isLast);

}  // namespace vocastrand::luxtts::LuxTtsSolver
