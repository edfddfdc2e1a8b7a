/*
 * Follows a Mandarin syllable through the steps from pinyin to phoneme symbols. Pinyin with tone
 * marks or tone digits is parsed into a base and a tone, sandhi rules rewrite the tones of a
 * syllable list in place, and the encoder spells the result in an alphabet that mixes bopomofo
 * with hanzi. Labels in ordinary bopomofo are decoded into the same syllable form, so they can be
 * encoded too. In that form 5 is the neutral tone and ü is written v.
 */
#include "speech/frontend/TTS/RivaruAne/G2P/Mandarin/MandarinPinyin.hpp"

#include <gtest/gtest.h>

#include "speech/frontend/TTS/RivaruAne/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"

namespace {

using vocastrand::frontend::MandarinBopomofoMap;
using vocastrand::frontend::MandarinPinyinNormalizer;
using vocastrand::frontend::MandarinPolyphoneCatalog;
using vocastrand::frontend::MandarinToneSandhi;
using vocastrand::frontend::MandarinToneSandhiPOS;
using Syllable = MandarinPinyinNormalizer::Syllable;
using Syllables = std::vector<Syllable>;

Syllables syllables(std::initializer_list<std::pair<const char*, int>> items) {
  Syllables list;
  for (const auto& [base, tone] : items) list.push_back({base, tone, false, false});
  return list;
}

// Sandhi results are compared by tone alone, so the sandhi tests do not check that the bases stay
// unchanged.
std::vector<int> tones(const Syllables& list) {
  std::vector<int> result;
  for (const Syllable& syllable : list) result.push_back(syllable.tone);
  return result;
}

TEST(MandarinPinyinTest, ToneMarkedPinyinBecomesBaseAndTone) {
  struct Case {
    const char* pinyin;
    const char* base;
    int tone;
  };
  // A syllable without a mark gets tone 5, and letter case is kept. A digit is not a tone here:
  // "zhong1" stays whole with tone 5, although parseDigitForm would split it.
  const Case cases[] = {
      {"zhōng", "zhong", 1}, {"lǜ", "lv", 4},     {"lü", "lv", 5},    {"ma", "ma", 5},
      {"Nǐ", "Ni", 3},       {"zhong1", "zhong1", 5}, {"ḿ", "m", 2},  {"ňg", "ng", 3},
      {"xue\u0301", "xue", 2},  // a decomposed mark is the same character
      {"hǎŏ", "hao", 3},        // ŏ is no tone mark: kept as written
  };
  for (const Case& c : cases) {
    const Syllable syllable = MandarinPinyinNormalizer::normalize(c.pinyin);
    EXPECT_EQ(syllable.tone, c.tone) << c.pinyin;
    // The base column is not consulted for this row: ǎ loses its mark while ŏ keeps its breve.
    if (std::string(c.pinyin) == "hǎŏ") EXPECT_EQ(syllable.base, "haŏ");
    else EXPECT_EQ(syllable.base, c.base) << c.pinyin;
    EXPECT_FALSE(syllable.erhua || syllable.isErhuaSuffix);
  }
}

TEST(MandarinPinyinTest, ToneDigitPinyinParsesOnlyInItsOwnForm) {
  // Unlike normalize, this parser lowercases the base, Ü included, so "LÜ3" becomes lv with tone
  // 3.
  EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm("ZHONG1"), (Syllable{"zhong", 1, false, false}));
  EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm("lü4"), (Syllable{"lv", 4, false, false}));
  EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm("LÜ3"), (Syllable{"lv", 3, false, false}));
  EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm("ma5"), (Syllable{"ma", 5, false, false}));
  // The form needs at least one letter and then one ASCII digit from 1 to 5. Tone marks, inner
  // spaces and the full-width ３ fail the whole parse instead of giving a partial syllable.
  for (const char* bad : {"zhong0", "zhong6", "zhong", "1", "", "zhōng1", "zh ong1", "ni３"}) {
    EXPECT_FALSE(MandarinPinyinNormalizer::parseDigitForm(bad)) << bad;
  }
}

