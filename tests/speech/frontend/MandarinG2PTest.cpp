#include "speech/frontend/TTS/RivaruAne/G2P/Mandarin/MandarinG2P.hpp"

#include <gtest/gtest.h>

#include "speech/frontend/TTS/RivaruAne/RivaruAneError.hpp"
#include "speech/text/Graphemes.hpp"
#include "tests/support/G2pwForge.hpp"
#include "tests/support/MandarinTables.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using vocastrand::text::graphemes;
using vocastrand::frontend::MandarinBertTokenizer;
using vocastrand::frontend::MandarinCustomLexicon;
using vocastrand::frontend::MandarinG2P;
using vocastrand::frontend::MandarinG2pwModel;
using vocastrand::frontend::MandarinJiebaHmm;
using vocastrand::frontend::MandarinJiebaHmmTables;
using vocastrand::frontend::MandarinPinyinDict;
using vocastrand::frontend::MandarinPolyphoneCatalog;
using vocastrand::frontend::RivaruAneError;
using Kind = MandarinG2P::Segment::Kind;

MandarinPinyinDict testDict() {
  MandarinPinyinDict::SingleTable singles = {
      {U'你', {"nǐ"}},  {U'好', {"hǎo", "hào"}}, {U'世', {"shì"}},  {U'界', {"jiè"}},  {U'我', {"wǒ"}},
      {U'是', {"shì"}}, {U'不', {"bù"}},         {U'一', {"yī"}},   {U'个', {"gè"}},   {U'天', {"tiān"}},
      {U'女', {"nǚ"}},  {U'儿', {"ér"}},         {U'花', {"huā"}},  {U'玩', {"wán"}},  {U'行', {"xíng", "háng"}},
      {U'银', {"yín"}}, {U'很', {"hěn"}},        {U'三', {"sān"}},  {U'有', {"yǒu"}},  {U'哟', {"yō"}},
      {U'爱', {"ài"}},  {U'空', {}},
  };
  MandarinPinyinDict::PhraseTable phrases = {
      {"银行", {"yín", "háng"}}, {"世界", {"shì", "jiè"}}, {"你好", {"nǐ", "hǎo"}}, {"女儿", {"nǚ", "ér"}},
      {"无声", {}},
  };
  return MandarinPinyinDict(std::move(phrases), std::move(singles));
}

std::string phonemes(const MandarinG2P& g2p, std::string_view text) { return g2p.phonemize(text); }

std::string failureOf(const MandarinG2P& g2p, std::string_view text) {
  const auto error = testsupport::thrownBy<RivaruAneError>([&] { g2p.phonemize(text); });
  return error ? error->description() : "";
}

struct Row {
  const char* text;
  const char* phonemes;
};

TEST(MandarinG2PTest, PhonemizesWithTheDictionaries) {
  const MandarinG2P g2p(testDict(), MandarinCustomLexicon::empty());
  const Row rows[] = {
      // Full-width punctuation is folded; 你好 is a phrase with third-tone sandhi.
      {"你好，世界。", "ㄋㄧ2ㄏㄠ3,ㄕ十4ㄐㄝ4."},
      {"  我  是  ", "我3 ㄕ十4"},
      {"我\u3000\n是", "我3 ㄕ十4"},
      {"不是", "ㄅㄨ2ㄕ十4"},
      {"一个", "ㄧ2ㄍㄜ4"},
      {"一天", "ㄧ4ㄊ言1"},
      {"我很好", "我2ㄏㄣ2ㄏㄠ3"},           // sandhi runs across word boundaries
      {"我，很好", "我3,ㄏㄣ2ㄏㄠ3"},         // ... but not across punctuation
      {"有3个", "又3ㄙㄢ1ㄍㄜ4"},             // numbers are written out first
      {"我爱ABC", "我3ㄞ4ABC"},               // Latin letters pass through
      {"我龘你", "我3龘ㄋㄧ3"},               // an ideograph the tables lack passes through
      {"空你", "空ㄋㄧ3"},                    // so does one whose reading list is empty
      {"行", "ㄒ应2"},                         // no model: the first reading
      {"银行", "阴2ㄏㄤ2"},                   // the phrase reads the polyphone
      {"「你」", "“ㄋㄧ3”"},
      // Erhua: 儿 merges unless a listed word keeps it a syllable.
      {"玩儿", "万ㄦ2"},
      {"花儿", "ㄏ穵1ㄦ2"},
      {"女儿", "ㄋㄩ3ㄦ2"},
      {"儿", "ㄦ2"},
  };
  for (const Row& row : rows) EXPECT_EQ(phonemes(g2p, row.text), row.phonemes) << row.text;
}

