// Random and hostile inputs for the English written-to-spoken classes and drivers: random
// Unicode, random digits and symbols, ill-formed UTF-8 and very long texts. Built with AddressSanitizer and
// UndefinedBehaviorSanitizer, so any out-of-bounds read, overflow or leak fails the run; each
// reading is also checked to be well-formed, NUL-free and the same on a second call.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "normalization/src/tn/en/address.hpp"
#include "normalization/src/tn/en/cardinal.hpp"
#include "normalization/src/tn/en/date.hpp"
#include "normalization/src/tn/en/decimal.hpp"
#include "normalization/src/tn/en/electronic.hpp"
#include "normalization/src/tn/en/fraction.hpp"
#include "normalization/src/tn/en/math.hpp"
#include "normalization/src/tn/en/measure.hpp"
#include "normalization/src/tn/en/money.hpp"
#include "normalization/src/tn/en/ordinal.hpp"
#include "normalization/src/tn/en/range.hpp"
#include "normalization/src/tn/en/roman.hpp"
#include "normalization/src/tn/en/serial.hpp"
#include "normalization/src/tn/en/telephone.hpp"
#include "normalization/src/tn/en/text.hpp"
#include "normalization/src/tn/en/time.hpp"
#include "normalization/src/tn/en/whitelist.hpp"
#include "normalization/src/tn/en/word.hpp"
#include "normalization/src/tn_drivers.hpp"
#include "normalization/src/utf8.hpp"

namespace {

using Parser = std::optional<std::string> (*)(std::string_view);

// A plain function pointer, so a class can join the table only if its parse function has exactly
// this signature.
struct NamedParser {
  const char* name;
  Parser parse;
};

// The size must follow the list: with too few rows the last entries would hold null pointers, and
// calling one would crash the run. The name is used only in failure messages.
const std::array<NamedParser, 17> kClasses = {{
    {"whitelist", tn::en::whitelist::parse}, {"math", tn::en::math::parse},
    {"roman", tn::en::roman::parse},         {"money", tn::en::money::parse},
    {"measure", tn::en::measure::parse},     {"address", tn::en::address::parse},
    {"date", tn::en::date::parse},           {"time", tn::en::time::parse},
    {"fraction", tn::en::fraction::parse},   {"electronic", tn::en::electronic::parse},
    {"range", tn::en::range::parse},         {"telephone", tn::en::telephone::parse},
    {"ordinal", tn::en::ordinal::parse},     {"decimal", tn::en::decimal::parse},
    {"cardinal", tn::en::cardinal::parse},   {"serial", tn::en::serial::parse},
    {"word", tn::en::word::parse},
}};

bool wellFormed(std::string_view s) { return utf8::valid(s); }

// Characters the classes look for, so that random texts reach deep into their readings.
const std::vector<std::string>& interestingPieces() {
  // Every piece is valid UTF-8 by itself, so any chain of them is too. Adding or removing a piece
  // shifts the indexes drawn, and so changes the texts that each seed gives.
  static const std::vector<std::string> kPieces = {
      "0", "1", "2", "5", "9", "00", "19", "2024", ".", ",", ":", "/", "-", "+", "x", "X", "=", "*", "@",
      "#", "%", "&", "'", "(", ")", " ", "  ", "\t", "\n", "$", "US$", "\u20AC", "\u00A3", "\u00A5", "\u20A9",
      "\u00B0", "\u00B0C", "\u00B3", "\u00B2", "\u00A7", "\u2013", "\u00A0", "\u3000", "st", "nd", "rd", "th",
      "km", "m", "s", "kg", "sq ft", "pm", "a.m.", "est", "Q", "AD", "BC", "Jan", "may", "Sept", "the ",
      "mid-", "www.", "http://", "https:", "file:", ".com", ".uk", "jpg", "html", "earlyaccess", "IV", "viii",
      "Chapter ", "Henry ", "He ", "did", "MCMXCIX", "St", "Ave", "N ", "IL", "12345", "million", "billion",
      "thousand", "K", "M", "B", "k", "/hr", "ext", "e.g.", "Dr.", "U.S.", "\u00BD", "\u0301", "\U0001F600",
      "\xEF\xBF\xBD"};
  return kPieces;
}

// All texts come from one generator, so each depends on the seed and on every draw before it.
// Adding a call early in a test changes all later inputs.
class RandomTexts {
 public:
  explicit RandomTexts(std::uint64_t seed) : rng_(seed) {}

