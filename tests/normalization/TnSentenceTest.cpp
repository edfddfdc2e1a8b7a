// The English written-to-spoken drivers and their two C functions, over the real classes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "normalization/nemo.h"
#include "normalization/src/tn_drivers.hpp"

namespace {

// A library-owned result, or nothing for NULL.
std::optional<std::string> take(char* result) {
  // NULL must be caught before a string is built from it. Returning nullopt keeps a failed call
  // distinct from an empty result.
  if (result == nullptr) return std::nullopt;
  // The guard frees the buffer with the library's own function on every way out. The returned
  // string is a copy made before the guard is destroyed, so it stays valid.
  const std::unique_ptr<char, void (*)(char*)> owned(result, nemo_free_string);
  return std::string(owned.get());
}

std::optional<std::string> sentence(const char* text) { return take(nemo_tn_normalize_sentence(text)); }
std::optional<std::string> whole(const char* text) { return take(nemo_tn_normalize(text)); }

TEST(TnSentence, MixedParagraphGetsEveryReading) {
  // Many classes compete in one text, so this also checks where each reading starts and stops.
  // "January 5" must be taken as a date before "5" is read alone, "We mix" must not become a
  // numeral, and "5-10" keeps its hyphen. Punctuation next to a reading has to survive, as in
  // "(approx." and "12345!".
  EXPECT_EQ(sentence("Dr. Smith paid $5 on January 5, 2024 at 7:30 pm. Call (555) 123-4567 or email "
                     "john.doe@example.com before 12/25/2024. The 1990s were great; Henry VIII had 6 wives, "
                     "and Chapter IV is 5 km long. We mix 3/4 cup with 2.5 kg, about 50% of it. Visit "
                     "https://www.example.com/index.html or 123 Main St, Springfield, IL 12345! The range 5-10 "
                     "costs $1,234.56 (approx. 1.5 billion views); it's the 21st time U.S.A. and C# vs. R2D2 met."),
            "doctor Smith paid five dollars on january fifth, twenty twenty four at seven thirty PM. Call five "
            "five five, one two three, four five six seven or email john dot doe at example dot com before "
            "december twenty fifth twenty twenty four. The nineteen nineties were great; Henry eighth had six "
            "wives, and Chapter four is five kilometers long. We mix three quarters cup with two point five "
            "kilograms, about fifty percent of it. Visit HTTPS colon slash slash WWW dot example dot com slash "
            "index dot HTML or one twenty three Main Street, Springfield, Illinois one two three four five! The "
            "range five - ten costs one thousand two hundred and thirty four dollars fifty six cents "
            "(approximately one point five billion views); it's the twenty first time USA and C hash versus R "
            "two D two met.");
}

// Ordinary words made of roman letters after a capitalised word stay words in running text.
TEST(TnSentence, WordsOfRomanLettersAreNotNumerals) {
  // "did" has the value 999 as a numeral and "Civic" contains only roman letters, but neither is
  // upper case throughout, so both remain words.
  EXPECT_EQ(sentence("He did it. We mix paint. I did, Mi Civic."), "He did it. We mix paint. I did, Mi Civic.");
  // "Pope" can take an ordinal, as with an upper-case numeral, but "Mix" is in mixed case. The two
  // names side by side show that the numeral decides, not the name.
  EXPECT_EQ(sentence("Then Louis XIV and Pope Mix spoke."), "Then Louis fourteenth and Pope Mix spoke.");
}

// Numbers beyond the word tables are declined by their class and stay as written.
TEST(TnSentence, NumbersBeyondTheWordTablesStayAsWritten) {
  // The number is 10^23 - 1, past the limit of 2 x 10^21. It must come back whole, with no part of
  // it read separately.
  EXPECT_EQ(sentence("owe -99,999,999,999,999,999,999,999 now"), "owe -99,999,999,999,999,999,999,999 now");
  EXPECT_EQ(sentence("a 5,000,000,000,000,000,000,000 km trip"), "a 5,000,000,000,000,000,000,000 km trip");
  // Without a sign or commas a long run of digits is spelled out one by one, so the limit on
  // values does not apply.
  EXPECT_EQ(sentence("code 123456789012345678901234567890"),
            "code one two three four five six seven eight nine zero one two three four five six seven eight "
            "nine zero one two three four five six seven eight nine zero");
}

// An address ends where its city, state and ZIP code end; what follows is read on its own.
TEST(TnSentence, AddressesDoNotSwallowTheTextAfterThem) {
  // The ZIP code is spelled digit by digit and ends the address at the "!". If the address ran on,
  // the amount after it would lose its money reading.
  EXPECT_EQ(sentence("Visit 123 Main St, Springfield, IL 12345! It costs $1,234.56 (approx. 3 days)."),
            "Visit one twenty three Main Street, Springfield, Illinois one two three four five! It costs one "
            "thousand two hundred and thirty four dollars fifty six cents (approximately three days).");
}

TEST(TnSentence, WhiteSpaceAndPunctuationAreRejoined) {
  EXPECT_EQ(sentence(""), "");
  // White space alone gives an empty string, not NULL, which is kept for bad input.
  EXPECT_EQ(sentence(" \t\n "), "");
  EXPECT_EQ(sentence("  many\t\tspaces\n\nhere  "), "many spaces here");
  // Punctuation is split from the words around it, and the rejoining puts a space after the mark
  // even where the input had none.
  EXPECT_EQ(sentence("hello!world"), "hello! world");
  // An apostrophe inside a word must not gain a space.
  EXPECT_EQ(sentence("don't"), "don't");
  // Two backquotes become one double quote, but two closing apostrophes stay as they are.
  EXPECT_EQ(sentence("``quoted'' text"), "\"quoted'' text");
}

TEST(TnSentence, MaxSpanLimitsHowManyPiecesOneReadingCovers) {
  EXPECT_EQ(drivers::tn_normalize_sentence_with_max_span("on January 5, 2024", 16),
            "on january fifth, twenty twenty four");
  // With one piece per reading, "January" and "5" cannot join into a date, so the 5 is read as a
  // plain cardinal. "2024" still reads as a year on its own.
  EXPECT_EQ(drivers::tn_normalize_sentence_with_max_span("on January 5, 2024", 1), "on January five, twenty twenty four");
  // A limit of zero gives the same result as a limit of one.
  EXPECT_EQ(drivers::tn_normalize_sentence_with_max_span("on January 5, 2024", 0), "on January five, twenty twenty four");
}

TEST(TnSentence, SpanReadingsCarryTheirClassScore) {
  // The span must be accepted as a whole. The assertion comes before the accesses below, because
  // reading through an empty optional is undefined.
  const auto name = drivers::tn_parse_span("Henry VIII");
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(name->text, "Henry eighth");
  EXPECT_EQ(name->score, 94);
  EXPECT_EQ(drivers::tn_parse_span("").has_value(), false);
  // A plain word has no reading; the sentence driver then leaves it as written.
  EXPECT_EQ(drivers::tn_parse_span("hello").has_value(), false);
}

TEST(TnWhole, ReadsTheWholeTextAsOneExpression) {
  EXPECT_EQ(whole("  $5  "), "five dollars");
  EXPECT_EQ(whole("Dr."), "doctor");
  EXPECT_EQ(whole("12/25/2024"), "december twenty fifth twenty twenty four");
  // Text without a reading comes back as written, apart from the spaces around it.
  EXPECT_EQ(whole("  hello world  "), "hello world");
  // The amount is only a part of the text, so it is left alone; the sentence driver would read it.
  EXPECT_EQ(whole("paid $5"), "paid $5");
  EXPECT_EQ(whole(""), "");
  // The whole-text order has no word or serial class.
  EXPECT_EQ(whole("C#"), "C#");
}

// The class tables are built on first use; many threads using them at once from the start all
// get the same readings (each test runs in a process of its own, so this is the first use).
TEST(TnInterface, ConcurrentCallsFromTheFirstUseAgree) {
  const char* text = "Dr. Smith paid $5 at 7:30 pm, 123 Main St, IL 12345, 5 km, TCP/IP, C#, A1B2, 1/2, 21st.";
  // All eight slots exist before a thread starts, so the vector never reallocates while it is
  // being written. Each thread writes only its own slot, which needs no lock.
  std::vector<std::optional<std::string>> results(8);
  {
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
      // The index is captured by value because the loop variable changes while the threads run.
      // The references stay valid since the threads are joined before the block ends.
      threads.emplace_back([&, i] {
        // Each round overwrites the slot, so the last of the twenty results is the one compared.
        for (int round = 0; round < 20; ++round) results[i] = sentence(text);
      });
    }
    // Joining makes the writes visible to the checks below. Destroying a thread that is still
    // joinable would end the process.
    for (std::thread& thread : threads) thread.join();
  }
  const std::optional<std::string> expected =
      "doctor Smith paid five dollars at seven thirty PM, one twenty three Main Street, Illinois one two three "
      "four five, five kilometers, tcp slash ip, C hash, A one B two, one half, twenty first.";
  // A NULL from any call became nullopt in take, so it fails this comparison too.
  for (const auto& result : results) EXPECT_EQ(result, expected);
}

TEST(TnInterface, BadInputGivesNull) {
  EXPECT_EQ(nemo_tn_normalize(nullptr), nullptr);
  EXPECT_EQ(nemo_tn_normalize_sentence(nullptr), nullptr);
  // The four cases are a byte that UTF-8 never uses, a lead byte cut off after readable text, an
  // encoded surrogate and an overlong slash. The second shows that a readable beginning does not
  // give a partial result.
  for (const char* illFormed : {"\xFF", "$5 \xC3", "\xED\xA0\x80", "\xC0\xAF"}) {
    EXPECT_EQ(nemo_tn_normalize(illFormed), nullptr) << illFormed;
    EXPECT_EQ(nemo_tn_normalize_sentence(illFormed), nullptr) << illFormed;
  }
}

}  // namespace