TEST(MandarinG2PTest, EmptyAndUnspeakableInput) {
  const MandarinG2P g2p(testDict(), MandarinCustomLexicon::empty());
  const std::string prefix = "RivaruAne input processing failed: ";
  EXPECT_EQ(failureOf(g2p, " \u3000\n\t "), prefix + "(empty input)");
  EXPECT_EQ(failureOf(g2p, ""), prefix + "(empty input)");
  testsupport::RecordingLog log;
  EXPECT_EQ(failureOf(g2p, "哟"), prefix + "Mandarin G2P produced no phonemes for input '哟'");
  EXPECT_EQ(failureOf(g2p, "无声"), prefix + "Mandarin G2P produced no phonemes for input '无声'");
  // A syllable the alphabet cannot spell is dropped with one warning; the rest is spoken.
  EXPECT_EQ(phonemes(g2p, "哟你"), "ㄋㄧ3");
  const auto warnings = log.messages("MandarinG2P");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[1], "Mandarin G2P dropped untranslatable syllable 'yo1'");
}

TEST(MandarinG2PTest, TheUserLexiconComesFirst) {
  MandarinG2P g2p(testDict(), MandarinCustomLexicon::empty());
  g2p.customLexicon = MandarinCustomLexicon::parse(
      "银行 yin2 xing2\n"
      "OK好 ou1 kei1 hao3\n"
      "卡 ka3 @ㄌㄚ1 @ㄎ为1 hao3\n");
  const MandarinG2P untouched(testDict(), MandarinCustomLexicon::empty());
  const Row rows[] = {
      {"银行", "阴2ㄒ应2"},                  // beats the dictionary phrase
      {"很好银行", "ㄏㄣ2ㄏㄠ3阴2ㄒ应2"},      // the waiting run comes out first
      {"OK好", "OKㄏㄠ3"},                   // an entry starting with ASCII never matches
      {"卡你", "ㄎㄚ3ㄌㄚ1ㄎ为1ㄏㄠ2ㄋㄧ3"},    // bopomofo as written; pinyin spelled, sandhi across
  };
  for (const Row& row : rows) EXPECT_EQ(phonemes(g2p, row.text), row.phonemes) << row.text;
  EXPECT_EQ(phonemes(untouched, "银行"), "阴2ㄏㄤ2");  // a copy's lexicon is its own
}

TEST(MandarinG2PTest, OnlyLoneCharactersWithSeveralReadingsBecomePolyphoneTargets) {
  const MandarinG2P g2p(testDict(), MandarinCustomLexicon::empty());
  const std::string text = "银行很好行";
  const auto result = g2p.segment(graphemes(text));
  ASSERT_EQ(result.segments.size(), 4u);
  EXPECT_EQ(result.segments[0].kind, Kind::pinyin);
  EXPECT_EQ(result.segments[0].text, "银行");
  ASSERT_EQ(result.targets.size(), 2u);
  EXPECT_EQ(result.targets[0].segmentIdx, 2u);  // 好
  EXPECT_EQ(result.targets[0].charPos, 3u);
  EXPECT_EQ(result.targets[1].segmentIdx, 3u);  // 行
  EXPECT_EQ(result.targets[1].charPos, 4u);
}

TEST(MandarinG2PTest, HanziDetectionAndTextNormalisation) {
  EXPECT_TRUE(MandarinG2P::looksLikeHanzi("abc中"));
  EXPECT_TRUE(MandarinG2P::looksLikeHanzi("〇"));
  EXPECT_TRUE(MandarinG2P::looksLikeHanzi("\U00020000"));
  EXPECT_TRUE(MandarinG2P::looksLikeHanzi("\u3400"));
  EXPECT_FALSE(MandarinG2P::looksLikeHanzi(""));
  EXPECT_FALSE(MandarinG2P::looksLikeHanzi("かなカナ abc 한국"));
  EXPECT_EQ(MandarinG2P::normalizeText("  你好，世界！对吗？是；否：（是）／『书』 \n"), "你好,世界!对吗?是;否:(是)/“书”");
  EXPECT_EQ(MandarinG2P::normalizeText("一、二。三  四"), "一,二.三 四");
}

// The polyphone model of the test support: the label (id(c) + id(next)) % N gets a bonus.
struct ModelFixture {
  testsupport::TempDir folder;
  MandarinBertTokenizer tokenizer =
      MandarinBertTokenizer::load(folder.write("vocab.txt", "[PAD]\n[UNK]\n[CLS]\n[SEP]\n行\n好\n很\n"));

  std::shared_ptr<MandarinG2pwModel> model(const char* catalogText, std::int64_t labels) {
    const auto path = testsupport::writeG2pwModel(folder / "g2pw.mlmodelc", 16, labels);
    return std::make_shared<MandarinG2pwModel>(platform::ml::MLModel::load(path), tokenizer,
                                               MandarinPolyphoneCatalog(std::string_view(catalogText)), 512);
  }
};