TEST(MandarinPinyinTest, SyllablesSpellInThePhonemeAlphabet) {
  struct Case {
    const char* base;
    int tone;
    bool erhua;
    const char* spelled;
  };
  // Many finals collapse into one hanzi: ong is 中 in zhong, and uei is 为 both alone in wei and
  // after an initial in dui. The i of zhi and ri is 十, that of zi and si is ㄭ. After j, q and x a
  // written u is ü, so qu gives ㄑㄩ. Erhua puts ㄦ before the tone digit, as in ㄏ穵ㄦ1, and tones
  // outside 1 to 5, here 0 and 9, add no digit.
  const Case cases[] = {
      {"zhong", 4, false, "ㄓ中4"}, {"zhi", 1, false, "ㄓ十1"}, {"zi", 3, false, "ㄗㄭ3"},  {"yi", 1, false, "ㄧ1"},
      {"wei", 4, false, "为4"},     {"dui", 4, false, "ㄉ为4"}, {"liu", 2, false, "ㄌ又2"}, {"jun", 4, false, "ㄐ云4"},
      {"xue", 2, false, "ㄒ月2"},   {"lv", 4, false, "ㄌㄩ4"},  {"er", 2, false, "ㄦ2"},    {"hua", 1, true, "ㄏ穵ㄦ1"},
      {"n", 2, false, "ㄋ2"},       {"yue", 4, false, "月4"},   {"ve", 4, false, "月4"},    {"jv", 3, false, "ㄐㄩ3"},
      {"ma", 0, false, "ㄇㄚ"},     {"qu", 4, false, "ㄑㄩ4"},  {"xuan", 3, false, "ㄒ元3"}, {"ri", 4, false, "ㄖ十4"},
      {"si", 1, false, "ㄙㄭ1"},    {"yong", 3, false, "用3"},  {"wo", 3, false, "我3"},    {"gun", 3, false, "ㄍ文3"},
      {"ma", 9, false, "ㄇㄚ"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MandarinBopomofoMap::encode(c.base, c.tone, c.erhua), c.spelled) << c.base << c.tone;
  }
  // An unknown base gives no value, even when it starts with a known initial as "zhx" does.
  for (const char* none : {"", "yo", "ê", "hm", "ng", "zhx"}) {
    EXPECT_FALSE(MandarinBopomofoMap::encode(none, 1, false)) << none;
  }
}

TEST(MandarinPinyinTest, PolyphoneLabelsReadBackAsSyllables) {
  struct Case {
    const char* label;
    const char* base;
    int tone;
  };
  // A label without a tone mark is tone 1, where unmarked pinyin is tone 5; a final digit is
  // accepted as well. Bare ㄓ and ㄗ get the vowel i, and a final without an initial takes its
  // standalone spelling, so ㄨㄥ is weng.
  const Case cases[] = {
      {"ㄓㄨㄥˋ", "zhong", 4}, {"ㄓˋ", "zhi", 4},  {"ㄐㄩㄝˊ", "jue", 2}, {"ㄋㄩˇ", "nv", 3}, {"ㄩㄝˋ", "yue", 4},
      {"ㄦˊ", "er", 2},        {"ㄇㄚ", "ma", 1},  {"ㄉㄜ˙", "de", 5},    {"ㄒㄧㄥ2", "xing", 2}, {"ㄧ", "yi", 1},
      {"ㄌㄧㄡˊ", "liu", 2},  {"ㄉㄨㄟˋ", "dui", 4}, {"ㄑㄩㄢˊ", "quan", 2}, {"ㄨㄥ", "weng", 1}, {"ㄗˇ", "zi", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MandarinBopomofoMap::decode(c.label), (Syllable{c.base, c.tone, false, false})) << c.label;
  }
  // ㄅ and ㄉ need a final, since only some initials stand alone as ㄓ does. A lone tone mark has no
  // syllable, and 9 is not a tone.
  for (const char* none : {"ㄅˋ", "", "ˋ", "ㄓㄨㄥ9", "ㄓX4", "ㄉ"}) {
    EXPECT_FALSE(MandarinBopomofoMap::decode(none)) << none;
  }
  // Every decodable label spells again as the syllable it came from.
  EXPECT_EQ(MandarinBopomofoMap::encode(*MandarinBopomofoMap::decode("ㄐㄩㄝˊ")), "ㄐ月2");
}

