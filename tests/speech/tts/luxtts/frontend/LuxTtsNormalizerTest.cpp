#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "speech/tts/luxtts/frontend/LuxTtsEnglishNormalizer.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"

namespace {

namespace normalizer = vocastrand::luxtts::LuxTtsEnglishNormalizer;

struct Example {
  std::string input;
  std::string expected;
};

TEST(LuxTtsNormalizerTest, ReadsTheExamplesAsWritten) {
  const std::vector<Example> examples = {
      {"Mr. Smith", "mister. Smith"},
      {"MR and mr", "mister and mister"},
      {"Drive to Dr. Who", "Drive to doctor. Who"},
      {"1,000,000", " one million "},
      {"£5", " five  pounds"},
      {"$0.99", "  ninety-nine  cents "},
      {"$1.00", "  one  dollar "},
      {"$2.50", "  two  dollars,  fifty  cents "},
      {"$1.5", "  one  dollar,  five  cents "},
      {"$0", " zero dollars "},
      {"$1.2.3", "  one  point  two . three  dollars "},
      {"1/2", " one half "},
      {"3/4", " three quarters "},
      {"5/2", " five halves "},
      {"1/3", " one third "},
      {"2/3", " two third "},
      {"1/0", " one zeroth "},
      {"1/4", " one quarter "},
      {"3.14", " three  point  fourteen "},
      {"3.5%", " three  point  five  percent"},
      {"21st", " twenty-first "},
      {"100th", " one hundredth "},
      {"2th", " second "},
      {"2005", " two thousand five "},
      {"2000", " two thousand "},
      {"999", " nine hundred ninety-nine "},
      {"3001", " three thousand, one "},
      {"1984", " nineteen eighty-four "},
      {"1905", " nineteen oh five "},
      {"1900", " nineteen hundred "},
      {"2024", " twenty twenty-four "},
      {"2500", " twenty-five hundred "},
      {"1000", " one thousand "},
      {"3000", " three thousand "},
      {"Wait...", "Wait…"},
      {"a....b", "a….b"},
      {"，。！？；：、‘“”’⋯···・・・", ",.!?;:,'\"\"'………"},
      {"  two  spaces ", "  two  spaces "},
      {"mrs mr dr st co jr maj gen drs rev lt hon sgt capt esq ltd col ft etc btw",
       "misess mister doctor saint company junior major general doctors reverend lieutenant honorable sergeant "
       "captain esquire limited colonel fort et cetera by the way"},
  };
  for (const auto& [input, expected] : examples) EXPECT_EQ(normalizer::normalize(input), expected) << input;
}

TEST(LuxTtsNormalizerTest, KeepsCommasThatDoNotGroupThousands) {
  const std::vector<Example> examples = {
      {"1,2,3", " one , two , three "},
      {"12,34", " twelve , thirty-four "},
      {"1,0000", " one , zero "},
      {"1,234 and 5,678,901", " twelve thirty-four  and  five million, six hundred seventy-eight thousand, nine hundred one "},
  };
  for (const auto& [input, expected] : examples) EXPECT_EQ(normalizer::normalize(input), expected) << input;
}

TEST(LuxTtsNormalizerTest, ReadsDigitRunsBeyondSixtyFourBitsDigitByDigit) {
  EXPECT_EQ(normalizer::normalize("99999999999999999999"),
            " nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine ");
  EXPECT_EQ(normalizer::normalize("9223372036854775808"),
            " nine two two three three seven two zero three six eight five four seven seven five eight zero eight ");
  EXPECT_EQ(normalizer::normalize("9223372036854775807"),
            " nine million, two hundred twenty-three thousand, three hundred seventy-two trillion, thirty-six "
            "billion, eight hundred fifty-four million, seven hundred seventy-five thousand, eight hundred seven ");
  EXPECT_EQ(normalizer::ordinalWords("99999999999999999999th"), "99999999999999999999th");
}

TEST(LuxTtsNormalizerTest, CardinalWordsCoverTheWholeSignedRange) {
  EXPECT_EQ(normalizer::cardinalWords(-42), "minus forty-two");
  EXPECT_EQ(normalizer::cardinalWords(std::numeric_limits<std::int64_t>::min()),
            "minus nine million, two hundred twenty-three thousand, three hundred seventy-two trillion, thirty-six "
            "billion, eight hundred fifty-four million, seven hundred seventy-five thousand, eight hundred eight");
  EXPECT_EQ(normalizer::cardinalWords(std::numeric_limits<std::int64_t>::max()),
            "nine million, two hundred twenty-three thousand, three hundred seventy-two trillion, thirty-six "
            "billion, eight hundred fifty-four million, seven hundred seventy-five thousand, eight hundred seven");
  EXPECT_EQ(normalizer::ordinalize("twenty"), "twentieth");
  EXPECT_EQ(normalizer::ordinalize("twenty-one"), "twenty-first");
  EXPECT_EQ(normalizer::ordinalize("one hundred twelve"), "one hundred twelfth");
  EXPECT_EQ(normalizer::ordinalize("zero"), "zeroth");
  EXPECT_EQ(normalizer::ordinalWords("abc"), "abc");
}

// Numbers spread over every magnitude up to 10^15, with the edges of each scale.
std::vector<std::int64_t> peerNumbers() {
  std::vector<std::int64_t> numbers;
  for (std::int64_t n = 0; n <= 1100; ++n) numbers.push_back(n);
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  for (std::int64_t scale = 10'000; scale <= 1'000'000'000'000'000; scale *= 10) {
    numbers.push_back(scale - 1);
    numbers.push_back(scale);
    numbers.push_back(scale + 1);
    for (int k = 0; k < 60; ++k) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      numbers.push_back(static_cast<std::int64_t>((state >> 11) % static_cast<std::uint64_t>(scale)));
    }
  }
  return numbers;
}

