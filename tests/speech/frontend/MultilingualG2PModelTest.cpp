/*
 * Runs the multilingual G2P model end to end on small Core ML models that each test writes into
 * its own temporary folder. A word goes in with a language, the encoder gets the language tag plus
 * the word's bytes, and the decoder's token ids come back as characters, an empty list or nothing.
 * An echo decoder makes the input visible in the output, and a scripted one feeds chosen ids. The
 * other tests pin the language table, the behaviour with missing models inside and outside CI, and
 * the sharing of models by folder.
 */
#include "speech/frontend/TTS/G2P/MultilingualG2PModel.hpp"

#include <gtest/gtest.h>

#include "tests/speech/frontend/G2PTestModels.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using vocastrand::frontend::MultilingualG2PError;
using vocastrand::frontend::MultilingualG2PLanguage;
using vocastrand::frontend::MultilingualG2PModel;
using Kind = vocastrand::frontend::MultilingualG2PErrorKind;
using Chars = std::vector<std::string>;
namespace fs = std::filesystem;

TEST(MultilingualG2PLanguage, CodesPrefixesAndVoices) {
  const std::pair<MultilingualG2PLanguage::Value, const char*> codes[] = {
      {MultilingualG2PLanguage::americanEnglish, "eng-us"}, {MultilingualG2PLanguage::britishEnglish, "eng-uk"},
      {MultilingualG2PLanguage::spanish, "spa"},            {MultilingualG2PLanguage::french, "fra"},
      {MultilingualG2PLanguage::hindi, "hin"},              {MultilingualG2PLanguage::italian, "ita"},
      {MultilingualG2PLanguage::japanese, "jpn"},           {MultilingualG2PLanguage::brazilianPortuguese, "por-bz"},
      {MultilingualG2PLanguage::mandarinChinese, "cmn"},
  };
  // Row order matters here: row i must equal allCases[i], so a reordered enum list fails even when
  // every code is still right.
  for (std::size_t i = 0; i < std::size(codes); ++i) {
    const MultilingualG2PLanguage language = codes[i].first;
    EXPECT_EQ(MultilingualG2PLanguage::allCases[i], codes[i].first);
    EXPECT_EQ(language.rawValue(), codes[i].second);
    EXPECT_EQ(language.charsiuCode(), codes[i].second);
    EXPECT_EQ(MultilingualG2PLanguage::fromRawValue(codes[i].second), language);
  }
  EXPECT_EQ(MultilingualG2PLanguage(MultilingualG2PLanguage::french).prefix(), "<fra>: ");
  // Raw values are matched with case, so "FRA" is no language although "fra" is French.
  EXPECT_EQ(MultilingualG2PLanguage::fromRawValue("FRA"), std::nullopt);

  // The first letter picks the language and the second only has to exist: "hf" is Hindi, but a
  // lone "a" gives nothing. Capitals are not folded, and an unlisted letter such as "x" has no
  // language.
  const std::pair<const char*, std::optional<MultilingualG2PLanguage::Value>> voices[] = {
      {"af_heart", MultilingualG2PLanguage::americanEnglish}, {"am_adam", MultilingualG2PLanguage::americanEnglish},
      {"bm_george", MultilingualG2PLanguage::britishEnglish}, {"ff_siwis", MultilingualG2PLanguage::french},
      {"em_alex", MultilingualG2PLanguage::spanish},          {"hf", MultilingualG2PLanguage::hindi},
      {"im_x", MultilingualG2PLanguage::italian},             {"jf_alpha", MultilingualG2PLanguage::japanese},
      {"pm_santa", MultilingualG2PLanguage::brazilianPortuguese},
      {"zf_001", MultilingualG2PLanguage::mandarinChinese},   {"Af_heart", std::nullopt},
      {"a", std::nullopt},                                    {"", std::nullopt},
      {"xx_none", std::nullopt},
  };
  for (const auto& [voice, expected] : voices) {
    SCOPED_TRACE(voice);
    const auto language = MultilingualG2PLanguage::fromRivaruVoice(voice);
    // An ASSERT, because the dereference below would be undefined on an empty optional.
    ASSERT_EQ(language.has_value(), expected.has_value());
    if (expected) {
      EXPECT_EQ(*language, *expected);
    }
  }
}

