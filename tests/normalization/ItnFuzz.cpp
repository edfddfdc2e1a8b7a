// Every English spoken-to-written class and both spoken-to-written drivers, fed random number
// words, unit and date words, letters whose lower-case form has another byte length, and
// ill-formed bytes. Built with AddressSanitizer and UndefinedBehaviorSanitizer: a slice inside a
// character or a read past a text fails the program. Results must be deterministic and, for
// well-formed input, well-formed UTF-8.
#include <gtest/gtest.h>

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

TEST(ItnFuzz, IllFormedBytesAndLongInputsAreReadSafely) {
  std::mt19937 rng(7);
  for (int round = 0; round < 600; ++round) {
    std::string text = randomText(rng);
    text.insert(rng() % (text.size() + 1), std::string(1, static_cast<char>(0x80 + rng() % 0x80)));
    for (const Parser& parse : parsers()) {
      const auto first = parse(text);
      ASSERT_EQ(first, parse(text)) << text;
    }
  }
  std::string longDigits;
  for (int i = 0; i < 3000; ++i) longDigits += "nine ";
  std::string longScales;
  for (int i = 0; i < 3000; ++i) longScales += "hundred thousand ";
  for (const Parser& parse : parsers()) {
    EXPECT_EQ(parse(longDigits), parse(longDigits));
    EXPECT_EQ(parse(longScales), parse(longScales));
  }
}

}  // namespace
