/*
 * Interpolates linearly between the rho-th roots of the two noise limits and raises each point
 * back to the power rho, so a rho above 1 packs the levels closer together towards the low end.
 */
#include <cmath>
#include <stdexcept>
#include <string>

#include "speech/tts/styletts2/StyleTTS2Constants.hpp"

namespace vocastrand::tts::styletts2::StyleTTS2DiffusionSchedule {

std::vector<double> karrasSigmas(int numSteps, double sigmaMin, double sigmaMax, double rho) {
  if (numSteps < 2) {
    throw std::invalid_argument("karrasSigmas needs at least 2 steps, got " + std::to_string(numSteps));
  }
  const double a = std::pow(sigmaMax, 1.0 / rho);
  const double b = std::pow(sigmaMin, 1.0 / rho);
  // The loop leaves the extra last element alone, so its initial 0.0 becomes the closing level.
  std::vector<double> sigmas(static_cast<std::size_t>(numSteps) + 1, 0.0);
  for (int i = 0; i < numSteps; ++i) {
    // Five steps give the fractions 0, 0.25, 0.5, 0.75 and 1; a single step would divide by zero.
    const double fraction = static_cast<double>(i) / static_cast<double>(numSteps - 1);
    sigmas[static_cast<std::size_t>(i)] = std::pow(a + fraction * (b - a), rho);
  }
  return sigmas;
}

}  // namespace vocastrand::tts::styletts2::StyleTTS2DiffusionSchedule
