/*
 * Formats floating-point numbers as locale-independent text with std::to_chars, and widens a float
 * by printing it and reading that text back as a double.
 */
#include "speech/foundation/NumberText.hpp"

#include <charconv>
#include <cmath>

namespace vocastrand {
namespace {

template <class Number>
std::string shortestText(Number value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  const Number magnitude = std::fabs(value);
  // 0.0001 is still positional and 1e16 is the first value above that is not; zero needs its own
  // test because it lies below the range.
  const bool positional = magnitude == 0 || (magnitude >= Number(1e-4) && magnitude < Number(1e16));
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, positional ? std::chars_format::fixed : std::chars_format::scientific);
  std::string text(buffer, result.ptr);
  // A whole number in fixed form has no point, so 3 comes out as "3" and becomes "3.0"; "1e+16"
  // has an e and stays.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string numberText(double value) { return shortestText(value); }
std::string numberText(float value) { return shortestText(value); }

double decimalDouble(float value) {
  if (!std::isfinite(value)) return value;
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  double widened = value;
  std::from_chars(buffer, written.ptr, widened);
  return widened;
}

}  // namespace vocastrand