TEST(MandarinPinyinTest, ToneMarksBecomeDigits) {
  EXPECT_EQ(MandarinPolyphoneCatalog::toneDigitForm("ㄓㄨㄥˋ"), "ㄓㄨㄥ4");
  // An unmarked label gains a 1, but one that already ends in a tone digit is left alone,
  // otherwise ㄇㄚ3 would turn into ㄇㄚ31.
  EXPECT_EQ(MandarinPolyphoneCatalog::toneDigitForm("ㄇㄚ"), "ㄇㄚ1");
  EXPECT_EQ(MandarinPolyphoneCatalog::toneDigitForm("ㄇㄚ3"), "ㄇㄚ3");
  EXPECT_EQ(MandarinPolyphoneCatalog::toneDigitForm(""), "");
  EXPECT_EQ(MandarinPolyphoneCatalog::toneDigitForm("ㄒㄧㄥˊ"), "ㄒㄧㄥ2");
  EXPECT_EQ(MandarinPolyphoneCatalog::toneDigitForm("ㄋㄧˇ"), "ㄋㄧ3");
  // Only the last character is looked at: a leading neutral-tone dot stays where it is.
  EXPECT_EQ(MandarinPolyphoneCatalog::toneDigitForm("˙ㄉㄜ"), "˙ㄉㄜ1");
  EXPECT_EQ(MandarinPolyphoneCatalog::toneDigitForm("ㄉㄜ˙"), "ㄉㄜ5");
}

TEST(MandarinPinyinTest, PunctuationOfTheAlphabet) {
  // The size and the fifteen distinct members below together fix the set exactly.
  EXPECT_EQ(MandarinBopomofoMap::allowedPunctuation().size(), 15u);
  for (const char* allowed : {";", ":", ",", ".", "!", "?", "/", "—", "…", "\"", "(", ")", "“", "”", " "}) {
    EXPECT_TRUE(MandarinBopomofoMap::isAllowedPunctuation(allowed)) << allowed;
  }
  // Matching is on the whole string, so ",," fails although "," is allowed, and the full-width
  // comma has to be converted before it gets here.
  for (const char* other : {"，", "-", "a", "", ",,"}) EXPECT_FALSE(MandarinBopomofoMap::isAllowedPunctuation(other));
  EXPECT_EQ(MandarinBopomofoMap::initialMap().size(), 21u);
  EXPECT_EQ(MandarinBopomofoMap::finalMap().size(), 38u);
  EXPECT_EQ(MandarinBopomofoMap::bopomofoFinalMap().size(), 35u);
  EXPECT_EQ(MandarinBopomofoMap::standaloneFinalSpelling().size(), 23u);
  EXPECT_EQ(MandarinBopomofoMap::canonicalFinalForStandalone().at("wei"), "uei");
  EXPECT_EQ(MandarinBopomofoMap::bopomofoInitialMap().at("ㄓ"), "zh");
}