// python3-inflect writes no comma before a last group below one hundred ("one thousand one") and
// names 10^15 "one quadrillion"; these numbers are pinned here instead.
bool inflectDiffers(std::int64_t n) { return (n >= 1000 && n % 1000 != 0 && n % 1000 < 100) || n >= 1'000'000'000'000'000; }

TEST(LuxTtsNormalizerTest, CardinalAndOrdinalWordsAgreeWithInflect) {
  std::ostringstream input;
  std::vector<std::int64_t> compared;
  for (std::int64_t n : peerNumbers()) {
    if (inflectDiffers(n)) continue;
    compared.push_back(n);
    input << n << "\n";
  }
  testsupport::ProcessOptions options;
  options.standardInput = input.str();
  const auto result = testsupport::runProcess(
      {testsupport::systemPython(), "-c",
       "import sys, inflect\n"
       "p = inflect.engine()\n"
       "for line in sys.stdin:\n"
       "    w = p.number_to_words(int(line), andword='')\n"
       "    print(w + '\\t' + p.ordinal(w))\n"},
      options);
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  std::istringstream lines(result.standardOutput);
  std::string line;
  std::size_t index = 0;
  for (; std::getline(lines, line) && index < compared.size(); ++index) {
    const std::int64_t n = compared[index];
    const std::string cardinal = normalizer::cardinalWords(n);
    EXPECT_EQ(cardinal + "\t" + normalizer::ordinalize(cardinal), line) << n;
  }
  EXPECT_EQ(index, compared.size());

  const std::map<std::int64_t, std::string> pinned = {
      {1001, "one thousand, one"},
      {2099, "two thousand, ninety-nine"},
      {7'000'042, "seven million, forty-two"},
      {1'000'000'000'000'000, "one thousand trillion"},
  };
  for (const auto& [n, words] : pinned) EXPECT_EQ(normalizer::cardinalWords(n), words) << n;
  EXPECT_EQ(normalizer::ordinalize(normalizer::cardinalWords(7'000'042)), "seven million, forty-second");
}

std::string withoutCommas(std::string text) {
  std::erase(text, ',');
  return text;
}

std::string icuSpellOut(std::int64_t n, const char* ruleSet) {
  UErrorCode status = U_ZERO_ERROR;
  icu::RuleBasedNumberFormat format(icu::URBNF_SPELLOUT, icu::Locale::getUS(), status);
  EXPECT_TRUE(U_SUCCESS(status));
  icu::UnicodeString text;
  icu::FieldPosition position;
  format.format(static_cast<int64_t>(n), icu::UnicodeString(ruleSet), text, position, status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  std::string utf8;
  return text.toUTF8String(utf8);
}

TEST(LuxTtsNormalizerTest, CardinalAndOrdinalWordsAgreeWithIcuSpellOutWithoutCommas) {
  for (std::int64_t n : peerNumbers()) {
    if (n >= 1'000'000'000'000'000) continue;  // ICU says "quadrillion"; the reader stops at trillion
    const std::string cardinal = normalizer::cardinalWords(n);
    EXPECT_EQ(withoutCommas(cardinal), icuSpellOut(n, "%spellout-numbering")) << n;
    EXPECT_EQ(withoutCommas(normalizer::ordinalize(cardinal)), icuSpellOut(n, "%spellout-ordinal")) << n;
  }
}

}  // namespace
