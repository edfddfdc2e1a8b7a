#include "speech/frontend/TTS/RivaruAne/G2P/Japanese/JapaneseTokenizer.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/speech/frontend/MecabFixtures.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;
using mecabfixture::charRecord;
using vocastrand::frontend::JapaneseMecabDictionary;
using vocastrand::frontend::JapaneseTokenizer;
using Word = JapaneseTokenizer::Word;

// Categories of the small dictionaries: 0 DEFAULT, 1 SPACE, 2 KANJI, 3 KATAKANA, 4 NOWORDS.
enum Category : std::uint32_t { defaultCategory, space, kanji, katakana, noWords };

struct Folder {
  mecabfixture::Words words;
  mecabfixture::Words unknown;
  std::map<char32_t, std::uint32_t> records;
  std::function<int(int, int)> cost = [](int, int) { return 0; };
};

// Kanji and katakana by default: kanji words of up to 2 characters without invoke, katakana
// grouped with invoke; everything else DEFAULT.
Folder baseFolder() {
  Folder f;
  for (char32_t c : std::u32string(U"東京都大阪")) f.records[c] = charRecord(1u << kanji, kanji, 2, false, false);
  for (char32_t c : std::u32string(U"アイウエオ")) f.records[c] = charRecord(1u << katakana, katakana, 0, true, true);
  f.unknown.add("DEFAULT", 0, 0, 900, "記号").add("KANJI", 1, 1, 1000, "名詞").add("KATAKANA", 1, 1, 1000, "名詞");
  return f;
}

std::shared_ptr<const JapaneseMecabDictionary> open(const testsupport::TempDir& dir, const Folder& f) {
  dir.write("sys.dic", f.words.file(4, 4));
  dir.write("unk.dic", f.unknown.file(4, 4));
  dir.write("char.bin", mecabfixture::charFile({"DEFAULT", "SPACE", "KANJI", "KATAKANA", "NOWORDS"}, f.records,
                                               charRecord(1, defaultCategory, 1, true, false)));
  dir.write("matrix.bin", mecabfixture::matrixFile(4, 4, f.cost));
  return std::make_shared<const JapaneseMecabDictionary>(dir.path());
}

std::vector<std::string> surfaces(const std::vector<Word>& words) {
  std::vector<std::string> out;
  for (const Word& w : words) out.push_back(w.surface);
  return out;
}

using Cut = std::vector<std::string>;

TEST(JapaneseTokenizer, TheCheapestPathWinsAndDictionaryWordsCarryTheirReadings) {
  testsupport::TempDir dir;
  Folder f = baseFolder();
  f.words.add("東京", 1, 2, 100, "名詞,トーキョー,トウキョウ")
      .add("東京都", 1, 1, 500, "名詞,トーキョート,*")
      .add("都", 3, 3, 100, "接尾,ト,ト")
      .add("大阪", 1, 1, 100, "名詞");
  // Joining a right context 2 to a left context 3 is cheap: 東京 + 都 (300) beats 東京都 (500).
  f.cost = [](int r, int l) { return r == 2 && l == 3 ? 100 : 0; };
  const JapaneseTokenizer tokenizer(open(dir, f));
  EXPECT_EQ(tokenizer.tokenize("東京都"), (std::vector<Word>{{"東京", "トーキョー", "トウキョウ", kanji, false},
                                                           {"都", "ト", "ト", kanji, false}}));
  // Missing and "*" columns read as empty; an unknown word has no readings at all.
  EXPECT_EQ(tokenizer.tokenize("大阪アイ"), (std::vector<Word>{{"大阪", "", "", kanji, false},
                                                             {"アイ", "", "", katakana, true}}));
  // Joining 2 -> 3 costs more now: the single word wins.
  f.cost = [](int r, int l) { return r == 2 && l == 3 ? 1000 : 0; };
  testsupport::TempDir other;
  EXPECT_EQ(surfaces(JapaneseTokenizer(open(other, f)).tokenize("東京都")), Cut{"東京都"});
}

