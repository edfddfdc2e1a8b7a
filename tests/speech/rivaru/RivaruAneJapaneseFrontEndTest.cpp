// The Japanese front end of the Rivaru engine: the store's Japanese G2P (dictionary files fetched
// from the fake hub, validated, built once) and a Japanese manager speaking through a demo v3
// folder. The demo chain gives every phoneme the frame count of its class (vowels 4, stops 3,
// affricates 4, voiced fricatives and sonorants 3, "." 14, the boundary tokens 1), so the
// predicted durations follow from the phoneme string alone.

#include <gtest/gtest.h>

#include "speech/frontend/TTS/Shared/NemoTextNormalizer.hpp"
#include "speech/models/AssetDownloader.hpp"
#include "speech/models/FileSystem.hpp"
#include "speech/rivaru/RivaruAneError.hpp"
#include "speech/rivaru/RivaruAneManager.hpp"
#include "speech/rivaru/RivaruAneModelStore.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"
#include "tests/speech/rivaru/DemoLanguageVoice.hpp"

namespace vocastrand::rivaru {
namespace {

namespace fs = std::filesystem;
using testsupport::thrownBy;

const std::string repo = "Orvantide/rivaru-82m-coreml";
const fs::path ipadicSources = "/usr/share/mecab/dic/ipadic";

TEST(RivaruAneJapaneseFrontEndTest, PrecomputedIpaIsTextOfPhoneticScalarsOnly) {
  const struct {
    const char* text;
    bool expected;
  } rows[] = {
      {"koɲɲitɕiwa", true},
      {"ɡaʔkoː e ikʲi masɨ «tabɯɴ».", true},
      {"", true},                          // nothing outside the ranges
      {" /:@[`{~", true},                  // printable ASCII around the digits
      {"\u00AB\u00BB\u00C0\u03FF", true},  // « » and the ends of Latin-1 letters ... Greek
      {"\u1D00\u1DBF", true},              // phonetic extensions, both ends
      {"\u2010\u2027\u2039\u203A", true},  // dashes and quotes, ‹ ›
      {"0", false},
      {"ko9", false},                      // one digit is enough
      {"ko\tni", false},
      {"ko\nni", false},
      {"\u00BF", false},                   // ¿ lies between » and À
      {"\u00AA", false},                   // ª just before «
      {"\u0400", false},                   // Cyrillic, just past Greek
      {"\u1DC0", false},
      {"\u2028", false},                   // line separator, just past the dashes
      {"\u2030", false},
      {"\u007F", false},
      {"こんにちは", false},
      {"koɲɲitɕiwa 日本", false},
      {"ｋｏ", false},                      // full-width Latin
  };
  for (const auto& row : rows) {
    EXPECT_EQ(RivaruAneManager::looksLikePrecomputedJapaneseIPA(row.text), row.expected) << row.text;
  }
}

// A Japanese demo voice folder whose dictionary files are served by the fake hub.
class JapaneseEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (fs::exists(ipadicSources / "matrix.def")) demo_ = new testsupport::DemoLanguageVoice("japanese");
  }
  static void TearDownTestSuite() {
    delete demo_;
    demo_ = nullptr;
  }
  static fs::path voice() { return demo_->voice(); }
  static fs::path assets() { return demo_->assets(); }

  void SetUp() override {
    if (demo_ == nullptr) GTEST_SKIP() << "mecab-ipadic is not installed";
    demo_->serveAssets(hub, "ANE-ja/assets");
  }
  std::vector<std::string> fetched() const { return testsupport::DemoLanguageVoice::fetched(hub); }

  static inline testsupport::DemoLanguageVoice* demo_ = nullptr;
  testsupport::FakeHub hub;
  testsupport::ScopedEnv registry{"REGISTRY_URL", hub.baseURL().c_str()};
  testsupport::TempDir cache{"japanese-cache"};
  testsupport::RecordingLog log;
};

const std::vector<std::string> kDictionaryFiles = {"ANE-ja/assets/sys.dic", "ANE-ja/assets/unk.dic",
                                                   "ANE-ja/assets/char.bin", "ANE-ja/assets/matrix.bin",
                                                   "ANE-ja/assets/ja_words.txt"};

