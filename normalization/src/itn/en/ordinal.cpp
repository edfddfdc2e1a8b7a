/*
 * Reads a spoken ordinal through its last word and writes it as digits with a suffix. The last
 * word is looked up in tables built on first use from the word pairs of the written-to-spoken
 * side, and the words in front go to the cardinal reader. A scale ordinal is turned back into its
 * cardinal word and read together with them, while a smaller ordinal is added to their value, so
 * parse keeps the two on separate paths.
 */
#include "normalization/src/itn/en/ordinal.hpp"

#include <unordered_map>

#include "normalization/src/itn/en/cardinal.hpp"
#include "normalization/src/itn/en/text.hpp"
#include "normalization/src/tn/en/ordinal.hpp"

namespace itn::en::ordinal {

namespace {

using Table = std::unordered_map<std::string_view, std::int64_t>;

struct Tables {
  Table ones;    // "zeroth" .. "nineteenth"
  Table tens;    // "twentieth" .. "ninetieth"
  Table scales;  // "hundredth" .. "billionth"
};

// Built from the cardinal-to-ordinal word pairs of the written-to-spoken side.
const Tables& tables() {
  static const Tables built = [] {
    // The keys are views, not copies, so the characters behind kOrdinalWords must live as long as
    // these tables.
    Tables t;
    t.ones.emplace("zeroth", 0);
    for (const auto& [cardinalWord, ordinalWord] : tn::en::ordinal::kOrdinalWords) {
      if (const auto ones = cardinal::ones_value(cardinalWord)) {
        t.ones.emplace(ordinalWord, *ones);
      } else if (const auto tens = cardinal::tens_value(cardinalWord)) {
        t.tens.emplace(ordinalWord, *tens);
      } else if (const auto scale = cardinal::scale_value(cardinalWord); scale && *scale <= 1000000000) {
        // The cap makes this narrowing lossless. A larger scale ordinal gets no entry, so parse
        // returns nothing for it.
        t.scales.emplace(ordinalWord, static_cast<std::int64_t>(*scale));
      }
    }
    return t;
  }();
  return built;
}

std::optional<std::int64_t> find(const Table& table, std::string_view word) {
  const auto it = table.find(word);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

std::string written(std::int64_t value) { return std::to_string(value) + std::string(suffix(value)); }

// The cardinal word of a scale ordinal ("hundredth" -> "hundred").
std::string_view scaleCardinal(std::string_view ordinalWord) {
  for (const auto& [cardinalWord, word] : tn::en::ordinal::kOrdinalWords) {
    if (word == ordinalWord) return cardinalWord;
  }
  return {};
}

}  // namespace

std::string_view suffix(std::int64_t value) {
  const std::int64_t lastTwo = value % 100;
  // Tested before the last digit: 111 ends in 1 but takes "th", while 121 takes "st".
  if (lastTwo == 11 || lastTwo == 12 || lastTwo == 13) return "th";
  switch (value % 10) {
    case 1: return "st";
    case 2: return "nd";
    case 3: return "rd";
    default: return "th";
  }
}

std::optional<std::int64_t> ordinal_word_value(std::string_view word) {
  if (const auto v = find(tables().ones, word)) return v;
  if (const auto v = find(tables().tens, word)) return v;
  return find(tables().scales, word);
}

std::optional<std::string> parse(std::string_view input) {
  const std::string lowered = text::lower(input);
  const std::vector<std::string_view> words = text::splitWhiteSpace(lowered);
  if (words.empty()) return std::nullopt;
  const std::string_view last = words.back();
  const auto scale = find(tables().scales, last);
  const auto value = scale ? scale : ordinal_word_value(last);
  if (!value) return std::nullopt;
  if (words.size() == 1) return written(*value);
  const std::string head = text::joinWords(words, 0, words.size() - 1);
  const auto headValue = cardinal::words_to_number(head);
  if (!headValue) return std::nullopt;
  if (scale) {
    // A scale ordinal scales only the group in front of it, as the cardinal reading does:
    // "one thousand two hundredth" is 1200th (one thousand, then two hundred).
    const auto whole = cardinal::words_to_number(head + " " + std::string(scaleCardinal(last)));
    // The cardinal value can be wider than 64 bits, so its range is checked before narrowing.
    if (!whole || *whole > INT64_MAX || *whole < INT64_MIN) return std::nullopt;
    return written(static_cast<std::int64_t>(*whole));
  }
  const auto t = static_cast<std::int64_t>(*headValue);
  // An ordinal below ten needs a front part ending in 0, a larger one a front part ending in 00.
  // "twenty first" is 20 + 1, so "21st", but "twenty eleventh" fails because 20 % 100 is not 0.
  const std::int64_t unit = *value < 10 ? 10 : 100;
  std::int64_t v = 0;
  if (t % unit != 0 || __builtin_add_overflow(t, *value, &v)) return std::nullopt;
  return written(v);
}

}  // namespace itn::en::ordinal
