// Every English spoken-to-written class and both spoken-to-written drivers, fed random number
// words, unit and date words, letters whose lower-case form has another byte length, and
// ill-formed bytes. Built with AddressSanitizer and UndefinedBehaviorSanitizer: a slice inside a
// character or a read past a text fails the program. Results must be deterministic and, for
// well-formed input, well-formed UTF-8.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "normalization/src/itn/en/cardinal.hpp"
#include "normalization/src/itn/en/date.hpp"
#include "normalization/src/itn/en/decimal.hpp"
#include "normalization/src/itn/en/electronic.hpp"
#include "normalization/src/itn/en/fraction.hpp"
#include "normalization/src/itn/en/measure.hpp"
#include "normalization/src/itn/en/money.hpp"
#include "normalization/src/itn/en/ordinal.hpp"
#include "normalization/src/itn/en/punctuation.hpp"
#include "normalization/src/itn/en/telephone.hpp"
#include "normalization/src/itn/en/time.hpp"
#include "normalization/src/itn/en/whitelist.hpp"
#include "normalization/src/itn/en/word.hpp"
#include "normalization/src/itn_drivers.hpp"
#include "normalization/src/utf8.hpp"

namespace {

using Parser = std::function<std::optional<std::string>(std::string_view)>;

const std::vector<Parser>& parsers() {
  static const std::vector<Parser> all = {
      [](std::string_view t) { return itn::en::cardinal::parse_with_reading(t, itn::en::cardinal::words_to_number); },
      [](std::string_view t) {
        return itn::en::cardinal::parse_with_reading(t, itn::en::cardinal::words_to_number_aviation);
      },
      itn::en::ordinal::parse,     itn::en::decimal::parse,   itn::en::fraction::parse, itn::en::money::parse,
      itn::en::date::parse,        itn::en::time::parse,      itn::en::telephone::parse, itn::en::electronic::parse,
      itn::en::whitelist::parse,   itn::en::whitelist::parse_span, itn::en::punctuation::parse, itn::en::word::parse,
      itn::en::measure::parse,
      [](std::string_view t) { return std::optional<std::string>(drivers::normalize_inner(t, false)); },
      [](std::string_view t) {
        return std::optional<std::string>(drivers::normalize_sentence_inner(t, 16, false, true));
      },
      [](std::string_view t) { return std::optional<std::string>(drivers::normalize_sentence_inner(t, 3, true, false)); },
  };
  return all;
}

constexpr std::array<const char*, 78> kVocabulary = {
    "one", "two", "three", "five", "seven", "nine", "oh", "o", "zero", "ten", "twelve", "nineteen", "twenty",
    "forty", "ninety", "hundred", "thousand", "million", "billion", "trillion", "sextillion", "lakh", "crore",
    "a", "and", "minus", "negative", "point", "dot", "at", "slash", "colon", "dash", "underscore", "plus",
    "double", "triple", "ssn", "is", "first", "second", "third", "twentieth", "hundredth", "thousandth",
    "half", "halves", "quarters", "thirds", "dollars", "dollar", "cents", "cent", "yen", "won", "yuan",
    "january", "may", "the", "of", "eighties", "b", "c", "a m", "p m", "est", "g m t", "o'clock", "past",
    "quarter", "to", "minutes", "kilometers", "per", "hour", "square", "cubic", "percent"};

// Letters whose lower-case form is longer or shorter than they are, and a few others.
constexpr std::array<const char*, 10> kOddLetters = {"\u0130", "\u212A", "\u1E9E", "\u03A3", "\u00C9",
                                                     "E\u0301", "\uFB00", "\u0149", "\u2126", "\u00A0"};

std::string randomText(std::mt19937& rng) {
  std::uniform_int_distribution<int> length(0, 12);
  std::uniform_int_distribution<int> kind(0, 9);
  std::string out;
  const int words = length(rng);
  for (int i = 0; i < words; ++i) {
    if (i > 0) out += (kind(rng) == 0 ? "  " : " ");
    switch (kind(rng)) {
      case 0: out += kOddLetters[rng() % kOddLetters.size()]; break;
      case 1: {
        std::string word = kVocabulary[rng() % kVocabulary.size()];
        word.insert(rng() % (word.size() + 1), kOddLetters[rng() % kOddLetters.size()]);
        out += word;
        break;
      }
      case 2: out += static_cast<char>("!,.?;:'\"()-"[rng() % 11]); break;
      case 3: {
        std::string word = kVocabulary[rng() % kVocabulary.size()];
        for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        out += word;
        break;
      }
      default: out += kVocabulary[rng() % kVocabulary.size()];
    }
  }
  return out;
}

TEST(ItnFuzz, EveryClassAndDriverStaysInsideItsTextAndIsDeterministic) {
  std::mt19937 rng(20261213);
  for (int round = 0; round < 1500; ++round) {
    const std::string text = randomText(rng);
    for (const Parser& parse : parsers()) {
      const auto first = parse(text);
      const auto second = parse(text);
      ASSERT_EQ(first, second) << text;
      if (first) {
        ASSERT_TRUE(utf8::valid(*first)) << text << " -> " << *first;
      }
    }
  }
}

// The sentence drivers read an ill-formed byte as one U+FFFD and never drop it: their output is
// well-formed and holds exactly one replacement character. (The byte goes between characters, so
// that it breaks none.)
TEST(ItnFuzz, IllFormedBytesAreReadAsOneReplacementCharacter) {
  const std::vector<Parser> sentenceDrivers(parsers().end() - 2, parsers().end());
  std::mt19937 rng(7);
  for (int round = 0; round < 600; ++round) {
    std::string text = randomText(rng);
    std::size_t at = rng() % (text.size() + 1);
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    text.insert(at, std::string(1, static_cast<char>(0x80 + rng() % 0x80)));
    for (const Parser& parse : sentenceDrivers) {
      const auto out = parse(text);
      ASSERT_TRUE(out) << text;
      ASSERT_TRUE(utf8::valid(*out)) << text << " -> " << *out;
      std::size_t replacements = 0;
      for (std::size_t at = out->find("\xEF\xBF\xBD"); at != std::string::npos; at = out->find("\xEF\xBF\xBD", at + 3)) {
        ++replacements;
      }
      EXPECT_EQ(replacements, 1u) << text << " -> " << *out;
    }
  }
}

// Thousands of number words are read whole: every "nine" becomes one digit 9 wherever a reading
// is given, and a run of scale words leaves no word behind.
TEST(ItnFuzz, LongRunsOfNumberWordsAreReadWhole) {
  std::string longDigits;
  for (int i = 0; i < 3000; ++i) longDigits += "nine ";
  std::string longScales;
  for (int i = 0; i < 3000; ++i) longScales += "hundred thousand ";
  std::size_t readings = 0;
  for (const Parser& parse : parsers()) {
    if (const auto digits = parse(longDigits)) {
      ++readings;
      EXPECT_EQ(std::count(digits->begin(), digits->end(), '9'), 3000) << digits->substr(0, 80);
      EXPECT_EQ(digits->find_first_not_of("9 "), std::string::npos) << digits->substr(0, 80);
    }
    if (const auto scales = parse(longScales)) {
      ++readings;
      EXPECT_EQ(scales->find_first_not_of("0123456789 "), std::string::npos) << scales->substr(0, 80);
      EXPECT_LT(scales->size(), longScales.size());
      EXPECT_NE(scales->find_first_of("123456789"), std::string::npos) << scales->substr(0, 80);
    }
  }
  // The cardinal readers (plain and aviation) read the scales; the telephone class and the three
  // drivers read the digits.
  EXPECT_GE(readings, 8u);
  EXPECT_EQ(itn::en::cardinal::parse_with_reading(longScales, itn::en::cardinal::words_to_number), "300000000");
}

}  // namespace