TEST_F(JapaneseEngineTest, TheStoreBuildsOneG2PBeforeLoadingAndAgainAfterCleanup) {
  RivaruAneModelStore store(cache.path(), RivaruAneComputeUnits::defaultUnits(), RivaruAneVariant::japanese,
                            RivaruAneVersion::v3);
  // Not loaded: the dictionary goes to the variant's repository folder under the cache root.
  const auto g2p = store.japaneseG2PPipeline();
  EXPECT_EQ(fetched(), kDictionaryFiles);
  EXPECT_TRUE(fs::exists(cache.path() / "rivaru-82m-coreml" / "ANE-ja" / "g2p" / "matrix.bin"));
  EXPECT_EQ(g2p->phonemize("今日は良い天気ですね。"), "kʲoː βa joiteŋkʲi desɨ ne.");
  EXPECT_EQ(log.messages("RivaruAneModelStore"), std::vector<std::string>{"Loaded Japanese G2P (MeCab + Cutlet)"});

  hub.clearLog();
  EXPECT_EQ(store.japaneseG2PPipeline(), g2p);
  EXPECT_TRUE(hub.requests().empty());

  // After cleanup the files on disk are validated and opened again; nothing is fetched.
  store.cleanup();
  const auto rebuilt = store.japaneseG2PPipeline();
  EXPECT_NE(rebuilt, g2p);
  EXPECT_TRUE(fetched().empty());
}

