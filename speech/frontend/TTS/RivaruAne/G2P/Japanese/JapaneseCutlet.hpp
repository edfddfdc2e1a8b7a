#pragma once
// Clean-up of Japanese text before it is cut into words.
//  - foldingHalfWidthForms: half-width katakana (with their voiced marks) become full width, and a
//    full-width tilde before a digit becomes the wave dash; nothing else changes.
//  - normalize: a wave dash or full-width tilde before a number (a digit or a kanji numeral) reads
//    as から, the small katakana of the phonetic-extension block become full size, and NFKC is
//    applied (full-width digits become ASCII digits). Digits stay digits: the dictionary cuts a
//    number as a number, so that the counter after it takes its counter reading (年 ねん, 人 にん).
// Reading Japanese text as Rivaru phonemes (`phonemize`): normalise, cut into words, take each
// word's reading, read numbers (`readingNumbers`), join long-vowel marks and small kana that the
// dictionary cut off to the word before them (`joiningMarks`), join neighbours that the word list
// names as one word, map kana to phonemes with the context rules for small kana, long vowels, the
// small tsu, the moraic nasal and iteration marks, lay out spaces around punctuation and tidy the
// spaces around glottal stops.
// Pure and total; the tables are built once and only read, from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vocastrand::frontend {

class JapaneseTokenizer;

class JapaneseCutlet {
 public:
  // One word on its way to phonemes. charType 6 reads `hira` by the kana rules, 3 reads `surface`
  // character by character through the kana table, any other value reads as nothing unless the
  // surface is all ASCII.
  struct Word {
    std::string surface;
    std::string hira;
    std::int64_t charType = 0;
    bool operator==(const Word&) const = default;
  };
  // One output piece: its phonemes and whether a space follows.
  struct Token {
    std::string surface;
    bool space = false;
    bool operator==(const Token&) const = default;
  };
  // The words of "ja_words.txt": the set, and the longest word's byte length so that joins longer
  // than any word are never looked up.
  class WordList {
   public:
    WordList() = default;
    explicit WordList(std::unordered_set<std::string> words);
    bool contains(const std::string& text) const { return text.size() <= longest_ && words_.contains(text); }
    std::size_t size() const { return words_.size(); }

   private:
    std::unordered_set<std::string> words_;
    std::size_t longest_ = 0;
  };

  static std::string phonemize(std::string_view text, const JapaneseTokenizer& tokenizer, const WordList& words);
  static std::string katakanaToHiragana(std::string_view text);
  // Runs of numerals (kanji numerals, ASCII digit runs) that write one number become one word read by
  // JapaneseNumberReader (三百 さんびゃく, 八千 はっせん, 2024 にせんにじゅうよん); a run that is not
  // one number keeps its kanji words as the dictionary read them, and each ASCII run is read alone.
  static std::vector<Word> readingNumbers(const std::vector<Word>& words);
  // A word read by the kana rules that begins with a long-vowel mark or a small kana joins the kana
  // word before it (か + ー, ち + ぇ), so that the rules read the mark with its kana.
  static std::vector<Word> joiningMarks(const std::vector<Word>& words);
  static std::vector<Token> romajiTokens(const std::vector<Word>& words, const WordList& dictionaryWords);
  static std::string romajiWord(const Word& word);
  // The phonemes of one character given its neighbours (either may be absent).
  static std::string singleMapping(std::optional<std::string_view> previous, std::string_view current,
                                   std::optional<std::string_view> next);
  // The voiced form of a kana (か -> が), if it has one.
  static std::optional<std::string> addDakuten(std::string_view character);
  static std::string removingSpacesAroundGlottalStop(std::string_view text);

  static std::string foldingHalfWidthForms(std::string_view text);
  static std::string normalize(std::string_view text);
  // A single scalar whose numeric type is decimal (digits 0-9 of any script, full width included).
  static bool isDecimalDigit(std::string_view character);
};

}  // namespace vocastrand::frontend
