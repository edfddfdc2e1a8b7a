#include "normalization/src/itn/en/fraction.hpp"

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "normalization/src/itn/en/cardinal.hpp"
#include "normalization/src/itn/en/ordinal.hpp"
#include "normalization/src/itn/en/text.hpp"

namespace itn::en::fraction {

namespace {

struct Denominator {
  std::int64_t value;
  bool plural;
};

// "half", "quarter" and their plurals; the ordinal words "third" .. "ninetieth" in either number;
// "hundredths" .. "billionths" in the plural only. "first" and "second" are no denominators.
std::optional<Denominator> denominatorOf(std::string_view word) {
  if (word == "half") return Denominator{2, false};
  if (word == "quarter") return Denominator{4, false};
  if (word == "halves") return Denominator{2, true};
  if (word == "quarters") return Denominator{4, true};
  const bool plural = text::endsWith(word, "s");
  if (plural) word.remove_suffix(1);
  const auto value = ordinal::ordinal_word_value(word);
  if (!value || *value < 3) return std::nullopt;
  if (*value >= 100 && !plural) return std::nullopt;
  return Denominator{*value, plural};
}

// The numerator of "<words> <denominator>": positive, exactly 1 before a singular denominator.
std::optional<cardinal::i128> numeratorOf(std::string_view words, const Denominator& denominator) {
  const auto value = cardinal::words_to_number(words);
  if (!value || *value <= 0) return std::nullopt;
  if (!denominator.plural && *value != 1) return std::nullopt;
  return value;
}

std::string written(cardinal::i128 numerator, std::int64_t denominator) {
  return text::decimal(numerator) + "/" + std::to_string(denominator);
}

// "<whole> and <proper fraction>": "one and a half" is 1 1/2, "two and three quarters" 2 3/4.
std::optional<std::string> mixedNumber(const std::vector<std::string_view>& words, const Denominator& denominator) {
  const std::size_t last = words.size() - 1;
  for (std::size_t k = last; k-- > 1;) {
    if (words[k] != "and") continue;
    if (k + 1 >= last) return std::nullopt;
    const auto whole = cardinal::words_to_number(text::joinWords(words, 0, k));
    if (!whole || *whole <= 0) return std::nullopt;
    const bool article = k + 2 == last && (words[k + 1] == "a" || words[k + 1] == "an");
    const auto numerator = article && !denominator.plural
                               ? std::optional<cardinal::i128>(1)
                               : numeratorOf(text::joinWords(words, k + 1, last), denominator);
    if (!numerator || *numerator >= denominator.value) return std::nullopt;
    return text::decimal(*whole) + " " + written(*numerator, denominator.value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> parse(std::string_view input) {
  const std::string lowered = text::lower(input);
  const std::vector<std::string_view> words = text::splitWhiteSpace(lowered);
  if (words.size() < 2) return std::nullopt;
  const auto denominator = denominatorOf(words.back());
  if (!denominator) return std::nullopt;
  if (const auto mixed = mixedNumber(words, *denominator)) return mixed;
  // A whole number joined by "and" that is no mixed number must not lose its whole part to the
  // reading that drops "and" and "a" ("one and a halves"), nor become a digit string ("one and
  // five quarters" is not 15/4); "one hundred and five halves" is still 105/2.
  bool joined = false;
  bool digitWordsOnly = true;
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == "and") {
      joined = true;
      if (i + 1 < words.size() && (words[i + 1] == "a" || words[i + 1] == "an")) return std::nullopt;
    } else if (words[i] != "a" && !cardinal::single_digit_char(words[i])) {
      digitWordsOnly = false;
    }
  }
  if (joined && digitWordsOnly) return std::nullopt;
  const auto numerator = numeratorOf(text::joinWords(words, 0, words.size() - 1), *denominator);
  if (!numerator) return std::nullopt;
  return written(*numerator, denominator->value);
}

}  // namespace itn::en::fraction
