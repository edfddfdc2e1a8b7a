#include <gtest/gtest.h>

#include "speech/frontend/TTS/RivaruAne/G2P/Japanese/JapaneseCutlet.hpp"
#include "speech/frontend/TTS/RivaruAne/G2P/Japanese/JapaneseG2P.hpp"

namespace {

using vocastrand::frontend::JapaneseCutlet;
using vocastrand::frontend::JapaneseG2P;
using Word = JapaneseCutlet::Word;
using Token = JapaneseCutlet::Token;

constexpr std::int64_t kanaRules = 6;
constexpr std::int64_t byCharacter = 3;

TEST(JapaneseKanaReading, WordsReadByTheKanaRules) {
  const struct {
    const char* hira;
    const char* phonemes;
  } cases[] = {
      {"きゃく", "kʲakɯ"},    // a pair read at its small kana
      {"がっこう", "ɡaʔkoɯ"},  // small tsu: glottal stop
      {"かー", "kaː"},         // long vowel mark
      {"ちぇ", "ʨe"},
      {"みぇ", "mʲe"},   // not a pair: the consonant of み, the vowel of ぇ
      {"さんぽ", "sampo"},  // ん before p/b/m
      {"さんか", "saŋka"},  // before k/ɡ
      {"さんに", "saɲɲi"},  // before ɲ/ʨ/ʥ
      {"さんな", "sanna"},  // before n/t/d/ɾ/z
      {"さんあ", "saɴa"},   // before a vowel
      {"ほん", "hoɴ"},      // at the end
      {"かゝ", "kaka"},     // iteration mark repeats the kana before it
      {"かゞ", "kaɡa"},     // voiced iteration mark voices it
      {"っゃ", ""},         // a small tsu before a small kana, and a small kana after nothing readable
      {"ゝか", "ka"},       // an iteration mark with nothing before it
      {"あゞ", "a"},        // あ has no voiced form
      {"人々", ""},         // 々 reads as nothing; kanji have no kana reading
      {"ゔぁいおりん", "vaioɾʲiɴ"},
      {"ふぃーるど", "ɸʲiːɾɯdo"},
      {"ヷ", "va"},
      {"ぐぉ", "ɡᵝo"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JapaneseCutlet::romajiWord({"漢", c.hira, kanaRules}), c.phonemes) << c.hira;
  }
  // An all-ASCII surface passes through whatever the type; other types read as nothing.
  EXPECT_EQ(JapaneseCutlet::romajiWord({"ABC", "えーびーしー", kanaRules}), "ABC");
  EXPECT_EQ(JapaneseCutlet::romajiWord({"ABC", "", 0}), "ABC");
  EXPECT_EQ(JapaneseCutlet::romajiWord({"ΑΒΓ", "あ", 9}), "");
  // Type 3 reads the surface character by character, unknown characters unchanged.
  EXPECT_EQ(JapaneseCutlet::romajiWord({"。", "", byCharacter}), ".");
  EXPECT_EQ(JapaneseCutlet::romajiWord({"【★】", "", byCharacter}), "[★]");
  EXPECT_EQ(JapaneseCutlet::romajiWord({"きゃ・っ", "", byCharacter}), "kʲija っ");
}

TEST(JapaneseKanaReading, SingleCharactersHiraganaAndVoicing) {
  EXPECT_EQ(JapaneseCutlet::singleMapping(std::nullopt, "ゞ", std::nullopt), "");
  EXPECT_EQ(JapaneseCutlet::singleMapping("ひ", "ヾ", std::nullopt), "bʲi");
  EXPECT_EQ(JapaneseCutlet::singleMapping("き", "ゃ", "く"), "kʲa");
  EXPECT_EQ(JapaneseCutlet::singleMapping(std::nullopt, "き", "ゃ"), "");
  EXPECT_EQ(JapaneseCutlet::singleMapping(std::nullopt, "ん", "ー"), "ɴ");  // ー has no table reading
  EXPECT_EQ(JapaneseCutlet::singleMapping(std::nullopt, "漢", std::nullopt), "");
  EXPECT_EQ(JapaneseCutlet::addDakuten("か"), "が");
  EXPECT_EQ(JapaneseCutlet::addDakuten("ほ"), "ぼ");
  EXPECT_EQ(JapaneseCutlet::addDakuten("う"), std::nullopt);
  EXPECT_EQ(JapaneseCutlet::addDakuten("カ"), std::nullopt);
  // ァ..ヶ move down to hiragana; ー, ヷ..ヺ and the katakana iteration marks stay.
  EXPECT_EQ(JapaneseCutlet::katakanaToHiragana("ァカタヴヵヶ ABC漢"), "ぁかたゔゕゖ ABC漢");
  EXPECT_EQ(JapaneseCutlet::katakanaToHiragana("ケーキヷヺヽヾ"), "けーきヷヺヽヾ");
}

TEST(JapaneseKanaReading, NeighboursInTheWordListJoin) {
  const JapaneseCutlet::WordList list({"良い天気", "良い天気です", "天気"});
  const std::vector<Word> words = {
      {"良い", "よい", 6}, {"天気", "てんき", 6}, {"です", "です", 6}, {"ね", "ね", 6},
  };
  // The longest listed join wins: 良い天気です.
  EXPECT_EQ(JapaneseCutlet::romajiTokens(words, list), (std::vector<Token>{{"joiteŋkʲidesɨ", true}, {"ne", true}}));
  // A word of another character type ends the run that may join.
  std::vector<Word> mixed = words;
  mixed[2].charType = 9;  // and reads as nothing
  EXPECT_EQ(JapaneseCutlet::romajiTokens(mixed, list),
            (std::vector<Token>{{"joiteŋkʲi", true}, {"", true}, {"ne", true}}));
  EXPECT_EQ(JapaneseCutlet::romajiTokens(words, JapaneseCutlet::WordList()),
            (std::vector<Token>{{"joi", true}, {"teŋkʲi", true}, {"desɨ", true}, {"ne", true}}));
}

TEST(JapaneseKanaReading, PunctuationDecidesTheSpaces) {
  const std::vector<Word> words = {
      {"彼", "かれ", 6}, {"「", "「", 6}, {"はい", "はい", 6}, {"」", "」", 6}, {"・", "・", 6},
      {"（", "（", 6},   {"犬", "いぬ", 6}, {"）", "）", 6},   {"。", "。", 6}, {"っ", "", 3},
  };
  EXPECT_EQ(JapaneseCutlet::romajiTokens(words, {}), (std::vector<Token>{
                                                         {"kaɾe", true},  // before an opening mark
                                                         {"“", false},
                                                         {"hai", false},  // before a closing mark
                                                         {"”", true},
                                                         {" ", true},  // ・ reads as a space; ( sets its space
                                                         {"(", false},
                                                         {"inɯ", false},
                                                         {")", false},
                                                         {".", true},
                                                         {"", true},  // the small tsu left by type 3 is removed
                                                     }));
}

TEST(JapaneseKanaReading, SpacesAroundGlottalStops) {
  const std::pair<const char*, const char*> cases[] = {
      {"ka ʔ ta", "kaʔta"},
      {"iʔ te", "iʔte"},
      {"ka ʔ", "kaʔ"},
      {". ʔa", ". ʔa"},        // punctuation before the stop keeps the space
      {"» ʔa", "» ʔa"},
      {"\" ʔa", "\" ʔa"},
      {" ʔa", " ʔa"},          // nothing before the space: kept
      {"ʔ «a", "ʔ «a"},        // an opening quote after the stop keeps the space
      {"ʔ “a", "ʔ “a"},
      {"ʔ \"a", "ʔ \"a"},
      {"ʔ ", "ʔ"},
      {"ka ta", "ka ta"},
  };
  for (const auto& [text, tidy] : cases) {
    EXPECT_EQ(JapaneseCutlet::removingSpacesAroundGlottalStop(text), tidy) << text;
  }
}

TEST(JapaneseKanaReading, WordListLines) {
  const auto list = JapaneseG2P::parseWordList(
      "良い天気\n  天気 \t\r\nです\r\x0B\x0Cね\xC2\x85よ\u2028か\u2029\u3000な\u3000\n\n");
  for (const char* word : {"良い天気", "天気", "です", "ね", "よ", "か", "な"}) EXPECT_TRUE(list.contains(word)) << word;
  EXPECT_FALSE(list.contains("  天気 \t"));
  EXPECT_EQ(list.size(), 7u);
  // A line of spaces gives the empty word.
  EXPECT_EQ(JapaneseG2P::parseWordList("a\n \t \nb").size(), 3u);
  EXPECT_EQ(JapaneseG2P::parseWordList("").size(), 0u);
}

}  // namespace
