// The Mandarin front end of the Rivaru engine: the store's Mandarin G2P built from the loaded
// folder's files (pinyin dictionaries and jieba tables fetched from the fake hub, the optional
// g2pW model), the custom lexicon, and a Mandarin manager speaking through a demo v3 folder. The
// demo chain gives every symbol the frame count of its class (vowels 4, diphthongs 6, fricatives
// and affricates 4, sonorants 3, tone digits 1, "," 8, "." 14, the boundary tokens 1), so the
// predicted durations follow from the phoneme string alone.

#include <gtest/gtest.h>

#include "speech/frontend/TTS/RivaruAne/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "speech/models/FileSystem.hpp"
#include "speech/rivaru/RivaruAneError.hpp"
#include "speech/rivaru/RivaruAneManager.hpp"
#include "speech/rivaru/RivaruAneModelStore.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/G2pwForge.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"
#include "tests/speech/rivaru/DemoLanguageVoice.hpp"

namespace vocastrand::rivaru {
namespace {

namespace fs = std::filesystem;
using frontend::MandarinCustomLexicon;
using testsupport::thrownBy;

const std::string repo = "Orvantide/rivaru-82m-coreml";

// The polyphone model's files: ids [PAD] 0, [UNK] 1, [CLS] 2, [SEP] 3, 行 4, 长 5; labels in
// code-point order 0 ㄏㄤˊ, 1 ㄒㄧㄥˊ, 2 ㄓㄤˇ, 3 ㄔㄤˊ. The forged model's bonus goes to label
// (id of the character + id of the next token) % 4: 行 before 长 is 4 + 5 = 9 -> 1 (xíng),
// 行 before [SEP] 4 + 3 = 7 -> 3, no candidate of 行, so the first listed (ㄏㄤˊ) stands.
const char* kPolyphoneVocab = "[PAD]\n[UNK]\n[CLS]\n[SEP]\n行\n长\n";
const char* kPolyphoneCatalog = "行 ㄏㄤˊ\n行 ㄒㄧㄥˊ\n长 ㄓㄤˇ\n长 ㄔㄤˊ\n";

// A Mandarin demo voice folder whose front-end files are served by the fake hub.
class MandarinEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { demo_ = new testsupport::DemoLanguageVoice("mandarin"); }
  static void TearDownTestSuite() {
    delete demo_;
    demo_ = nullptr;
  }
  static fs::path voice() { return demo_->voice(); }
  static fs::path assets() { return demo_->assets(); }

  void SetUp() override {
    fs::remove_all(voice() / "g2pw");
    demo_->serveAssets(hub, "ANE-zh/assets");
  }
  std::vector<std::string> fetched() const { return testsupport::DemoLanguageVoice::fetched(hub); }
  void fail(const std::string& path, int status) {
    hub.setFaults("{\"" + hub.resolvePath(repo, path) + "\": [{\"status\": " + std::to_string(status) + "}]}");
  }
  std::shared_ptr<RivaruAneModelStore> loadedStore() {
    auto store = std::make_shared<RivaruAneModelStore>(voice(), RivaruAneComputeUnits::defaultUnits(),
                                                       RivaruAneVariant::mandarin, RivaruAneVersion::v3);
    store->loadIfNeeded();
    return store;
  }
  // The store's line for a G2P built from the demo dictionaries.
  static std::string loadedLine(bool jieba, bool g2pw) {
    const auto dictionary = frontend::MandarinPinyinDict::load(assets() / "pinyin_single.bin", assets() / "pinyin_phrases.bin");
    return "Loaded Mandarin G2P (phrases=" + std::to_string(dictionary.phrases.size()) +
           ", singles=" + std::to_string(dictionary.singles.size()) + ", jieba=" + (jieba ? "true" : "false") +
           ", g2pw=" + (g2pw ? "on" : "off") + ")";
  }
  // The g2pW text files on the hub and a forged model of `labels` labels in the folder.
  void providePolyphoneModel(std::int64_t labels) {
    hub.addFile(repo, "ANE-zh/g2pw/vocab.txt", kPolyphoneVocab);
    hub.addFile(repo, "ANE-zh/g2pw/POLYPHONIC_CHARS.txt", kPolyphoneCatalog);
    testsupport::writeG2pwModel(voice() / "g2pw" / "g2pw.mlmodelc", 16, 4, labels);
  }