  std::string unicode(std::size_t length) {
    std::string out;
    // Ten equally likely values, of which 7, 8 and 9 fall to the default. With case 0 that makes
    // four in ten characters printable ASCII, enough for digits and signs to meet among the rarer
    // ranges.
    std::uniform_int_distribution<int> plane(0, 9);
    for (std::size_t i = 0; i < length; ++i) {
      char32_t cp = 0;
      switch (plane(rng_)) {
        case 0: cp = pick(0x20, 0x7E); break;
        case 1: cp = pick(0x80, 0x7FF); break;
        // This range stops at 0xD7FF and the next begins at 0xE000, which leaves out the
        // surrogates; they have no valid UTF-8 form and would spoil the well-formedness checks.
        case 2: cp = pick(0x800, 0xD7FF); break;
        case 3: cp = pick(0xE000, 0xFFFD); break;
        case 4: cp = pick(0x10000, 0x10FFFF); break;
        case 5: cp = pick(0x2000, 0x206F); break;  // spaces, dashes, marks
        case 6: cp = pick(0x300, 0x36F); break;    // combining marks
        default: cp = pick(0x21, 0x7E); break;
      }
      utf8::append(out, cp);
    }
    return out;
  }

  std::string pieces(std::size_t count) {
    const auto& all = interestingPieces();
    // Both ends of the distribution are included, hence the minus one.
    std::uniform_int_distribution<std::size_t> index(0, all.size() - 1);
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += all[index(rng_)];
    return out;
  }

  std::string bytes(std::size_t length) {
    std::uniform_int_distribution<int> byte(1, 255);
    // Starts at 1 so that no input holds a NUL; one found in a reading was then put there by the
    // class. The type is int because the standard defines this distribution for no character type.
    std::string out;
    for (std::size_t i = 0; i < length; ++i) out.push_back(static_cast<char>(byte(rng_)));
    return out;
  }

  // The upper bound is included and so is 0, so empty texts occur; callers that want at least one
  // piece add 1.
  std::size_t length(std::size_t most) { return std::uniform_int_distribution<std::size_t>(0, most)(rng_); }

 private:
  char32_t pick(char32_t low, char32_t high) {
    // Draws as a 32-bit integer and converts back, since char32_t is not a type the distribution
    // is defined for.
    return static_cast<char32_t>(std::uniform_int_distribution<std::uint32_t>(low, high)(rng_));
  }