class MultilingualG2PModelTest : public ::testing::Test {
 protected:
  // CI is given a null value because a set CI variable turns a failed load from an exception into
  // an empty result. The cache variable points into the temporary folder, so the default models
  // folder falls there too.
  MultilingualG2PModelTest() : ci("CI", nullptr), cache("XDG_CACHE_HOME", (dir.path() / "cache").c_str()) {}
  fs::path rivaru() const { return dir.path() / "models" / "rivaru"; }
  // Returns a new object on each call, outside the shared registry, so its load state starts
  // fresh.
  std::shared_ptr<MultilingualG2PModel> model() {
    return std::make_shared<MultilingualG2PModel>(dir.path() / "models");
  }
  void writeModels(bool wholeInput = false) {
    fs::create_directories(rivaru());
    g2ptest::writeMultilingualEncoder(rivaru());
    g2ptest::writeEchoDecoder(rivaru(), wholeInput);
  }

  // Must stay ahead of the cache member: members are initialised in declaration order, and the
  // cache path is built from this folder.
  testsupport::TempDir dir;
  testsupport::ScopedEnv ci;
  testsupport::ScopedEnv cache;
  testsupport::RecordingLog log;
};

TEST_F(MultilingualG2PModelTest, BytesBehindTheTagAreDecodedIntoCharacters) {
  writeModels();
  // One object serves all the calls below, which lets the log check at the end prove that it loads
  // only once.
  auto g2p = model();
  EXPECT_EQ(g2p->phonemize("abc", MultilingualG2PLanguage::french), (Chars{"A", "B", "C"}));
  // Five bytes go in and three characters come out: each "é" is two bytes that must be joined
  // again. The echo puts only ASCII letters in upper case.
  EXPECT_EQ(g2p->phonemize("été", MultilingualG2PLanguage::french), (Chars{"é", "T", "é"}));
  // Space and tab vanish from the result, while the newline in the next check is kept as a
  // character.
  EXPECT_EQ(g2p->phonemize("a b\tc", MultilingualG2PLanguage::spanish), (Chars{"A", "B", "C"}));
  EXPECT_EQ(g2p->phonemize("a\nb", MultilingualG2PLanguage::americanEnglish), (Chars{"A", "\n", "B"}));
  EXPECT_EQ(g2p->phonemize("  ", MultilingualG2PLanguage::french), Chars{});  // blanks only: empty, not nothing
  EXPECT_EQ(g2p->phonemize("", MultilingualG2PLanguage::french), std::nullopt);  // first id is the end
  EXPECT_EQ(log.messages("MultilingualG2PModel"),
            std::vector<std::string>{"Loaded multilingual G2P CoreML models from " + rivaru().string()});
}

TEST_F(MultilingualG2PModelTest, TheEncoderSeesTheTagAndTheWordWithoutAnEndToken) {
  writeModels(true);
  // "<fra>: abc" is 10 bytes; echoed whole (letters in upper case, the space dropped).
  EXPECT_EQ(model()->phonemize("abc", MultilingualG2PLanguage::french),
            (Chars{"<", "F", "R", "A", ">", ":", "A", "B", "C"}));
}

