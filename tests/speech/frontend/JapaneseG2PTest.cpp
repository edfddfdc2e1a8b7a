#include "speech/frontend/TTS/RivaruAne/G2P/Japanese/JapaneseG2P.hpp"

#include <gtest/gtest.h>

#include "platform/core/DomainError.hpp"
#include "speech/frontend/TTS/RivaruAne/RivaruAneError.hpp"
#include "tests/speech/frontend/MecabFixtures.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace {

namespace fs = std::filesystem;
using vocastrand::frontend::JapaneseCutlet;
using vocastrand::frontend::JapaneseG2P;
using vocastrand::frontend::RivaruAneError;
using vocastrand::frontend::RivaruAneErrorKind;

const fs::path ipadicSources = "/usr/share/mecab/dic/ipadic";
const fs::path dictionaryIndexer = "/usr/lib/mecab/mecab-dict-index";

// Expected phonemes are read off by the kana rules from the readings the IPA dictionary gives
// each word (the pronunciation column: は as ワ, へ as エ, を as ヲ).
const struct Row {
  const char* text;
  const char* phonemes;
} rows[] = {
    // キョー ワ ヨイ テンキ デス ネ 。: ん before k is ŋ, the period sticks to the last word.
    {"今日は良い天気ですね。", "kʲoː βa joi teŋkʲi desɨ ne."},
    // 「 コンニチワ 」 ト カレ ワ イッ タ 。: quotes hug the word inside, the space after the
    // glottal stop goes.
    {"「こんにちは」と彼は言った。", "“koɲɲiʨiβa” to kaɾe βa iʔta."},
    // ガッコー エ イキ マス ( タブン )。: NFKC makes the brackets ASCII, and the dictionary
    // has no )。, so it is one unknown symbol word read character by character. Being no lone
    // closing mark, it keeps the space before it. Brackets become « and ».
    {"学校へ行きます（たぶん）。", "ɡaʔkoː e ikʲi masɨ «tabɯɴ »."},
    // チョット マッ テ ！
    {"ちょっと待って！", "ʨoʔto maʔte!"},
    // オカーサン ワ ケーキ ヲ ツクリ マシ タ
    {"お母さんはケーキを作りました", "okaːsaɴ βa keːkʲi o ʦɨkɯɾʲi maɕi ta"},
    // 3 is cut as a number and read by the number reader: リンゴ ヲ さん コ クダサイ
    {"りんごを3個ください", "ɾʲiŋɡo o saɴ ko kɯdasai"},
    // Numbers are read whole, with the reader's sound changes, whether written in digits or in
    // kanji; the counter after them keeps its counter reading (年 ネン, not トシ).
    {"300円です。", "sambʲakɯ eɴ desɨ."},
    {"三百円です。", "sambʲakɯ eɴ desɨ."},
    {"２０２４年", "ɲiseɲɲiʥɨːjoɴ neɴ"},
    {"八千人", "haʔseɴ ɲiɴ"},
    {"三〜五人", "saɴ kaɾa ɡo ɲiɴ"},
    // A long-vowel mark or small kana that the dictionary cuts off joins the kana before it.
    {"かー", "kaː"},
    {"ちぇ", "ʨe"},
    {"すごーい！", "sɨɡoː i!"},
    // An unknown katakana word is read from its surface; ASCII passes through.
    {"ズベロピカ", "zɨbeɾopʲika"},
    {"  ABC\n", "ABC"},
};

// Builds the IPA dictionary with the front end's feature columns, keeping the words of `texts`.
fs::path buildDictionary(const testsupport::TempDir& dir, const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& text : texts) all += text + "\n" + JapaneseCutlet::normalize(text) + "\n";
  const fs::path textFile = dir.write("texts.txt", all);
  const fs::path folder = dir.path() / "assets";
  const auto result =
      testsupport::runProcess({(testsupport::sourceDir() / "scripts/build-japanese-dictionary").string(),
                               folder.string(), textFile.string()});
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  return folder;
}

bool haveSources() { return fs::exists(ipadicSources / "matrix.def") && fs::exists(dictionaryIndexer); }

TEST(JapaneseG2P, ReadsSentencesThroughTheRebuiltIpaDictionary) {
  if (!haveSources()) GTEST_SKIP() << "mecab-ipadic and mecab-utils are not installed";
  testsupport::TempDir dir;
  std::vector<std::string> texts;
  for (const Row& row : rows) texts.push_back(row.text);
  const fs::path folder = buildDictionary(dir, texts);
  dir.write("assets/ja_words.txt", "猫\n");
  JapaneseG2P g2p(folder);
  for (const Row& row : rows) EXPECT_EQ(g2p.phonemize(row.text), row.phonemes) << row.text;

  // Words listed together in "ja_words.txt" join without a space.
  dir.write("assets/ja_words.txt", "良い天気\nお母さん\n");
  JapaneseG2P joining(folder);
  EXPECT_EQ(joining.phonemize("今日は良い天気ですね。"), "kʲoː βa joiteŋkʲi desɨ ne.");

  const auto refusal = [&](const std::string& text) {
    const auto error = testsupport::thrownBy<RivaruAneError>([&] { g2p.phonemize(text); });
    EXPECT_EQ(error->kind(), RivaruAneErrorKind::inputProcessingFailed);
    return error->values().at(0);
  };
  EXPECT_EQ(refusal(""), "Japanese G2P received empty text.");
  EXPECT_EQ(refusal(" \u3000\n"), "Japanese G2P received empty text.");
  // Hangul is an unknown word of the DEFAULT category, which reads as nothing; the message quotes
  // the text as it came.
  EXPECT_EQ(refusal(" 한국어\n"), "Japanese G2P produced no phonemes for ' 한국어\n'.");
}

TEST(JapaneseG2P, OpeningNeedsTheDictionaryAndAUtf8WordList) {
  testsupport::TempDir dir;
  mecabfixture::Words words;
  words.add("か", 0, 0, 10, "助詞,カ,カ");
  dir.write("sys.dic", words.file(1, 1));
  mecabfixture::Words unknown;
  unknown.add("DEFAULT", 0, 0, 10, "記号");
  dir.write("unk.dic", unknown.file(1, 1));
  dir.write("char.bin", mecabfixture::charFile({"DEFAULT"}, {}, mecabfixture::charRecord(1, 0, 1, false, false)));
  dir.write("matrix.bin", mecabfixture::matrixFile(1, 1, [](int, int) { return 0; }));

  const auto missing = testsupport::thrownBy<platform::DomainError>([&] { JapaneseG2P{dir.path()}; });
  EXPECT_EQ(missing->domain(), platform::domains::posix);
  dir.write("ja_words.txt", "か\n\xff\n");
  const auto notText = testsupport::thrownBy<platform::DomainError>([&] { JapaneseG2P{dir.path()}; });
  EXPECT_STREQ(notText->what(), "The file “ja_words.txt” couldn’t be opened using text encoding Unicode (UTF-8).");
  dir.write("ja_words.txt", "か\n");
  EXPECT_EQ(JapaneseG2P(dir.path()).phonemize("かか"), "ka ka");

  dir.write("matrix.bin", mecabfixture::matrixFile(2, 1, [](int, int) { return 0; }));
  const auto broken = testsupport::thrownBy<RivaruAneError>([&] { JapaneseG2P{dir.path()}; });
  EXPECT_EQ(broken->kind(), RivaruAneErrorKind::modelNotLoaded);
  EXPECT_EQ(broken->values().at(0), "MeCab dictionary contexts 1\u00D71 do not match matrix.bin 2\u00D71");
}

}  // namespace
