#pragma once
// The natural logarithm, sine and cosine of single-precision arguments as the floats nearest their
// exact values, faster than the C library's float functions (which may miss by a unit in the last
// place): inline, branch-free, in double precision, and exact steps that need no fused multiply-add.
//
// - nearestLog(x): positive normal x (no checks). x = 2^k z with z in [0.7, 1.4); z is placed in
//   one of 128 intervals whose 1/c is held with 28 significant bits, so r = z / c − 1 = z · (1/c) − 1
//   is exact; ln x = k ln 2 − ln(1/c) + log1p(r), log1p from its series to r^7 (|r| <= 2^-7; the
//   two intervals around 1 have 1/c = 1 so results near 0 keep their relative accuracy).
// - nearestSinCos(theta): 0 <= theta <= 6.2831855. theta = a + r with a the nearest of 65 angles
//   j · 2 pi / 64 (as doubles; r = theta − a is exact, |r| <= pi / 64), sin r and cos r − 1 from
//   their series to r^9 and r^8, then the angle-sum formulas with the table's sin a and cos a.
// The relative error before the final rounding is a few units of 2^-53. The tests compare every
// argument the paired Gaussian source can produce, and samples over both domains, with the
// extended-precision functions: all results are the nearest floats.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

namespace vocastrand::tts::nearestmath {

namespace detail {

inline constexpr int logIntervalBits = 7;
inline constexpr std::uint32_t logOffset = 0x3f330000;  // 0.69921875: z lies in [0.7, 1.4)

struct LogTable {
  std::array<double, 1 << logIntervalBits> inverseCentre;
  std::array<double, 1 << logIntervalBits> logCentre;  // −ln(inverseCentre), so ln(c) exactly as held
};

inline LogTable makeLogTable() {
  LogTable table{};
  constexpr std::uint32_t width = 1U << (23 - logIntervalBits);
  for (std::uint32_t i = 0; i < table.inverseCentre.size(); ++i) {
    const double low = std::bit_cast<float>(logOffset + i * width);
    const double high = std::bit_cast<float>(logOffset + (i + 1) * width);
    double inverse = 2.0 / (low + high);
    // 28 significant bits: times a 24-bit z the product is exact in double.
    int exponent = 0;
    const double fraction = std::frexp(inverse, &exponent);
    inverse = std::ldexp(std::nearbyint(std::ldexp(fraction, 28)), exponent - 28);
    // The intervals on either side of 1 use c = 1: r = z − 1 exactly and no table term.
    if (low <= 1.0 && 1.0 <= high) inverse = 1.0;
    table.inverseCentre[i] = inverse;
    table.logCentre[i] = inverse == 1.0 ? 0.0 : -std::log(inverse);
  }
  return table;
}

inline const LogTable& logTable() {
  static const LogTable table = makeLogTable();
  return table;
}

inline constexpr int angleSteps = 64;

// An angle j · 2 pi / 64 as a double, with the double sine and cosine of that double.
struct AngleEntry {
  double angle;
  double sine;
  double cosine;
};

inline const std::array<AngleEntry, angleSteps + 1>& angleTable() {
  static const auto table = [] {
    std::array<AngleEntry, angleSteps + 1> made{};
    for (int j = 0; j <= angleSteps; ++j) {
      const double angle = j * (6.283185307179586 / angleSteps);
      made[j] = {angle, std::sin(angle), std::cos(angle)};
    }
    return made;
  }();
  return table;
}

}  // namespace detail

// The float nearest ln(x) for a positive normal float x.
inline float nearestLog(float x) noexcept {
  const detail::LogTable& table = detail::logTable();
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  const std::uint32_t shifted = bits - detail::logOffset;
  const auto interval = (shifted >> (23 - detail::logIntervalBits)) & ((1U << detail::logIntervalBits) - 1);
  const std::int32_t k = static_cast<std::int32_t>(shifted) >> 23;
  const double z = std::bit_cast<float>(bits - (shifted & 0xff800000U));
  const double r = z * table.inverseCentre[interval] - 1.0;  // exact
  const double r2 = r * r;
  // log1p(r) = r − r²/2 + r³/3 − r⁴/4 + r⁵/5 − r⁶/6 + r⁷/7
  const double tail = (-1.0 / 2 + r * (1.0 / 3)) + r2 * ((-1.0 / 4 + r * (1.0 / 5)) + r2 * (-1.0 / 6 + r * (1.0 / 7)));
  const double head = static_cast<double>(k) * 0x1.62e42fefa39efp-1 + table.logCentre[interval];
  return static_cast<float>(head + (r + r2 * tail));
}

// The floats nearest sin(theta) and cos(theta) for 0 <= theta <= 6.2831855 (2 pi rounded up);
// outside that range the values are wrong (the table is never read outside its bounds).
inline void nearestSinCos(float theta, float& sine, float& cosine) noexcept {
  const double x = theta;
  // j = the nearest integer to x / (2 pi / 64), by the 1.5 · 2^52 rounding trick (default rounding).
  constexpr double roundingShift = 0x1.8p52;
  const double shifted = x * (detail::angleSteps / 6.283185307179586) + roundingShift;
  const auto j = std::min(static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(shifted)),
                          static_cast<std::uint32_t>(detail::angleSteps));
  const detail::AngleEntry& entry = detail::angleTable()[j];
  const double r = x - entry.angle;  // exact: x and the angle are within a factor of 2 (or j = 0)
  const double z = r * r;
  const double z2 = z * z;
  const double sinR = r + (r * z) * ((-1.0 / 6 + z * (1.0 / 120)) + z2 * (-1.0 / 5040 + z * (1.0 / 362880)));
  const double cosRMinusOne = z * ((-1.0 / 2 + z * (1.0 / 24)) + z2 * (-1.0 / 720 + z * (1.0 / 40320)));
  sine = static_cast<float>(entry.sine + (entry.sine * cosRMinusOne + entry.cosine * sinR));
  cosine = static_cast<float>(entry.cosine + (entry.cosine * cosRMinusOne - entry.sine * sinR));
}

}  // namespace vocastrand::tts::nearestmath
