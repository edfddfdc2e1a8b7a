/*
 * Checks the English normalizer from end to end and the control flow around its grammar. The Roman
 * step runs first, the grammar then sees its result, and the number passes run only if the grammar
 * brought no real change. Golden readings go through normalizeForFrontend with the real grammars.
 * The flow tests call normalizeWithGrammar with a lambda in the grammar's place, which records
 * what it was handed and returns a chosen answer.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "normalization/nemo.h"
#include "speech/frontend/TTS/Shared/EnglishTextNormalizer.hpp"
#include "speech/text/CanonicalText.hpp"

using namespace vocastrand::text;

namespace vocastrand::frontend {
namespace {

// Looks for ASCII digits alone; other numeric characters would not count as left over.
bool hasAsciiDigit(const std::string& text) {
  return text.find_first_of("0123456789") != std::string::npos;
}

// Golden readings: the grammars' reading where they change the text, the roman step's where they
// leave it as it is.
TEST(EnglishTextNormalizerTest, ReadsNumbersRomanEnumeratorsAndDatesAloud) {
  const struct {
    const char* text;
    const char* reading;
  } cases[] = {
      {"", ""},
      {"no numbers at all", "no numbers at all"},
      {"(ii) wash (iii) dry", "(two) wash (three) dry"},
      {"It cost $5 at 3:30 PM in the '80s.", "It cost five dollars at three thirty PM in the eighties."},
      {"The 1990s, 3.14 and 007 on the 1st of 1999.",
       "The nineteen nineties, three point one four and zero zero seven on the first of nineteen ninety nine."},
      {"i. Start here\nii. Then here", "one. Start here\ntwo. Then here"},
      {"caf\xC3\xA9 costs 2 euros", "caf\xC3\xA9 costs two euros"},
  };
  // The capital PM in the expected text shows that the grammar did the reading, because the number
  // passes would have written "p m".
  for (const auto& c : cases) EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend(c.text), c.reading) << c.text;
}

TEST(EnglishTextNormalizerTest, NumberPassesRunOnlyWhenTheGrammarGivesNothingNew) {
  // The accent is a separate combining character after the e, so composing the text changes its
  // bytes but not its canonical meaning.
  const std::string decomposed = "cafe\xCC\x81 at 3:30 PM (iv)";
  std::string seen;
  const auto nothing = [&](const std::string& text) -> std::optional<std::string> {
    seen = text;
    return std::nullopt;
  };
  // The grammar sees the text after the roman step; NULL means the number passes run.
  EXPECT_EQ(EnglishTextNormalizer::normalizeWithGrammar(decomposed, nothing), "cafe\xCC\x81 at three thirty p m (four)");
  EXPECT_EQ(seen, "cafe\xCC\x81 at 3:30 PM (four)");
  // The same text recomposed is canonically equal: unchanged, so the number passes still run.
  const auto recomposed = [](const std::string& text) -> std::optional<std::string> { return nfc(text); };
  // The e and its combining accent are still separate in the result, so the grammar's recomposed
  // text was discarded and the number passes worked on the text from before it.
  EXPECT_EQ(EnglishTextNormalizer::normalizeWithGrammar(decomposed, recomposed), "cafe\xCC\x81 at three thirty p m (four)");
  // Any real change is final, even with free-standing numbers left in it.
  const auto changes = [](const std::string&) -> std::optional<std::string> { return "grammar said 42"; };
  // The 42 must survive: if the number passes ran after a real change, it would come out as "forty
  // two".
  EXPECT_EQ(EnglishTextNormalizer::normalizeWithGrammar(decomposed, changes), "grammar said 42");
  EXPECT_EQ(EnglishTextNormalizer::normalizeWithGrammar("", nothing), "");
}

// However long a sentence, the grammar is never handed more than a bounded piece of it; the
// pieces' results are joined with the white space of each cut, and a text that fits goes whole.
TEST(EnglishTextNormalizerTest, TheGrammarWorksOnBoundedPiecesOfALongText) {
  std::vector<std::string> seen;
  // Despite its name it changes no case: it wraps each piece in angle brackets, so the joined
  // result shows exactly where the text was cut.
  const auto upper = [&](const std::string& text) -> std::optional<std::string> {
    seen.push_back(text);
    return "<" + text + ">";
  };
  // The white space at a cut is not handed to the grammar, so all 3000 spaces reappear between the
  // two bracketed pieces.
  const std::string spaces(3000, ' ');
  // With no white space to cut at, the run is split by length into 1000, 1000 and 500 digits, and
  // nothing is inserted between them.
  const std::string digits(2500, '7');
  // Two sentences within the limit stay one piece, since the cutting is driven by length and not
  // by sentence ends.
  const std::string fits = "Two sentences. Both fit.";
  const struct {
    std::string text;
    std::string expected;
    std::size_t pieces;
  } cases[] = {
      {"a" + spaces + "b", "<a>" + spaces + "<b>", 2},
      {digits, "<" + digits.substr(0, 1000) + "><" + digits.substr(1000, 1000) + "><" + digits.substr(2000) + ">", 3},
      {fits, "<" + fits + ">", 1},
  };
  for (const auto& c : cases) {
    // The lambda appends to the same list for each case, so without this the piece counts would
    // add up.
    seen.clear();
    EXPECT_EQ(EnglishTextNormalizer::normalizeWithGrammar(c.text, upper), c.expected) << c.text.substr(0, 20);
    EXPECT_EQ(seen.size(), c.pieces);
    // size() counts bytes while the limit counts scalars; the two agree here because these texts
    // are pure ASCII.
    for (const std::string& piece : seen) EXPECT_LE(piece.size(), EnglishTextNormalizer::kMaxSegmentScalars);
  }
}

TEST(EnglishTextNormalizerTest, IllFormedBytesAreReadAsReplacementCharacters) {
  // The byte FF cannot occur in UTF-8. The y also ends the hex escape; a letter from a to f in its
  // place would be read as part of the number.
  const std::string out = EnglishTextNormalizer::normalizeForFrontend("x\xFFy");
  EXPECT_NE(out.find("\xEF\xBF\xBD"), std::string::npos);
}

// Reply texts come out of the English road read aloud, with no ASCII digit left.
TEST(EnglishTextNormalizerTest, AgentRepliesAreReadAloud) {
  const struct {
    const char* text;
    const char* reading;
  } cases[] = {
      {"In the 1990s (ii) it cost $5.", "In the nineteen nineties (two) it cost five dollars."},
      {"Done \xE2\x9C\x85 I fixed `tests/net/RetryTest.cpp` and bumped the timeout from 30 to 45 seconds.\n"
       "- Ran `ctest -j8` 3 times: all 181 passed at 3:30 PM.\n"
       "- See https://example.org/v2/docs for the 2nd step \xF0\x9F\x9A\x80\n"
       "- Memory stayed under 512 MB on the 4th run.",
       "Done \xE2\x9C\x85 I fixed `tests slash net slash RetryTest dot cpp` and bumped the timeout from thirty to forty five seconds.\n"
       "- Ran `ctest -j eight` three times: all one hundred eighty one passed at three thirty PM.\n"
       "- See h t t p s colon slash slash example dot org slash v two slash docs for the second step "
       "\xF0\x9F\x9A\x80\n"
       "- Memory stayed under five hundred twelve megabytes on the fourth run."},
  };
  for (const auto& c : cases) {
    const std::string out = EnglishTextNormalizer::normalizeForFrontend(c.text);
    EXPECT_EQ(out, c.reading) << c.text;
    // Guards the table as well as the code: a digit copied into an expected reading would pass the
    // comparison above but fail here.
    EXPECT_FALSE(hasAsciiDigit(out)) << c.text << "\n=> " << out;
  }
}

// Reply texts read the way a listener expects, line by line.
TEST(EnglishTextNormalizerTest, AgentRepliesReadAsAListenerExpects) {
  // The same sign is read by its context. A slash gives "out of" in 181/181, a date in 31/10/2023,
  // "per" in $20/hour and "slash" in a path. Dots are "dot" in the four-part address but "point"
  // in a version, and the phone number is read digit by digit, with commas keeping its groups
  // apart.
  const std::pair<std::string, std::string> cases[] = {
      {"Done \xE2\x9C\x85 I fixed `tests/net/RetryTest.cpp` and bumped the timeout from 30 to 45 seconds.\n"
       "- Ran `ctest -j8` 3 times: 181/181 passed at 3:30 PM.\n"
       "- Memory stayed under 512 MB on the 4th run.",
       "Done \xE2\x9C\x85 I fixed `tests slash net slash RetryTest dot cpp` and bumped the timeout from thirty to forty five "
       "seconds.\n"
       "- Ran `ctest -j eight` three times: one hundred eighty one out of one hundred eighty one passed at three thirty PM.\n"
       "- Memory stayed under five hundred twelve megabytes on the fourth run."},
      {"Meeting moved to 31/10/2023 at 14:05:30; the build took 1h30m.",
       "Meeting moved to the thirty first of october twenty twenty three at fourteen oh five and thirty seconds; the build "
       "took one hour thirty minutes."},
      {"Since 2019 the server at 10.0.0.12 runs v3.2.1 and costs $20/hour.",
       "Since twenty nineteen the server at ten dot zero dot zero dot twelve runs version three point two point one and "
       "costs twenty dollars per hour."},
      {"The loss fell to 3.2e-5 and the mask is 0xFF; refund -$5 or call +44 20 7946 0958.",
       "The loss fell to three point two times ten to the minus fifth and the mask is hex F F; refund minus five dollars or "
       "call plus four four, two zero, seven nine four six, zero nine five eight."},
      {"Set the gap to 0.5rem, ship 1.0.0a and keep the 3.5mm jack.",
       "Set the gap to zero point five rem, ship one point zero point zero a and keep the three point five millimeters jack."},
  };
  for (const auto& [text, reading] : cases) EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend(text), reading) << text;
}

}  // namespace
}  // namespace vocastrand::frontend
