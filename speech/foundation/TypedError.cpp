#include "speech/foundation/TypedError.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vocastrand {

// Shortest round-trip form with at least one decimal place, as doubles print when described.
std::string TextForm::formatNumber(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
  char buffer[400];
  const double magnitude = std::fabs(value);
  const bool positional = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16);
  for (int precision = positional ? 0 : 1; precision <= 17; ++precision) {
    std::snprintf(buffer, sizeof buffer, positional ? "%.*f" : "%.*g", precision, value);
    if (std::strtod(buffer, nullptr) == value) break;
  }
  std::string text = buffer;
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

}  // namespace vocastrand
