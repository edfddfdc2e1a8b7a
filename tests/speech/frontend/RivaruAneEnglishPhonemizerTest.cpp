/*
 * Checks how English text becomes a phoneme string. The text is split into words and marks; each
 * word is tried against a custom lexicon, a case-sensitive and a lower-case table, and rules for
 * possessives, hyphens and initials, and only what stays unknown is passed to a fallback function.
 * Allowed marks attach to the piece before them and others are dropped. The fixture supplies small
 * tables, a scripted fallback that records the keys it is asked, and a log recorder, so the tests
 * can check the output, the route a word took and the warnings.
 */
#include "speech/frontend/TTS/RivaruAne/G2P/English/RivaruAneEnglishPhonemizer.hpp"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "speech/frontend/TTS/RivaruAne/RivaruAneError.hpp"
#include "tests/support/RecordingLog.hpp"

namespace {

using vocastrand::frontend::PhonemeLexicon;
using vocastrand::frontend::RivaruAneEnglishPhonemizer;
using vocastrand::frontend::RivaruAneError;
using Tokens = std::vector<std::string>;

// A hand-made lexicon: each word's tokens are its phoneme characters.
PhonemeLexicon lowerTable() {
  // "us" and "ai" give "US" and "AI" an ordinary reading next to their letter names, so a test can
  // tell which one was used. "hollow" is listed without tokens, which must count as not found.
  return {
      {"hello", {"h", "ə", "l", "O"}}, {"world", {"w", "ɜ", "ɹ", "l", "d"}}, {"wait", {"w", "A", "t"}},
      {"don't", {"d", "O", "n", "t"}}, {"'tis", {"t", "ɪ", "z"}},          {"'cause", {"k", "ə", "z"}},
      {"dogs", {"d", "ɔ", "ɡ", "z"}},  {"well", {"w", "ɛ", "l"}},           {"known", {"n", "O", "n"}},
      {"bach", {"b", "ɑ", "k"}},       {"boss", {"b", "ɔ", "s"}},           {"john", {"ʤ", "ɑ", "n"}},
      {"church", {"ʧ", "ɜ", "ɹ", "ʧ"}}, {"us", {"ʌ", "s"}},                 {"nasa", {"n", "æ", "s", "ə"}},
      {"hollow", {}},                  {"ai", {"a", "ɪ"}},
  };
}
// Without the letter entries only "NASA" remains and no word can be spelled out. With them, just
// these seven letters can be.
PhonemeLexicon caseSensitiveTable(bool withLetters = true) {
  PhonemeLexicon table{{"NASA", {"n", "a", "s", "a"}}};
  if (withLetters) {
    table.insert({{"U", {"j", "u"}}, {"S", {"ɛ", "s"}}, {"Q", {"k", "j", "u"}}, {"X", {"ɛ", "k", "s"}},
                  {"Z", {"z", "i"}},  {"A", {"A"}},      {"I", {"I"}}});
  }
  return table;
}

// A fallback that answers from a table, records the keys it was asked and throws for "boom".
struct ScriptedFallback {
  std::map<std::string, Tokens> answers;
  std::vector<std::string> asked;
  RivaruAneEnglishPhonemizer::Fallback function() {
    // Captures this, so the object must outlive the function it returns; as a fixture member it
    // does.
    return [this](const std::string& key) -> std::optional<Tokens> {
      // Recorded before the lookup, so keys that get no answer or throw are listed as well.
      asked.push_back(key);
      if (key == "boom") throw std::runtime_error("the model said 'secret text here'");
      const auto found = answers.find(key);
      if (found == answers.end()) return std::nullopt;
      return found->second;
    };
  }
};

class RivaruAneEnglishPhonemizerTest : public ::testing::Test {
 protected:
  RivaruAneEnglishPhonemizer make(std::unordered_set<std::string> punctuation = {",", ".", "!", "?"},
                                  std::unordered_map<std::string, std::string> custom = {}, bool withLetters = true) {
    return RivaruAneEnglishPhonemizer(lowerTable(), caseSensitiveTable(withLetters), std::move(custom),
                                      std::move(punctuation));
  }
  // Each call goes through the same fallback object, so the recorded keys pile up until a test
  // clears them.
  std::string run(const RivaruAneEnglishPhonemizer& phonemizer, std::string_view text) {
    return phonemizer.phonemize(text, fallback.function());
  }
  // Returns the message of the expected error type, or an empty string when nothing was thrown,
  // which then fails the comparison with the exact text. Other exception types pass through.
  std::string errorOf(const RivaruAneEnglishPhonemizer& phonemizer, std::string_view text) {
    try {
      run(phonemizer, text);
    } catch (const RivaruAneError& error) {
      EXPECT_EQ(error.kind(), vocastrand::frontend::RivaruAneErrorKind::inputProcessingFailed);
      return error.what();
    }
    return "";
  }
  std::vector<std::string> warnings() const { return log.messages("RivaruAneEnglishPhonemizer"); }