TEST_F(MultilingualG2PModelTest, ScriptedDecodingEdgeCases) {
  // Token ids are byte values shifted by 3, leaving 0 to 2 without a byte: 'a' is 97 and becomes
  // 100, and 0xFF becomes 258, the highest id that carries a byte.
  const auto byte = [](unsigned char b) { return static_cast<float>(b + 3); };
  struct Case {
    const char* label;
    std::vector<float> script;
    std::optional<Chars> result;
  };
  // 127 good tokens plus one lead byte fill the cap of 128 exactly. The half character makes the
  // whole result invalid UTF-8, so nothing is returned, not even the 127 letters.
  std::vector<float> cutInsideCharacter(127, byte('a'));
  cutInsideCharacter.push_back(byte(0xC3));  // the 128th token opens "é" and the cap ends decoding
  const Case cases[] = {
      {"pad, id 2 and ids above 258 carry no byte", {0, byte('x'), 2, 259, 261, byte('y')}, Chars{"x", "y"}},
      {"first id is the end", {1}, std::nullopt},
      {"only ids without bytes", {0, 2, 260}, std::nullopt},
      {"not UTF-8", {byte(0xFF), byte('a')}, std::nullopt},
      {"cut inside a character at the cap", cutInsideCharacter, std::nullopt},
      {"128 tokens at most", std::vector<float>(200, byte('a')), Chars(128, "a")},
  };
  fs::create_directories(rivaru());
  g2ptest::writeMultilingualEncoder(rivaru());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each script replaces the decoder on disk, so the next line needs a new model object; one
    // that had already loaded could go on answering from the earlier script.
    g2ptest::writeScriptedMultilingualDecoder(rivaru(), c.script);
    EXPECT_EQ(model()->phonemize("mot", MultilingualG2PLanguage::french), c.result);
  }
}

TEST_F(MultilingualG2PModelTest, MissingBundlesAndCI) {
  // The same object is used to the end, which shows that a failed load is not remembered: it works
  // as soon as both models exist.
  auto g2p = model();
  try {
    g2p->ensureModelsAvailable();
    // Reached only if the call above did not throw.
    ADD_FAILURE();
  } catch (const MultilingualG2PError& error) {
    EXPECT_EQ(error.kind(), Kind::modelLoadFailed);
    EXPECT_EQ(std::string(error.what()),
              "Failed to load multilingual G2P CoreML model: MultilingualG2PEncoder.mlmodelc not found at " +
                  (rivaru() / "MultilingualG2PEncoder.mlmodelc").string());
  }
  // With the encoder in place the decoder is still missing, and half a pair must fail just like
  // none.
  fs::create_directories(rivaru());
  g2ptest::writeMultilingualEncoder(rivaru());
  EXPECT_THROW(g2p->phonemize("mot", MultilingualG2PLanguage::french), MultilingualG2PError);
  {
    // Set after the model was built, so CI has to be read at the time of the call. It is undone at
    // the end of the block.
    testsupport::ScopedEnv ciSet("CI", "1");
    EXPECT_EQ(g2p->phonemize("mot", MultilingualG2PLanguage::french), std::nullopt);
    // The list holds this one message only, so the two failures before it threw without logging.
    EXPECT_EQ(log.messages("MultilingualG2PModel"),
              std::vector<std::string>{"Multilingual G2P unavailable in CI, returning nil for word: mot"});
  }
  g2ptest::writeEchoDecoder(rivaru());
  EXPECT_EQ(g2p->phonemize("mot", MultilingualG2PLanguage::french), (Chars{"M", "O", "T"}));
}

TEST_F(MultilingualG2PModelTest, SharedModelsByFolderApartFromTheEnglishRegistry) {
  const fs::path models = dir.path() / "models";
  fs::create_directories(models);
  fs::create_symlink(models, dir.path() / "link");
  // The registry compares folders after resolving links: the path through "link" has to yield this
  // same object, not a second copy of the models.
  auto first = MultilingualG2PModel::shared(models);
  EXPECT_EQ(MultilingualG2PModel::shared(dir.path() / "link"), first);
  auto byDefault = MultilingualG2PModel::shared();
  // The default folder is derived from XDG_CACHE_HOME, which the fixture set to the "cache"
  // folder.
  EXPECT_EQ(MultilingualG2PModel::shared(dir.path() / "cache" / "vocastrand" / "Models"), byDefault);
  EXPECT_NE(byDefault, first);
  // The registry may hold only weak references. Once the one strong pointer is reset the model
  // must be gone, or loaded models would stay in memory for the life of the process.
  std::weak_ptr<MultilingualG2PModel> weak = first;
  first.reset();
  EXPECT_TRUE(weak.expired());
}

}  // namespace