TEST(MandarinG2PTest, ThePolyphoneModelRedecidesLoneCharacters) {
  ModelFixture fixture;
  // Labels (code-point order): 0 ㄏㄠˇ, 1 ㄏㄠˋ, 2 ㄏㄤˊ, 3 ㄒㄧㄥˊ; ids 行 4, 好 5, 很 6, [SEP] 3.
  const auto model = fixture.model("行 ㄒㄧㄥˊ\n行 ㄏㄤˊ\n好 ㄏㄠˇ\n好 ㄏㄠˋ\n", 4);
  const MandarinG2P g2p(testDict(), std::nullopt, model);
  // 行 before 行: 8 % 4 = 0, no reading of 行: the first stands; 行 before [SEP]: 7 % 4 = 3.
  EXPECT_EQ(phonemes(g2p, "行行"), "ㄒ应2ㄒ应2");
  // 好 before 行: 9 % 4 = 1 = ㄏㄠˋ, its second reading.
  EXPECT_EQ(phonemes(g2p, "好行"), "ㄏㄠ4ㄒ应2");
  // 行 before 很: 10 % 4 = 2 = ㄏㄤˊ; 好 before [SEP]: 8 % 4 = 0 = ㄏㄠˇ; then sandhi.
  EXPECT_EQ(phonemes(g2p, "行很好"), "ㄏㄤ2ㄏㄣ2ㄏㄠ3");
  // A phrase is never asked about.
  EXPECT_EQ(phonemes(g2p, "银行"), "阴2ㄏㄤ2");
}

TEST(MandarinG2PTest, ModelFailuresAndUnknownLabelsKeepTheDictionaryReading) {
  ModelFixture fixture;
  testsupport::RecordingLog log;
  // Labels: 0 ㄅˋ (no syllable), 1 ㄒㄧㄥˊ. 行 before 行: 8 % 2 = 0 picks ㄅˋ.
  const MandarinG2P unknownLabel(testDict(), std::nullopt, fixture.model("行 ㄅˋ\n行 ㄒㄧㄥˊ\n", 2));
  EXPECT_EQ(phonemes(unknownLabel, "行行"), "ㄒ应2ㄒ应2");
  EXPECT_EQ(log.messages("MandarinG2P"),
            (std::vector<std::string>{"g2pW label 'ㄅˋ' for '行' is not a known syllable — keeping dict pick"}));

  using DataType = platform::ml::MLMultiArrayDataType;
  const auto failing = testsupport::ModelForge(R"(
def forward(self, input_ids: Tensor, attention_mask: Tensor, token_type_ids: Tensor, phoneme_mask: Tensor,
            char_ids: Tensor, position_ids: Tensor) -> Dict[str, Tensor]:
    assert int(char_ids[0]) < 0, "no prediction"
    return {"probs": phoneme_mask}
)")
                           .input("input_ids", DataType::int32, {1, 8})
                           .input("attention_mask", DataType::int32, {1, 8})
                           .input("token_type_ids", DataType::int32, {1, 8})
                           .input("phoneme_mask", DataType::float32, {1, 2})
                           .input("char_ids", DataType::int32, {1})
                           .input("position_ids", DataType::int32, {1})
                           .output("probs", DataType::float32, {1, 2})
                           .write(fixture.folder / "failing.mlmodelc");
  const MandarinG2P broken(testDict(), std::nullopt,
                           std::make_shared<MandarinG2pwModel>(platform::ml::MLModel::load(failing), fixture.tokenizer,
                                                               MandarinPolyphoneCatalog("行 ㄒㄧㄥˊ\n行 ㄏㄤˊ\n"), 512));
  EXPECT_EQ(phonemes(broken, "行"), "ㄒ应2");
  const auto warnings = log.messages("MandarinG2P");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_TRUE(warnings[1].starts_with("g2pW disambiguation failed (")) << warnings[1];
  EXPECT_TRUE(warnings[1].ends_with(") — falling back to dict pick")) << warnings[1];
}

// The HMM cuts runs that no phrase starts in; a cut word is looked up in the same phrase table
// the scan already tried, so the readings stay those of the single characters, in order.
TEST(MandarinG2PTest, RunsCutByTheSegmenterKeepEveryCharacterInOrder) {
  const auto corpus =
      testsupport::readFile(testsupport::sourceDir() / "tests/speech/frontend/fixtures/mandarin_hmm_training.txt");
  MandarinPinyinDict::SingleTable singles = {{U'他', {"tā"}},   {U'们', {"men"}}, {U'喜', {"xǐ"}},
                                             {U'欢', {"huān"}}, {U'北', {"běi"}}, {U'京', {"jīng"}}};
  const MandarinG2P g2p(MandarinPinyinDict({}, std::move(singles)),
                        MandarinJiebaHmm(testsupport::trainJiebaHmm(corpus)), nullptr);
  const Row rows[] = {
      {"他们喜欢北京", "ㄊㄚ1ㄇㄣ5ㄒㄧ3ㄏ万1ㄅㄟ3ㄐ应1"},
      {"他们龘北京", "ㄊㄚ1ㄇㄣ5龘ㄅㄟ3ㄐ应1"},
      {"北京，他们", "ㄅㄟ3ㄐ应1,ㄊㄚ1ㄇㄣ5"},
  };
  for (const Row& row : rows) EXPECT_EQ(phonemes(g2p, row.text), row.phonemes) << row.text;
}

}  // namespace