  ScriptedFallback fallback;
  testsupport::RecordingLog log;
};

TEST_F(RivaruAneEnglishPhonemizerTest, KnownWordsWithPunctuationAttachedOrDropped) {
  const auto phonemizer = make();
  struct Case {
    const char* text;
    const char* phonemes;
  };
  // The possessive ending follows the last sound of the base: "bɑk" takes "s", "ʤɑn" takes "z",
  // and "bɔs" and "ʧɜɹʧ" take "ᵻz". In a compound it goes on the last part, as in "wɛl nOnz".
  // Capitals matter too: "US" is spelled out, while "Us" is read as the word "us".
  const Case cases[] = {
      {"Hello, world.", "həlO, wɜɹld."},
      {"  Hello\n\tworld  ", "həlO wɜɹld"},
      {"... wait", "... wAt"},
      {"Hello; world!", "həlO wɜɹld!"},          // ";" is not allowed: dropped
      {"Hello , world", "həlO, wɜɹld"},          // punctuation glues to the piece before it
      {"Don\u2019t wait", "dOnt wAt"},           // smart apostrophe read as "'"
      {"Don't wait", "dOnt wAt"},
      {"'Tis 'cause", "tɪz kəz"},                // known leading-apostrophe words
      {"'hello'", "həlO"},                       // quoting apostrophes are tokens of their own
      {"dogs'", "dɔɡz"},
      {"NASA", "nasa"},                          // case-sensitive entry as written
      {"nasa", "næsə"},
      {"QXZ", "kju ɛks zi"},                     // unlisted initialism of 2-5 capitals: spelled
      {"US", "ju ɛs"},                           // letter-name override
      {"us Us", "ʌs ʌs"},
      {"AI", "A I"},
      {"Bach's boss's John's church's", "bɑks bɔsᵻz ʤɑnz ʧɜɹʧᵻz"},
      {"well-known", "wɛl nOn"},
      {"well-known's", "wɛl nOnz"},
      {"HELLO", "həlO"},                         // lower-case table by the lower-cased word
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(run(phonemizer, c.text), c.phonemes);
  }
  // The tables and rules settled all the words above without asking for help.
  EXPECT_TRUE(fallback.asked.empty());
  // With no allowed marks, punctuation disappears but the words still stay apart.
  EXPECT_EQ(run(make({}), "Hello, world."), "həlO wɜɹld");
}

TEST_F(RivaruAneEnglishPhonemizerTest, EmptyInputAndNoPhonemesErrorsHaveTheirExactTexts) {
  // Only the comma is allowed, so the marks in the third check yield no output at all.
  const auto phonemizer = make({","});
  EXPECT_EQ(errorOf(phonemizer, ""), "RivaruAne input processing failed: (empty input)");
  // U+2003, a wide Unicode space, counts as white space as well.
  EXPECT_EQ(errorOf(phonemizer, " \n\t\u2003 "), "RivaruAne input processing failed: (empty input)");
  // The message quotes the input with its outer blanks trimmed.
  EXPECT_EQ(errorOf(phonemizer, "  ?! ;  "), "RivaruAne input processing failed: produced no phonemes for input '?! ;'");
  // An unknown word on its own is an error, because nothing remains to speak. Next to any output
  // it is merely skipped.
  EXPECT_EQ(errorOf(phonemizer, "zorbl"), "RivaruAne input processing failed: produced no phonemes for input 'zorbl'");
  // A leading allowed mark alone is output.
  EXPECT_EQ(run(phonemizer, ", zorbl"), ",");
  try {
    run(phonemizer, "");
  } catch (const RivaruAneError& error) {
    EXPECT_EQ(error.textForm(), "inputProcessingFailed(\"(empty input)\")");
  }
}

TEST_F(RivaruAneEnglishPhonemizerTest, UnknownWordsGoToTheFallbackByKeyInTextOrder) {
  fallback.answers = {{"zorbl", {"z", "ɔ", "ɹ"}}, {"qxzqxz", {"k", "s"}}, {"zorbl's", {"Z"}}, {"wellzorbl", {"W"}},
                      {"hollow", {"h", "ɑ"}}, {"x2", {"e", "k", "s", "t", "u"}}};
  const auto phonemizer = make();
  // All the letters of "QXZQXZ" have entries, but six capitals exceed the limit of five for
  // spelling, so it is asked as a word. Keys arrive in lower case and without the comma.
  EXPECT_EQ(run(phonemizer, "Zorbl QXZQXZ, hello."), "zɔɹ ks, həlO.");
  EXPECT_EQ(fallback.asked, (std::vector<std::string>{"zorbl", "qxzqxz"}));

  // A possessive base never reaches the fallback: the whole key goes.
  fallback.asked.clear();
  EXPECT_EQ(run(phonemizer, "Zorbl's"), "Z");
  EXPECT_EQ(fallback.asked, std::vector<std::string>{"zorbl's"});

  // A compound part that stays unknown sends the whole word on, with the hyphen-free key.
  fallback.answers.erase("zorbl");
  fallback.asked.clear();
  EXPECT_EQ(run(phonemizer, "well-zorbl"), "W");
  // "well" is in the table and so is never asked; only the unknown part and then the joined word
  // are.
  EXPECT_EQ(fallback.asked, (std::vector<std::string>{"zorbl", "wellzorbl"}));

  // An entry with no tokens resolves to nothing, so the word goes on to the fallback.
  fallback.asked.clear();
  EXPECT_EQ(run(phonemizer, "hollow X-2"), "hɑ ekstu");
  // "X" resolves from the letter entries, "2" is asked and stays unknown, and so "x2" follows.
  EXPECT_EQ(fallback.asked, (std::vector<std::string>{"hollow", "2", "x2"}));
}

TEST_F(RivaruAneEnglishPhonemizerTest, UnresolvedWordsAreSkippedWithOneWarningNamingOnlyTheWord) {
  const auto phonemizer = make();
  EXPECT_EQ(run(phonemizer, "hello zorbl world"), "həlO wɜɹld");
  EXPECT_EQ(warnings(), std::vector<std::string>{"G2P returned nil for word 'zorbl' — skipping"});
}

TEST_F(RivaruAneEnglishPhonemizerTest, AFallbackErrorEndsPhonemizeAndIsLoggedWithoutItsText) {
  const auto phonemizer = make();
  try {
    run(phonemizer, "hello boom world");
    FAIL() << "expected the fallback's error";
  } catch (const std::runtime_error& error) {
    // The fallback's exception reaches the caller with its own type and text.
    EXPECT_STREQ(error.what(), "the model said 'secret text here'");
  }
  // The warning names the word but not the exception's text, which may quote user input.
  EXPECT_EQ(warnings(), std::vector<std::string>{"G2P failed on word 'boom'"});
}

TEST_F(RivaruAneEnglishPhonemizerTest, LetterNameOverrideWithoutLetterEntriesWarnsAndReadsTheWord) {
  const auto phonemizer = make({}, {}, false);
  // Both words drop to their lower-case entries, "ʌs" and "aɪ", with one warning each in text
  // order.
  EXPECT_EQ(run(phonemizer, "US AI"), "ʌs aɪ");
  EXPECT_EQ(warnings(), (std::vector<std::string>{
                            "Letter-name override 'US' unspellable (missing per-letter lexicon entries); falling back "
                            "to the bundled pronunciation",
                            "Letter-name override 'AI' unspellable (missing per-letter lexicon entries); falling back "
                            "to the bundled pronunciation"}));
}

TEST_F(RivaruAneEnglishPhonemizerTest, CustomLexiconIsVerbatimAndComparedCanonically) {
  // Custom entries win over the tables, so "hello" gives "HI", and their values are output exactly
  // as given. The "café" key is written as e plus a combining accent, five code points, yet must
  // match the four-code-point spelling below.
  const auto phonemizer = make({"."}, {{"corvane", "kɔɹveɪn"}, {"hello", "HI"}, {"cafe\u0301", "kæfeɪ"}});
  EXPECT_EQ(run(phonemizer, "Corvane CORVANE hello."), "kɔɹveɪn kɔɹveɪn HI.");
  EXPECT_EQ(run(phonemizer, "caf\u00e9"), "kæfeɪ");
  // The returned map, too, finds the entry by the composed spelling.
  EXPECT_EQ(phonemizer.customLexicon().count("caf\u00e9"), 1u);
}

TEST_F(RivaruAneEnglishPhonemizerTest, SplitWordsAndKeys) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
  };
  // An apostrophe stays with a word inside it or at the start of known forms like "'tis";
  // elsewhere it becomes a token of its own. A hyphen keeps "a-b" together, while a full stop
  // splits "c.d" into three tokens.
  const Case cases[] = {
      {"'Tis 'twas 'em", {"'Tis", "'twas", "'em"}},
      {"'hello'", {"'", "hello", "'"}},
      {"dogs' don't", {"dogs", "'", "don't"}},
      {"a-b, c.d", {"a-b", ",", "c", ".", "d"}},
      {"x '", {"x", "'"}},
      {"x2 ½", {"x2", "½"}},
      {"naïve café", {"naïve", "café"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(RivaruAneEnglishPhonemizer::splitWords(c.text), c.tokens);
  }
  // Keys keep letters, decimal digits and apostrophes, in lower case. The apostrophe has to
  // survive so that "zorbl's" and "zorbls" remain different words.
  EXPECT_EQ(RivaruAneEnglishPhonemizer::normalizeKey("Well-Known's"), "wellknown's");
  EXPECT_EQ(RivaruAneEnglishPhonemizer::normalizeKey("R2-D2."), "r2d2");
  EXPECT_EQ(RivaruAneEnglishPhonemizer::normalizeKey("Ünïcode½"), "ünïcode");  // ½ is not a decimal digit
  // A word made of hyphens alone leaves an empty key.
  EXPECT_EQ(RivaruAneEnglishPhonemizer::normalizeKey("--"), "");
  EXPECT_EQ(RivaruAneEnglishPhonemizer::normalizeApostrophes("a\u2018b\u02BCc"), "a'b'c");
}

TEST_F(RivaruAneEnglishPhonemizerTest, EmptyLexiconsSendEveryWordToTheFallback) {
  fallback.answers = {{"hi", {"h", "I"}}};
  const RivaruAneEnglishPhonemizer phonemizer({}, {}, {}, {"!"});
  EXPECT_EQ(run(phonemizer, "Hi!"), "hI!");
  // Spelling gives nothing when the letters have no entries.
  EXPECT_EQ(phonemizer.spellAsLetterNames("AB"), std::nullopt);
}

}  // namespace