  std::mt19937_64 rng_;
};

// Calls each class directly, with no class order in between, so that one which would rarely be
// reached in a sentence still sees every input.
void checkEveryClass(const std::string& input) {
  const bool inputWellFormed = wellFormed(input);
  for (const NamedParser& cls : kClasses) {
    const auto first = cls.parse(input);
    const auto second = cls.parse(input);
    // A failed ASSERT leaves only this function: the remaining classes are skipped for this input,
    // and the caller's loop goes on with the next one.
    ASSERT_EQ(first, second) << cls.name << " is not deterministic on \"" << input << '"';
    if (!first) continue;
    EXPECT_EQ(first->find('\0'), std::string::npos) << cls.name << " put a NUL into \"" << input << '"';
    // A class may copy parts of its input into the reading, so ill-formed input excuses ill-formed
    // output. The calls themselves still run under the sanitizers.
    if (inputWellFormed) {
      EXPECT_TRUE(wellFormed(*first)) << cls.name << " broke UTF-8 of \"" << input << "\": \"" << *first << '"';
    }
  }
}

TEST(TnFuzz, RandomUnicodeNeverBreaksAClass) {
  RandomTexts texts(0xC0FFEE);
  // The length counts characters, up to 24, which can be as many as 96 bytes.
  for (int i = 0; i < 3000; ++i) checkEveryClass(texts.unicode(texts.length(24)));
}

TEST(TnFuzz, RandomDigitsAndSymbolsNeverBreakAClass) {
  RandomTexts texts(20261213);
  // One to nine pieces. Short chains such as "1", "/", "2" often form something a class nearly or
  // fully reads, which is where its bounds are tested.
  for (int i = 0; i < 20000; ++i) checkEveryClass(texts.pieces(texts.length(8) + 1));
}

TEST(TnFuzz, IllFormedBytesNeverBreakAClass) {
  RandomTexts texts(7);
  for (int i = 0; i < 5000; ++i) checkEveryClass(texts.bytes(texts.length(16)));
}

TEST(TnFuzz, VeryLongInputsAreReadOrDeclinedWithoutFault) {
  RandomTexts texts(99);
  // Runs of digits this long overflow any built-in integer, and long runs of one character expose
  // deep recursion or repeated rescanning. The elements of a braced list are evaluated from left
  // to right, so the three random texts at the end draw from the generator in a fixed order.
  const std::vector<std::string> inputs = {
      std::string(200000, '9'),
      "-" + std::string(100000, '9'),
      std::string(50000, '9') + " km",
      "$" + std::string(60000, '1') + ".5M",
      std::string(40000, '1') + "/" + std::string(40000, '2'),
      "Chapter " + std::string(100000, 'M'),
      "Henry " + std::string(100000, 'I'),
      std::string(100000, ' ') + "5" + std::string(100000, '\t'),
      std::string(80000, '-'),
      std::string(80000, '.') + "com",
      "a@" + std::string(80000, 'x') + ".com",
      "https://" + std::string(50000, 'a') + "earlyaccess",
      "1:" + std::string(90000, '0'),
      "12/25/" + std::string(90000, '2'),
      std::string(100000, 's'),
      "1" + std::string(60000, '0') + "th",
      texts.pieces(20000),
      texts.unicode(50000),
      texts.bytes(50000),
  };
  for (const std::string& input : inputs) checkEveryClass(input);
}

// The sentence and whole-text drivers over every class: a sentence reading is never empty for
// a text with something in it, is well-formed and NUL-free, and is the same on a second call.
void checkDrivers(const std::string& input) {
  const std::string sentence = drivers::tn_normalize_sentence_with_max_span(input, 16);
  ASSERT_EQ(sentence, drivers::tn_normalize_sentence_with_max_span(input, 16)) << '"' << input << '"';
  // Only a text that trims to nothing may give an empty sentence, and it must do so; anything else
  // has to leave something behind, even if no class reads it.
  EXPECT_EQ(sentence.empty(), tn::en::text::trim(input).empty()) << '"' << input << '"';
  EXPECT_EQ(sentence.find('\0'), std::string::npos);
  // Here the check does not depend on the input, so callers must pass well-formed text; output of
  // bytes() would not fit.
  EXPECT_TRUE(wellFormed(sentence)) << '"' << input << "\" -> \"" << sentence << '"';
  const std::string wholeText = drivers::tn_normalize(input);
  EXPECT_EQ(wholeText.find('\0'), std::string::npos);
  EXPECT_TRUE(wellFormed(wholeText)) << '"' << input << "\" -> \"" << wholeText << '"';
}

TEST(TnFuzz, RandomSentencesOfDigitsSymbolsAndWords) {
  RandomTexts texts(424242);
  // One to 41 pieces, so many texts are longer than the span limit of 16 passed to the sentence
  // driver if they hold enough spaces.
  for (int i = 0; i < 3000; ++i) checkDrivers(texts.pieces(texts.length(40) + 1));
}

TEST(TnFuzz, RandomUnicodeSentences) {
  RandomTexts texts(31337);
  // Lengths begin at 0, so the empty text is tried as well and must give an empty sentence.
  for (int i = 0; i < 1000; ++i) checkDrivers(texts.unicode(texts.length(80)));
}

TEST(TnFuzz, VeryLongSentences) {
  RandomTexts texts(5);
  std::string manyNumbers;
  // Gives 5000 numbers of growing length, "0, 7919 15838 " and so on, with a comma after every
  // third. The largest product, 4999 * 7919 = 39587081, fits an int.
  for (int i = 0; i < 5000; ++i) manyNumbers += std::to_string(i * 7919) + (i % 3 == 0 ? ", " : " ");
  // These stress the search for spans more than any one class: thousands of numbers side by side,
  // brackets with nothing between them, and a single letter behind 200000 spaces.
  const std::vector<std::string> inputs = {
      texts.pieces(8000),
      texts.unicode(20000),
      manyNumbers,
      std::string(100000, '9'),
      std::string(10000, '(') + std::string(10000, ')'),
      std::string(200000, ' ') + "x",
      "Henry " + std::string(50000, 'V'),
  };
  for (const std::string& input : inputs) checkDrivers(input);
}

}  // namespace
