// The StyleTTS2 English phonemizer over a small lexicon and the tiny G2P networks, whose decoder
// spells a lower-case word as its capital letters (so "hay" comes back as the tokens H, A, Y).
// G2P failures behave alike whether CI is set (the model answers nothing) or not (it throws).

#include <gtest/gtest.h>

#include "speech/tts/styletts2/StyleTTS2Error.hpp"
#include "speech/tts/styletts2/StyleTTS2Phonemizer.hpp"
#include "tests/speech/frontend/G2PTestModels.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace vocastrand::tts::styletts2 {
namespace {

using frontend::PhonemeLexicon;
using testsupport::thrownBy;

PhonemeLexicon lowerTable() {
  return {{"hello", {"h", "\u025B", "l", "O"}}, {"world", {"w", "\u025C", "\u0279", "l", "d"}},
          {"us", {"\u028C", "s"}},              {"ai", {"x"}},
          {"and", {"\u0259", "n", "d"}},        {"two", {"t", "u"}}};
}

PhonemeLexicon caseSensitiveTable() {
  return {{"A", {"A"}}, {"I", {"I"}}, {"U", {"j", "u"}}, {"S", {"\u025B", "s"}}, {"N", {"\u025B", "n"}}};
}

class StyleTTS2PhonemizerTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { ci_.emplace("CI", GetParam() ? "true" : nullptr); }

  StyleTTS2Phonemizer withG2P(PhonemeLexicon lower = lowerTable(), PhonemeLexicon cased = caseSensitiveTable()) {
    g2ptest::writeEnglishModels(models_ / "rivaru");
    return StyleTTS2Phonemizer(std::move(lower), std::move(cased), frontend::G2PModel::shared(models_.path()));
  }
  // A G2P folder without any model: every G2P call fails.
  StyleTTS2Phonemizer withoutG2P(PhonemeLexicon lower = lowerTable(), PhonemeLexicon cased = caseSensitiveTable()) {
    return StyleTTS2Phonemizer(std::move(lower), std::move(cased), frontend::G2PModel::shared(empty_.path()));
  }

  std::optional<testsupport::ScopedEnv> ci_;
  testsupport::TempDir models_{"styletts2-g2p"};
  testsupport::TempDir empty_{"styletts2-no-g2p"};
};

TEST_P(StyleTTS2PhonemizerTest, WordsResolveThroughLexiconSpellingAndG2P) {
  const StyleTTS2Phonemizer phonemizer = withG2P();
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {" \n\t ", ""},
      {"Hello, world.", "h\u025Blo\u028A , w\u025C\u0279ld ."},
      // Overrides are spelled from the capitals' entries; the lower-case "us" is a word.
      {"AI and US", "e\u026A a\u026A \u0259nd ju \u025Bs"},
      {"us", "\u028Cs"},
      // Two to five capitals without an entry are spelled.
      {"NASA", "\u025Bn e\u026A \u025Bs e\u026A"},
      {"SUN", "\u025Bs ju \u025Bn"},
      // A G2P answer has its shorthand expanded.
      {"hay", "He\u026A\u0254\u026A"},
      {".", "."},
      {"2", "tu"},
  };
  for (const auto& [text, phonemes] : cases) EXPECT_EQ(phonemizer.phonemize(text), phonemes) << text;
  EXPECT_EQ(phonemizer.encode("Hello").front(), 0);
  EXPECT_EQ(phonemizer.encode(""), std::vector<std::int32_t>{0});
}

TEST_P(StyleTTS2PhonemizerTest, AnEntryBeatsSpellingAndSixCapitalsGoToG2P) {
  auto lower = lowerTable();
  lower["nasa"] = {"n", "\u00E6", "s", "\u0259"};
  const StyleTTS2Phonemizer phonemizer = withG2P(lower);
  EXPECT_EQ(phonemizer.phonemize("NASA"), "n\u00E6s\u0259");
  // Six capitals: the G2P model gets the word as split (its capitals are unknown graphemes, so it
  // answers nothing) and the word stays as its letters, beside a resolved word.
  EXPECT_EQ(phonemizer.phonemize("SUNSUN two"), "SUNSUN tu");
  // An override without per-letter entries falls back to the lexicon.
  const StyleTTS2Phonemizer unspellable = withG2P(lowerTable(), {{"S", {"s"}}});
  EXPECT_EQ(unspellable.phonemize("AI"), "x");
}

TEST_P(StyleTTS2PhonemizerTest, FailedG2PPassesGraphemesUnexpanded) {
  const StyleTTS2Phonemizer phonemizer = withoutG2P();
  EXPECT_EQ(phonemizer.phonemize("OWAY hello."), "OWAY h\u025Blo\u028A .");
  // Nothing resolved: the error quotes the first 40 characters of the input as given.
  const std::string input = "  zorbl qwxyz vrrmp klaxn drebb flumo gnarf";
  const auto error = thrownBy<StyleTTS2Error>([&] { phonemizer.phonemize(input); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), StyleTTS2ErrorKind::phonemizationFailed);
  EXPECT_EQ(std::string(error->what()),
            "StyleTTS2 phonemization failed: no words resolved by lexicon or G2P (input='" + input.substr(0, 40) + "')");
}

TEST_P(StyleTTS2PhonemizerTest, EmptyTablesLeaveEverythingToG2P) {
  const StyleTTS2Phonemizer phonemizer = withG2P({}, {});
  EXPECT_EQ(phonemizer.phonemize("hello AI."), "HELLo\u028A AI .");
}

INSTANTIATE_TEST_SUITE_P(CI, StyleTTS2PhonemizerTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Set" : "Unset"; });

TEST(StyleTTS2PhonemizerTextTest, WordsSplitAndKeysNormalize) {
  EXPECT_EQ(StyleTTS2Phonemizer::splitWords("Hi, there."), (std::vector<std::string>{"Hi", ",", "there", "."}));
  EXPECT_EQ(StyleTTS2Phonemizer::splitWords("don't well-known"), (std::vector<std::string>{"don't", "well-known"}));
  EXPECT_EQ(StyleTTS2Phonemizer::splitWords("don\u2019t"), (std::vector<std::string>{"don", "\u2019", "t"}));
  EXPECT_EQ(StyleTTS2Phonemizer::normalizeKey("Well-Known!"), "wellknown");
  EXPECT_EQ(StyleTTS2Phonemizer::normalizeKey("Don't"), "don't");
  EXPECT_EQ(StyleTTS2Phonemizer::expandMisakiShorthand("AIOWY x"),
            "e\u026Aa\u026Ao\u028Aa\u028A\u0254\u026A x");
}

}  // namespace
}  // namespace vocastrand::tts::styletts2
