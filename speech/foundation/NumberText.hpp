#pragma once
// Numbers as the system's texts show them (log lines, reports, error text forms, JSON, command
// arguments), in the C notation whatever the process locale says (under de_DE.UTF-8 printf's
// "%.1f" writes "9,0"; these never do).
//  - numberText: the shortest decimal form that reads back as the same value, with at least one
//    decimal place, positional from 1e-4 up to 1e16 and in exponent form outside ("1e-05",
//    "1e+16"), "nan", "inf" and "-inf" for the values that are not finite. A float is written as a
//    float ("42.7"), never widened first.
//  - fixedDecimals: what "%.Nf" writes in the C locale: exactly `decimals` digits after the point
//    (no point when 0), rounded to nearest from the exact binary value ("9.0", "0.13", "1234");
//    "nan", "inf" and "-inf" for the values that are not finite.
// Header-only, so that programs that do not link the speech package (the app, the island) write
// their numbers with the same code.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace vocastrand {

namespace numbertext_detail {

inline std::string notFinite(double value) {
  if (std::isnan(value)) return "nan";
  return value > 0 ? "inf" : "-inf";
}

template <class Number>
std::string shortest(Number value) {
  if (!std::isfinite(value)) return notFinite(static_cast<double>(value));
  const Number magnitude = std::fabs(value);
  const bool positional = magnitude == 0 || (magnitude >= Number(1e-4) && magnitude < Number(1e16));
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    positional ? std::chars_format::fixed : std::chars_format::scientific);
  std::string text(buffer, result.ptr);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace numbertext_detail

inline std::string numberText(double value) { return numbertext_detail::shortest(value); }
inline std::string numberText(float value) { return numbertext_detail::shortest(value); }

inline std::string fixedDecimals(double value, int decimals) {
  if (!std::isfinite(value)) return numbertext_detail::notFinite(value);
  decimals = std::max(decimals, 0);
  // The largest double has 309 digits before the point.
  std::string text(320 + static_cast<std::size_t>(decimals), '\0');
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, decimals);
  text.resize(static_cast<std::size_t>(result.ptr - text.data()));
  return text;
}

// The double that a float's shortest text names (42.7f becomes 42.7, not 42.70000076293945), for
// writers such as JSON that store every number as a double. Values that are not finite stay as they
// are.
inline double decimalDouble(float value) {
  if (!std::isfinite(value)) return value;
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  double widened = value;
  std::from_chars(buffer, written.ptr, widened);
  return widened;
}

}  // namespace vocastrand