  static inline testsupport::DemoLanguageVoice* demo_ = nullptr;
  testsupport::FakeHub hub;
  testsupport::ScopedEnv registry{"REGISTRY_URL", hub.baseURL().c_str()};
  testsupport::RecordingLog log;
};

TEST_F(MandarinEngineTest, TheStoreRefusesOtherVariantsAndAnUnloadedStore) {
  testsupport::TempDir cache;
  fs::copy(assets(), cache.path() / "g2p");
  RivaruAneModelStore english(cache.path(), RivaruAneComputeUnits::defaultUnits(), RivaruAneVariant::english,
                              RivaruAneVersion::v3);
  const auto other = thrownBy<RivaruAneError>([&] { english.mandarinG2PPipeline(); });
  ASSERT_TRUE(other);
  EXPECT_EQ(other->kind(), RivaruAneErrorKind::inputProcessingFailed);
  EXPECT_EQ(other->values().at(0), "Mandarin G2P requested on a non-mandarin store");

  RivaruAneModelStore unloaded(voice(), RivaruAneComputeUnits::defaultUnits(), RivaruAneVariant::mandarin,
                               RivaruAneVersion::v3);
  const auto early = thrownBy<RivaruAneError>([&] { unloaded.mandarinG2PPipeline(); });
  ASSERT_TRUE(early);
  EXPECT_EQ(early->kind(), RivaruAneErrorKind::modelNotLoaded);
  EXPECT_EQ(early->values().at(0), "Mandarin G2P (repo not initialized)");
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(MandarinEngineTest, TheStoreBuildsOneG2PFromTheFetchedFilesAndKeepsIt) {
  const auto store = loadedStore();
  const frontend::MandarinG2P g2p = store->mandarinG2PPipeline();
  EXPECT_EQ(fetched(), (std::vector<std::string>{"ANE-zh/assets/pinyin_phrases.bin", "ANE-zh/assets/pinyin_single.bin",
                                                 "ANE-zh/assets/jieba_hmm_start.bin", "ANE-zh/assets/jieba_hmm_trans.bin",
                                                 "ANE-zh/assets/jieba_hmm_emit.bin", "ANE-zh/g2pw/vocab.txt"}));
  EXPECT_EQ(g2p.phonemize("你好，世界。"), "ㄋㄧ2ㄏㄠ3,ㄕ十4ㄐㄝ4.");
  const auto emitChars = frontend::MandarinJiebaHmmTables::load(assets()).emit.size();
  EXPECT_EQ(log.messages("RivaruAneModelStore"),
            (std::vector<std::string>{"Loaded jieba HMM tables (emit chars=" + std::to_string(emitChars) + ")",
                                      loadedLine(true, false)}));

  hub.clearLog();
  EXPECT_EQ(store->mandarinG2PPipeline().phonemize("你好"), "ㄋㄧ2ㄏㄠ3");
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_EQ(log.messages("RivaruAneModelStore").size(), 2u) << "kept, not built again";

  // After cleanup (and a new load) the files on disk are read again, without a request.
  store->cleanup();
  store->loadIfNeeded();
  store->mandarinG2PPipeline();
  EXPECT_EQ(fetched(), std::vector<std::string>{"ANE-zh/g2pw/vocab.txt"});
  EXPECT_EQ(log.messages("RivaruAneModelStore").size(), 4u);
}

TEST_F(MandarinEngineTest, MissingOrBrokenSegmenterTablesLeaveADictionaryOnlyCut) {
  fail("ANE-zh/assets/jieba_hmm_start.bin", 404);
  const auto store = loadedStore();
  EXPECT_EQ(store->mandarinG2PPipeline().phonemize("你好"), "ㄋㄧ2ㄏㄠ3");
  EXPECT_EQ(log.messages("RivaruAneModelStore"),
            std::vector<std::string>{loadedLine(false, false)});

  // Tables present but malformed: one warning, no segmenter.
  hub.setFaults("");
  models::writeFileAtomically(voice() / "g2p" / "jieba_hmm_start.bin", "short");
  const auto second = loadedStore();
  second->mandarinG2PPipeline();
  const auto messages = log.messages("RivaruAneModelStore");
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_TRUE(messages[1].starts_with("Jieba HMM tables failed to parse (")) << messages[1];
  EXPECT_TRUE(messages[1].ends_with("); HMM segmentation disabled.")) << messages[1];
  EXPECT_EQ(messages[2], loadedLine(false, false));
}

TEST_F(MandarinEngineTest, APinyinDictionaryThatCannotBeFetchedFailsAndIsTriedAgain) {
  fail("ANE-zh/assets/pinyin_single.bin", 503);
  const auto store = loadedStore();
  EXPECT_THROW(store->mandarinG2PPipeline(), std::exception);
  EXPECT_TRUE(log.messages("RivaruAneModelStore").empty());
  hub.setFaults("");
  EXPECT_EQ(store->mandarinG2PPipeline().phonemize("世界"), "ㄕ十4ㄐㄝ4");
}

TEST_F(MandarinEngineTest, ThePolyphoneModelDecidesLonePolyphonesWhenItMatchesItsCatalogue) {
  providePolyphoneModel(4);
  const auto store = loadedStore();
  const frontend::MandarinG2P g2p = store->mandarinG2PPipeline();
  EXPECT_EQ(log.messages("RivaruAneModelStore").back(),
            loadedLine(true, true));
  // 行 before 长 gets the bonus for xíng; at the end, no candidate gets it and the first listed
  // reading (háng) stands where the dictionary alone says xíng.
  EXPECT_EQ(g2p.phonemize("行长"), "ㄒ应2ㄓㄤ3");
  EXPECT_EQ(g2p.phonemize("很行"), "ㄏㄣ3ㄏㄤ2");

  // A model whose labels do not match the catalogue is left out with a warning.
  fs::remove_all(voice() / "g2pw" / "g2pw.mlmodelc");
  testsupport::writeG2pwModel(voice() / "g2pw" / "g2pw.mlmodelc", 16, 4, 5);
  const auto second = loadedStore();
  EXPECT_EQ(second->mandarinG2PPipeline().phonemize("很行"), "ㄏㄣ3ㄒ应2");
  const auto messages = log.messages("RivaruAneModelStore");
  EXPECT_TRUE(messages[messages.size() - 2].starts_with("g2pW load failed (")) << messages[messages.size() - 2];
  EXPECT_TRUE(messages[messages.size() - 2].ends_with(") \u2014 Mandarin G2P will run dict-only"));
  EXPECT_EQ(messages.back(), loadedLine(true, false));
}

TEST_F(MandarinEngineTest, TheCustomLexiconReachesAKeptG2PAndOneBuiltLater) {
  const auto store = loadedStore();
  store->setMandarinCustomLexicon(MandarinCustomLexicon::parse("世界 shi4 jie4\n"));
  EXPECT_EQ(store->mandarinG2PPipeline().phonemize("世界"), "ㄕ十4ㄐㄝ4");
  store->setMandarinCustomLexicon(MandarinCustomLexicon::parse("世界 @ㄕ十4ㄐ言4\n"));
  EXPECT_EQ(store->mandarinG2PPipeline().phonemize("世界"), "ㄕ十4ㄐ言4");
  EXPECT_EQ(log.messages("RivaruAneModelStore").size(), 2u) << "not rebuilt";
  // Cleanup keeps the lexicon for the next build.
  store->cleanup();
  store->loadIfNeeded();
  EXPECT_EQ(store->mandarinG2PPipeline().phonemize("世界"), "ㄕ十4ㄐ言4");
}

TEST_F(MandarinEngineTest, AManagerSpeaksHanziAndReadyPhonemesThroughTheDemoVoice) {
  RivaruAneManager rivaru(RivaruAneVariant::mandarin, std::nullopt, voice());
  rivaru.initialize();
  EXPECT_TRUE(hub.requests().empty()) << "the G2P is made on first use";
  EXPECT_EQ(rivaru.defaultVoice(), "zf_001");

  const RivaruAneSynthesisResult hello = rivaru.synthesizeDetailed("你好，世界。");
  EXPECT_EQ(hello.normalizedText, "你好，世界。");
  EXPECT_EQ(hello.phonemes, "ㄋㄧ2ㄏㄠ3,ㄕ十4ㄐㄝ4.");
  // boundary, ㄋ ㄧ 2 ㄏ ㄠ 3 , ㄕ 十 4 ㄐ ㄝ 4 ., boundary
  EXPECT_EQ(hello.predictedDurations,
            (std::vector<std::int32_t>{1, 3, 4, 1, 4, 6, 1, 8, 4, 4, 1, 4, 4, 1, 14, 1}));
  EXPECT_EQ(hello.acousticFrames, 61);
  EXPECT_EQ(hello.samples.size(), 61u * 600u);

  // Text without Han characters after the "zh" grammar is taken as phonemes: no normalised text.
  const RivaruAneSynthesisResult ready = rivaru.synthesizeDetailed("ㄋㄧㄏㄠ.");
  EXPECT_EQ(ready.normalizedText, std::nullopt);
  EXPECT_EQ(ready.phonemes, "ㄋㄧㄏㄠ.");
  EXPECT_EQ(ready.predictedDurations, (std::vector<std::int32_t>{1, 3, 4, 4, 6, 14, 1}));

  // Numbers are read by the G2P's number reader; the normalised text shows its reading.
  const RivaruAneSynthesisResult count = rivaru.synthesizeDetailed("我有3个");
  EXPECT_EQ(count.normalizedText, "我有三个");
  EXPECT_EQ(count.phonemes, rivaru.phonemes("我有三个"));

  // The manager hands its custom lexicon to the store's G2P.
  rivaru.setMandarinCustomLexicon(MandarinCustomLexicon::parse("你好 @ㄋㄧ3ㄏㄠ3\n"));
  EXPECT_EQ(rivaru.phonemes("你好"), "ㄋㄧ3ㄏㄠ3");

  // Another voice, another pitch: same durations, other samples.
  const RivaruAneSynthesisResult male = rivaru.synthesizeDetailed("你好，世界。", "zm_009");
  EXPECT_NE(male.samples, rivaru.synthesizeDetailed("你好，世界。").samples);
}

// Numbers are read by the Mandarin G2P's own number reader, not by the "zh" grammar: clock times
// with seconds, money with trailing zeros dropped, negative numbers, and numbers of 17 and 20
// digits read digit by digit. Each row also gives the reading in Han characters, which the road
// reads alike.
TEST_F(MandarinEngineTest, NumbersAreReadAsTheG2PReadsThem) {
  RivaruAneManager rivaru(RivaruAneVariant::mandarin, std::nullopt, voice());
  rivaru.initialize();
  const struct {
    const char* text;
    const char* reading;
    const char* phonemes;
  } rows[] = {
      {"10:30:00", "十点三十分零秒", "ㄕ十2ㄉ言3ㄙㄢ1ㄕ十2ㄈㄣ1ㄌ应2ㄇ要3"},
      {"¥3.50", "三点五元", "ㄙㄢ1ㄉ言2ㄨ3元2"},
      {"￥3.50", "三点五元", "ㄙㄢ1ㄉ言2ㄨ3元2"},
      {"-5", "负五", "ㄈㄨ4ㄨ3"},
      {"12345678901234567", "一二三四五六七八九零一二三四五六七",
       "ㄧ2ㄦ4ㄙㄢ1ㄙㄭ4ㄨ3ㄌ又4ㄑㄧ1ㄅㄚ1ㄐ又3ㄌ应2ㄧ2ㄦ4ㄙㄢ1ㄙㄭ4ㄨ3ㄌ又4ㄑㄧ1"},
      {"12345678901234567890", "一二三四五六七八九零一二三四五六七八九零",
       "ㄧ2ㄦ4ㄙㄢ1ㄙㄭ4ㄨ3ㄌ又4ㄑㄧ1ㄅㄚ1ㄐ又3ㄌ应2ㄧ2ㄦ4ㄙㄢ1ㄙㄭ4ㄨ3ㄌ又4ㄑㄧ1ㄅㄚ1ㄐ又3ㄌ应2"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(rivaru.phonemes(row.text), row.phonemes) << row.text;
    EXPECT_EQ(rivaru.phonemes(row.reading), row.phonemes) << row.reading;
  }
  // The normalised text the result reports holds the G2P's readings.
  EXPECT_EQ(rivaru.synthesizeDetailed("10:30:00").normalizedText, "十点三十分零秒");
}

}  // namespace
}  // namespace vocastrand::rivaru