TEST_F(JapaneseEngineTest, AFailedBuildKeepsNothingAndTheNextRequestBuildsAgain) {
  RivaruAneModelStore store(cache.path(), RivaruAneComputeUnits::defaultUnits(), RivaruAneVariant::japanese,
                            RivaruAneVersion::v3);
  hub.setFaults("{\"" + hub.resolvePath(repo, "ANE-ja/assets/matrix.bin") + "\": [{\"status\": 404}]}");
  const auto refused = thrownBy<models::AssetDownloader::Error>([&] { store.japaneseG2PPipeline(); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->statusCode(), 404);
  EXPECT_TRUE(log.messages("RivaruAneModelStore").empty());

  // A cached word list that is empty is rejected and fetched again.
  hub.setFaults("");
  models::writeFileAtomically(cache.path() / "rivaru-82m-coreml" / "ANE-ja" / "g2p" / "ja_words.txt", "");
  hub.clearLog();
  EXPECT_EQ(store.japaneseG2PPipeline()->phonemize("ちょっと待って！"), "ʨoʔto maʔte!");
  EXPECT_EQ(fetched(), (std::vector<std::string>{"ANE-ja/assets/matrix.bin", "ANE-ja/assets/ja_words.txt"}));
}

TEST_F(JapaneseEngineTest, OtherStoresRefuseTheJapaneseG2PEvenWithItsFilesCached) {
  fs::create_directories(cache.path() / "rivaru-82m-coreml" / "ANE-zh");
  fs::copy(assets(), cache.path() / "rivaru-82m-coreml" / "ANE-zh" / "g2p");
  for (RivaruAneVariant variant : {RivaruAneVariant::english, RivaruAneVariant::mandarin, RivaruAneVariant::french}) {
    RivaruAneModelStore store(cache.path(), RivaruAneComputeUnits::defaultUnits(), variant, RivaruAneVersion::v3);
    const auto error = thrownBy<RivaruAneError>([&] { store.japaneseG2PPipeline(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), RivaruAneErrorKind::inputProcessingFailed);
    EXPECT_EQ(error->values().at(0), "Japanese G2P requested on a non-japanese store");
  }
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(JapaneseEngineTest, AManagerSpeaksKanaIpaAndHalfWidthTextThroughTheDemoVoice) {
  RivaruAneManager rivaru(RivaruAneVariant::japanese, std::nullopt, voice());
  rivaru.initialize();
  EXPECT_TRUE(hub.requests().empty()) << "the G2P is made on first use";
  EXPECT_EQ(rivaru.defaultVoice(), "jf_alpha");

  const RivaruAneSynthesisResult kana = rivaru.synthesizeDetailed("こんにちは。");
  EXPECT_EQ(fetched(), kDictionaryFiles);
  EXPECT_TRUE(fs::exists(voice() / "g2p" / "sys.dic")) << "the loaded folder holds the dictionary";
  EXPECT_EQ(kana.normalizedText, "こんにちは。");
  EXPECT_EQ(kana.phonemes, "koɲɲiʨiβa.");
  // boundary, k o ɲ ɲ i ʨ i β a ., boundary
  EXPECT_EQ(kana.predictedDurations, (std::vector<std::int32_t>{1, 3, 4, 3, 3, 4, 4, 4, 3, 4, 14, 1}));
  EXPECT_EQ(kana.acousticFrames, 48);
  EXPECT_EQ(kana.samples.size(), 48u * 600u);

  // Text already in phonemes goes to the chain as it is: same sound, no normalised text.
  const RivaruAneSynthesisResult ipa = rivaru.synthesizeDetailed("koɲɲiʨiβa.");
  EXPECT_EQ(ipa.normalizedText, std::nullopt);
  EXPECT_EQ(ipa.phonemes, "koɲɲiʨiβa.");
  EXPECT_EQ(ipa.samples, kana.samples);

  // Half-width katakana is folded before anything else; the "ja" grammar writes numbers in kanji.
  EXPECT_EQ(rivaru.phonemes("ｺﾝﾆﾁﾊ"), rivaru.phonemes("コンニチハ"));
  const RivaruAneSynthesisResult time = rivaru.synthesizeDetailed("9:30に行きます");
  EXPECT_EQ(time.normalizedText, "九時三十分に行きます");
  EXPECT_EQ(time.phonemes, rivaru.phonemes("九時三十分に行きます"));

  // Another Japanese voice, another pitch: same durations, other samples.
  const RivaruAneSynthesisResult male = rivaru.synthesizeDetailed("こんにちは。", "jm_kumo");
  EXPECT_EQ(male.predictedDurations, kana.predictedDurations);
  EXPECT_NE(male.samples, kana.samples);

  // Text of which the G2P reads nothing fails with its error.
  const auto nothing = thrownBy<RivaruAneError>([&] { rivaru.synthesizeDetailed("한국어"); });
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->kind(), RivaruAneErrorKind::inputProcessingFailed);
}

// Numbers go through the "ja" grammar (which writes them in kanji) and the Japanese G2P, which
// reads every number with its own number reader: sound changes inside the number (さんびゃく,
// ろっぴゃく, さんぜん, はっせん), counters after it (年 ねん), ranges (から). Long-vowel marks and small
// kana that the dictionary cuts off are read with the kana before them. Each row also gives the
// text as written in kanji or kana, which the road reads alike.
TEST_F(JapaneseEngineTest, NumbersAndCutOffMarksAreReadAsTheG2PReadsThem) {
  RivaruAneManager rivaru(RivaruAneVariant::japanese, std::nullopt, voice());
  rivaru.initialize();
  const struct {
    const char* text;
    const char* written;
    const char* phonemes;
  } rows[] = {
      {"300円です。", "三百円です。", "sambʲakɯ eɴ desɨ."},
      {"600人", "六百人", "ɾoʔpʲakɯ ɲiɴ"},
      {"3000", "三千", "saɴʣeɴ"},
      {"8000", "八千", "haʔseɴ"},
      {"3〜5", "三から五", "saɴ kaɾa ɡo"},
      {"3～5人", "三から五人", "saɴ kaɾa ɡo ɲiɴ"},
      {"２０２４年", "二千二十四年", "ɲiseɲɲiʥɨːjoɴ neɴ"},
      {"2024年", "二千二十四年", "ɲiseɲɲiʥɨːjoɴ neɴ"},
      {"12345678", "千二百三十四万五千六百七十八",
       "iʔseɲɲiçakɯsaɲʥɨːjommaŋɡosenɾoʔpʲakɯnanaʥɨːhaʨi"},
      {"すごーい！", "すごーい！", "sɨɡoː i!"},
      {"かー", "かー", "kaː"},
      {"ちぇ", "ちぇ", "ʨe"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(rivaru.phonemes(row.text), row.phonemes) << row.text;
    EXPECT_EQ(rivaru.phonemes(row.written), row.phonemes) << row.written;
  }
}

}  // namespace
}  // namespace vocastrand::rivaru
