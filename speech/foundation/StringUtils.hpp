#pragma once
// Small text helpers: decimal integers as written by people and programs, and edit distance with
// unit costs (insert, delete, substitute; no transpositions), case-sensitive.

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vocastrand::StringUtils {

// The whole text read as a decimal integer: an optional "+" or "-", then one or more ASCII digits
// and nothing else, within the signed 64-bit range ("+-5", " 5", "5 " and "" do not qualify).
std::optional<std::int64_t> parseDecimalInteger(std::string_view text);

// The whole text read as a 32-bit float by the C library's conversion in the C locale (so the
// decimal point is "." whatever the process locale): decimal and hexadecimal forms with optional
// sign, fraction and exponent, and the words for infinity and not-a-number. Nothing when the text
// is empty, begins with white space (which the conversion itself would skip), or has characters
// the conversion does not consume ("2.0 ", "1.5x"). Out-of-range values come back as the
// conversion gives them (infinity, or a denormal or zero).
std::optional<float> parseFloat(std::string_view text);

// Over any two sequences whose elements compare with == (texts take the overload below).
template <class Sequence>
  requires(!std::is_convertible_v<const Sequence&, std::string_view>)
int levenshteinDistance(const Sequence& first, const Sequence& second) {
  const auto m = static_cast<std::size_t>(std::size(first));
  const auto n = static_cast<std::size_t>(std::size(second));
  if (m == 0) return static_cast<int>(n);
  if (n == 0) return static_cast<int>(m);
  // Two rows of the (m + 1) x (n + 1) table are enough.
  std::vector<int> previous(n + 1), current(n + 1);
  std::iota(previous.begin(), previous.end(), 0);
  auto a = std::begin(first);
  for (std::size_t i = 1; i <= m; ++i, ++a) {
    current[0] = static_cast<int>(i);
    auto b = std::begin(second);
    for (std::size_t j = 1; j <= n; ++j, ++b) {
      const int substitution = previous[j - 1] + (*a == *b ? 0 : 1);
      current[j] = std::min({substitution, current[j - 1] + 1, previous[j] + 1});
    }
    std::swap(previous, current);
  }
  return previous[n];
}

// Over user-perceived characters (extended grapheme clusters) of two UTF-8 texts; two characters
// are equal when they are canonically equivalent (precomposed é equals e + combining acute).
int levenshteinDistance(std::string_view first, std::string_view second);

}  // namespace vocastrand::StringUtils