TEST(JapaneseTokenizer, WhitespaceIsSkippedAndPathsContinueAfterIt) {
  testsupport::TempDir dir;
  Folder f = baseFolder();
  f.words.add("東京", 1, 1, 100, "名詞,トーキョー,トウキョウ").add("東", 1, 1, 10, "名詞").add("京", 1, 1, 10, "名詞");
  // 東 followed by 京 is expensive, so 東京 is one word, but a space between them cuts it.
  f.cost = [](int r, int l) { return r == 1 && l == 1 ? 300 : 0; };
  const JapaneseTokenizer tokenizer(open(dir, f));
  const struct {
    std::string text;
    Cut cut;
  } cases[] = {
      {"東京", {"東京"}},
      {"東 京", {"東", "京"}},
      {"東\u3000京", {"東", "京"}},
      {" 東京\t\n", {"東京"}},
      {"東京 東京 ", {"東京", "東京"}},
      {"", {}},
      {" \u3000 ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(surfaces(tokenizer.tokenize(c.text)), c.cut) << c.text;
  EXPECT_EQ(tokenizer.tokenize("東京 "), tokenizer.tokenize("東京"));
}

TEST(JapaneseTokenizer, UnknownWordsFollowTheCategoryRecord) {
  // Unknown words cost 100 each and joins are free, so the fewest words win; equal totals keep
  // the node that entered the lattice first.
  const auto cutWith = [](std::uint32_t record, const std::string& text, bool dictionaryWord = false) {
    testsupport::TempDir dir;
    Folder f = baseFolder();
    f.unknown = {};
    f.unknown.add("KATAKANA", 1, 1, 100, "名詞");
    f.words.add("東", 1, 1, 100, "名詞");  // a dictionary needs at least one word
    if (dictionaryWord) f.words.add("アイ", 1, 1, 150, "名詞,アイ,アイ");
    for (char32_t c : std::u32string(U"アイウエオ")) f.records[c] = record;
    return surfaces(JapaneseTokenizer(open(dir, f)).tokenize(text));
  };
  // group with length 2 over five katakana: lengths 1, 2 and 5 are tried; the whole run wins.
  EXPECT_EQ(cutWith(charRecord(1u << katakana, katakana, 2, true, false), "アイウエオ"), Cut{"アイウエオ"});
  // No group, no length: one character at a time.
  EXPECT_EQ(cutWith(charRecord(1u << katakana, katakana, 0, false, false), "アイウエオ"),
            (Cut{"ア", "イ", "ウ", "エ", "オ"}));
  // Length 2: ア|イウ and アイ|ウ cost the same; ア|イウ ends first in the lattice's end list.
  EXPECT_EQ(cutWith(charRecord(1u << katakana, katakana, 2, false, false), "アイウ"), (Cut{"ア", "イウ"}));
  // A character of another category ends the run.
  EXPECT_EQ(cutWith(charRecord(1u << katakana, katakana, 9, true, false), "アイ東ウ"), (Cut{"アイ", "東", "ウ"}));
  // A dictionary word at ア: without invoke no unknown word starts there (アイ 150 + ウ 100);
  // with invoke the grouped unknown word (100) is cheaper.
  EXPECT_EQ(cutWith(charRecord(1u << katakana, katakana, 0, true, false), "アイウ", true), (Cut{"アイ", "ウ"}));
  EXPECT_EQ(cutWith(charRecord(1u << katakana, katakana, 0, true, true), "アイウ", true), Cut{"アイウ"});
  // A character that does not carry its own category bit makes no run: it stands alone.
  EXPECT_EQ(cutWith(charRecord(0, katakana, 3, true, false), "アイ"), (Cut{"ア", "イ"}));
}

TEST(JapaneseTokenizer, CategoriesWithoutEntriesAndOutOfRangeIds) {
  testsupport::TempDir dir;
  Folder f = baseFolder();
  f.records[U'x'] = charRecord(1u << noWords, noWords, 1, false, false);  // no unknown entries
  f.records[U'y'] = charRecord(1u << 9, 9, 1, false, false);              // beyond the category names
  f.records[0] = charRecord(1u << katakana, katakana, 1, false, false);   // U+0000, also used past U+FFFE
  // Joins into and out of the in-range word cost 5000 each, the out-of-range ids join for nothing.
  f.cost = [](int, int) { return 5000; };
  f.words.add("大阪", 1, 1, 0, "名詞,オーサカ,オオサカ").add("大", 9, 9, 100, "名詞").add("阪", 9, 9, 100, "名詞");
  const JapaneseTokenizer tokenizer(open(dir, f));
  EXPECT_EQ(surfaces(tokenizer.tokenize("大阪")), (Cut{"大", "阪"}));
  // Nothing can start at x: the lattice never reaches the end.
  EXPECT_TRUE(tokenizer.tokenize("東x").empty());
  EXPECT_TRUE(tokenizer.tokenize("x").empty());
  // Category 9 has no name: the DEFAULT templates are used, and the word keeps category 9.
  EXPECT_EQ(tokenizer.tokenize("y"), (std::vector<Word>{{"y", "", "", 9, true}}));
  // An emoji takes the record of U+0000 (katakana here).
  EXPECT_EQ(tokenizer.tokenize("\U0001F600"), (std::vector<Word>{{"\U0001F600", "", "", katakana, true}}));
  // Bytes that are not UTF-8 are read as U+FFFD.
  EXPECT_EQ(surfaces(tokenizer.tokenize("\xff")), Cut{"\uFFFD"});
}

// ---- Against Debian's IPA dictionary and the mecab command ----

const fs::path debianDictionary = "/var/lib/mecab/dic/ipadic-utf8";

const std::vector<std::string> sentences = {
    "今日は良い天気ですね。",
    "東京都に住んでいます。",
    "私の名前は中野です。",
    "コンピューターでプログラムを書く。",
    "すもももももももものうち",
    "彼女は昨日、図書館で本を三冊借りました。",
    "この道をまっすぐ行くと駅があります。",
    "日本語の文章を単語に分割するのは難しい。",
    "吾輩は猫である。名前はまだ無い。",
    "お問い合わせはメールでお願いします",
    "ＡＩと機械学習の研究が進んでいる。",
    "新しいスマートフォンを買いました！",
    "明日の会議は午後三時から始まります。",
    "雨が降ったら、試合は中止です。",
    "ラーメンとギョーザを注文した。",
    "東京 大阪 京都",
    "ふりがなの読み方がわからない漢字もある。",
    "「こんにちは」と彼は言った。",
    "ヴァイオリンを弾くのが趣味です。",
    "ｶﾀｶﾅの半角文字とabcの英字",
    "二〇二四年十二月十四日",
    "本日は晴天なり",
    "わたしはにほんごがすこしはなせます",
    "犬も歩けば棒に当たる",
    "ケーキを食べたいけれども、ダイエット中なので我慢する。",
};

TEST(JapaneseTokenizer, CutsLikeTheMecabCommandOnDebiansIpadic) {
  if (!fs::exists(debianDictionary / "sys.dic")) GTEST_SKIP() << "mecab-ipadic-utf8 is not installed";
  if (!testsupport::programAvailable("mecab")) GTEST_SKIP() << "the mecab command is not installed";
  std::string input;
  for (const std::string& s : sentences) input += s + "\n";
  // Surface, the second and third feature columns ("*" printed empty), the character type and
  // whether the word is unknown (status 1).
  testsupport::ProcessOptions options;
  options.standardInput = input;
  const auto result = testsupport::runProcess(
      {"mecab", "-d", debianDictionary.string(), "-F", "%m\\t%f[1]\\t%f[2]\\t%t\\t%s\\n", "-E", "EOS\\n"}, options);
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;

  std::vector<std::vector<Word>> expected(1);
  std::istringstream lines(result.standardOutput);
  for (std::string line; std::getline(lines, line);) {
    if (line == "EOS") {
      expected.emplace_back();
      continue;
    }
    std::vector<std::string> fields;
    std::istringstream columns(line);
    for (std::string field; std::getline(columns, field, '\t');) fields.push_back(field);
    fields.resize(5);
    const bool unknown = fields[4] == "1";
    expected.back().push_back({fields[0], unknown ? "" : fields[1], unknown ? "" : fields[2], std::stoll(fields[3]), unknown});
  }
  expected.pop_back();
  ASSERT_EQ(expected.size(), sentences.size());

  const JapaneseTokenizer tokenizer(std::make_shared<const JapaneseMecabDictionary>(debianDictionary));
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    EXPECT_EQ(tokenizer.tokenize(sentences[i]), expected[i]) << sentences[i];
  }
}

}  // namespace