TEST(MandarinPinyinTest, ToneSandhiOfBuYiAndThirdTones) {
  struct Case {
    Syllables input;
    std::vector<int> tones;
  };
  // 不 takes tone 2 before a fourth tone. 一 takes 2 before a fourth tone and 4 before a first or
  // second, but stays 1 before a neutral one. A third tone directly before another becomes 2, and
  // a neutral syllable breaks the run. In yi bu shi, yi is decided while bu is still 4 and so
  // becomes 2; had bu changed first, yi would see a second tone and become 4.
  const Case cases[] = {
      {syllables({{"bu", 4}, {"shi", 4}}), {2, 4}},          // 不是
      {syllables({{"bu", 4}, {"hao", 3}}), {4, 3}},          // 不好
      {syllables({{"yi", 1}, {"ge", 4}}), {2, 4}},           // 一个
      {syllables({{"yi", 1}, {"tian", 1}}), {4, 1}},         // 一天
      {syllables({{"yi", 1}, {"nian", 2}}), {4, 2}},         // 一年
      {syllables({{"yi", 1}, {"de", 5}}), {1, 5}},           // 一的
      {syllables({{"ni", 3}, {"hao", 3}}), {2, 3}},          // 你好
      {syllables({{"wo", 3}, {"hen", 3}, {"hao", 3}}), {2, 2, 3}},
      {syllables({{"hao", 3}, {"ma", 5}, {"ni", 3}, {"hao", 3}}), {3, 5, 2, 3}},
      {syllables({{"yi", 1}, {"bu", 4}, {"shi", 4}}), {2, 2, 4}},  // each rule sees the tone as it stands
      {syllables({{"hao", 3}}), {3}},
  };
  for (const Case& c : cases) {
    Syllables list = c.input;
    MandarinToneSandhi::apply(list);
    EXPECT_EQ(tones(list), c.tones) << c.input.front().base << " " << c.input.back().base;
  }
}

TEST(MandarinPinyinTest, WordAwareSandhiKeepsQuestionsAndLoneNumerals) {
  using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
  // Each word is a half-open range of syllable indices, and tags runs parallel to words, one tag
  // per range.
  struct Case {
    Syllables input;
    Ranges words;
    std::vector<std::string> tags;
    std::vector<int> tones;
  };
  // In shi bu shi the same verb stands on both sides of bu, which then keeps tone 4. A
  // one-syllable word tagged m keeps yi at 1, but inside a two-syllable word yi changes. Third
  // tones still change across word boundaries, as in ni hao. With an empty word list nothing
  // changes, so mai ma stays 3 3 where the plain rules would give 2 3.
  const Case cases[] = {
      {syllables({{"shi", 4}, {"bu", 4}, {"shi", 4}}), {{0, 1}, {1, 2}, {2, 3}}, {"v", "d", "v"}, {4, 4, 4}},
      {syllables({{"bu", 4}, {"shi", 4}}), {{0, 1}, {1, 2}}, {"d", "v"}, {2, 4}},
      {syllables({{"yi", 1}, {"tian", 1}}), {{0, 1}, {1, 2}}, {"m", "n"}, {1, 1}},
      {syllables({{"yi", 1}, {"tian", 1}}), {{0, 2}}, {"m"}, {4, 1}},
      {syllables({{"ni", 3}, {"hao", 3}}), {{0, 1}, {1, 2}}, {"r", "a"}, {2, 3}},
      {syllables({{"zhan", 3}, {"lan", 3}, {"guan", 3}}), {{0, 2}, {2, 3}}, {"n", "n"}, {2, 2, 3}},
      {syllables({{"mai", 3}, {"ma", 3}}), {}, {}, {3, 3}},
      // Word lists that do not fit the syllables leave them as they are.
      {syllables({{"ni", 3}, {"hao", 3}}), {{0, 1}, {1, 3}}, {"r", "a"}, {3, 3}},
      {syllables({{"ni", 3}, {"hao", 3}}), {{0, 1}, {1, 2}}, {"r"}, {3, 3}},
  };
  for (const Case& c : cases) {
    // Tones are rewritten in place and the cases are const, so each run works on a copy.
    Syllables list = c.input;
    MandarinToneSandhiPOS::apply(list, c.words, c.tags);
    EXPECT_EQ(tones(list), c.tones) << c.input.front().base << " " << c.words.size();
  }
}

}  // namespace
