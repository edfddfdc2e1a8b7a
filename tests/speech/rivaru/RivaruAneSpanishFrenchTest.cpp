// Spanish and French in the Rivaru engine, against the fake hub: the model store's French G2P
// (French lexicon, multilingual G2P model for unknown words) and Spanish lexicon (with its pause
// between failed attempts, on the manual clock), and Spanish and French managers speaking through
// the legacy chain of a tiny forged model set.
//
// The forged legacy chain gives a phoneme of id i exactly i frames of 600 samples at
// 100 * s0 + i (s0: the voice's first prosody value), and each boundary token one frame at
// 100 * s0, so the expected audio follows from the phoneme string alone.

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "speech/frontend/TTS/RivaruAne/G2P/Spanish/SpanishG2P.hpp"
#include "speech/frontend/TTS/Shared/NemoTextNormalizer.hpp"
#include "speech/text/Utf8.hpp"
#include "speech/rivaru/RivaruAneError.hpp"
#include "speech/rivaru/RivaruAneManager.hpp"
#include "speech/rivaru/RivaruAneModelStore.hpp"
#include "speech/rivaru/RivaruAneVoicePack.hpp"
#include "tests/speech/frontend/G2PTestModels.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/ManualClock.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/RivaruForge.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace vocastrand::rivaru {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using frontend::NemoTextNormalizer;
using testsupport::readFile;
using testsupport::thrownBy;

const std::string repo = "Orvantide/rivaru-82m-coreml";
const std::string storeLog = "RivaruAneModelStore";

// The phoneme symbols the forged vocabulary knows, with ids 1, 2, 3, ... in this order (one scalar
// each, as in the real vocabulary: a combining mark of the G2P output is skipped).
const std::vector<std::string> kSymbols = {"a", "e", "i", "o", "u", "l", "s", "t", "n", "ɡ", "ð", "ˈ", "ˌ", " ",
                                           ",", ".", "b", "ʒ", "ʁ", "ɔ", "k", "d", "Z", "U", "T", "ɣ", "ʊ"};

std::map<std::string, int> vocabulary() {
  std::map<std::string, int> ids;
  for (std::size_t i = 0; i < kSymbols.size(); ++i) ids[kSymbols[i]] = static_cast<int>(i) + 1;
  return ids;
}

// What the forged chain makes of one chunk (symbols the vocabulary lacks are skipped).
std::vector<float> expectedSamples(const std::string& phonemes, float s0) {
  const std::map<std::string, int> ids = vocabulary();
  std::vector<float> samples(600, 100.0f * s0);
  for (char32_t scalar : text::scalars(phonemes)) {
    for (const auto& [symbol, id] : ids) {
      if (text::scalars(symbol).front() != scalar) continue;
      samples.insert(samples.end(), static_cast<std::size_t>(id) * 600, 100.0f * s0 + static_cast<float>(id));
    }
  }
  samples.insert(samples.end(), 600, 100.0f * s0);
  return samples;
}

std::string packBytes(float s0) {
  std::vector<float> values(510 * 256, 0.0f);
  for (int row = 0; row < 510; ++row) values[row * 256 + 128] = s0;
  return RivaruAneVoicePack(values).binaryData();
}

std::string lexiconJson(const nlohmann::json& lower) {
  return nlohmann::json{{"lower", lower}, {"caseSensitive", nlohmann::json::object()}}.dump();
}

const std::string kSpanishLexicon = lexiconJson({{"hola", {"ˈo", "l", "a", "a"}}, {"wifi", {"ˈwi", "fi"}}});
const std::string kFrenchLexicon = lexiconJson({{"bonjour", {"b", "ɔ̃", "ʒ", "u", "ʁ"}}});

// Every file below `folder` on the hub under `prefix` ("" = the repository's top level).
void publish(const testsupport::FakeHub& hub, const fs::path& folder, const std::string& prefix) {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = entry.path().lexically_relative(folder).string();
    hub.addFile(repo, prefix.empty() ? relative : prefix + "/" + relative, readFile(entry.path()));
  }
}

class RivaruAneSpanishFrenchTest : public ::testing::Test {
 protected:
  // The legacy model set with its vocabulary and voices, and the multilingual G2P bundles (an
  // encoder and a decoder that echoes the word in capitals), made once for the suite.
  static void SetUpTestSuite() {
    staging_ = new testsupport::TempDir("rivaru-latin-staging");
    const fs::path ane = staging_->path() / "ANE";
    testsupport::writeLegacyModelSet(ane);
    nlohmann::json vocab = nlohmann::json::object();
    for (const auto& [symbol, id] : vocabulary()) vocab[symbol] = id;
    std::ofstream(ane / "vocab.json") << vocab.dump();
    std::ofstream(ane / "af_heart.bin", std::ios::binary) << packBytes(3.0f);
    std::ofstream(ane / "ef_dora.bin", std::ios::binary) << packBytes(1.0f);
    std::ofstream(ane / "ff_siwis.bin", std::ios::binary) << packBytes(2.0f);
    const fs::path g2p = staging_->path() / "g2p";
    g2ptest::writeMultilingualEncoder(g2p);
    g2ptest::writeEchoDecoder(g2p);
  }
  static void TearDownTestSuite() { delete staging_; }

  RivaruAneSpanishFrenchTest() : registry_("REGISTRY_URL", hub.baseURL().c_str()), ci_("CI", nullptr) {}

  void publishLegacySet() const { publish(hub, staging_->path() / "ANE", "ANE"); }
  void publishMultilingualG2P() const { publish(hub, staging_->path() / "g2p", ""); }
  void publishLexicons() const {
    hub.addFile(repo, "es_lexicon_cache.json", kSpanishLexicon);
    hub.addFile(repo, "fr_lexicon_cache.json", kFrenchLexicon);
  }
  void publishEverything() const {
    publishLegacySet();
    publishMultilingualG2P();
    publishLexicons();
  }

  fs::path models() const { return dir.path() / "models"; }
  std::size_t requestsEnding(const std::string& suffix) const {
    std::size_t count = 0;
    for (const auto& request : hub.requests()) count += request.path.ends_with(suffix);
    return count;
  }
  std::shared_ptr<RivaruAneModelStore> store(RivaruAneVariant variant) const {
    return std::make_shared<RivaruAneModelStore>(models(), RivaruAneComputeUnits::cpuOnly(), variant,
                                                 RivaruAneVersion::legacy);
  }
  RivaruAneManager manager(RivaruAneVariant variant) const {
    return RivaruAneManager(variant, std::nullopt, std::nullopt, RivaruAneComputeUnits::cpuOnly(),
                            RivaruAneVersion::legacy, store(variant));
  }

  testsupport::FakeHub hub;
  testsupport::TempDir dir{"rivaru-latin"};
  testsupport::RecordingLog log;

 private:
  testsupport::ScopedEnv registry_;
  testsupport::ScopedEnv ci_;
  static testsupport::TempDir* staging_;
};
testsupport::TempDir* RivaruAneSpanishFrenchTest::staging_ = nullptr;

// ---- the store's French G2P ---------------------------------------------------------------------

TEST_F(RivaruAneSpanishFrenchTest, FrenchG2PIsBuiltOnceFromItsLexiconWithTheModelForUnknownWords) {
  publishMultilingualG2P();
  publishLexicons();
  const auto french = store(RivaruAneVariant::french);
  const auto g2p = french->frenchG2PPipeline();
  EXPECT_EQ(log.messages(storeLog), std::vector<std::string>{"Loaded French G2P (1 lexicon entries)"});
  EXPECT_EQ(requestsEnding("/fr_lexicon_cache.json"), 1u);
  EXPECT_TRUE(fs::exists(models() / "rivaru" / "fr_lexicon_cache.json"));
  // Nothing of the model is fetched before an unknown word needs it.
  EXPECT_EQ(requestsEnding("model.pt"), 0u);

  // "bonjour" from the lexicon (stressed on its last vowel), "zut" from the model (the forged model
  // spells it in capitals).
  EXPECT_EQ(g2p->phonemize("bonjour"), "bɔ̃ʒˈuʁ");
  EXPECT_EQ(requestsEnding("model.pt"), 0u);
  const std::string withUnknown = g2p->phonemize("bonjour zut");
  EXPECT_NE(withUnknown.find("ZUT"), std::string::npos) << withUnknown;
  EXPECT_EQ(requestsEnding("MultilingualG2PEncoder.mlmodelc/model.pt"), 1u);
  EXPECT_EQ(requestsEnding("MultilingualG2PDecoder.mlmodelc/model.pt"), 1u);

  // Kept: the same object, no disk or hub work, no second log line.
  hub.clearLog();
  EXPECT_EQ(french->frenchG2PPipeline(), g2p);
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_EQ(log.messages(storeLog).size(), 1u);

  // Clean-up drops it; the next request reads the (now changed) lexicon again.
  std::ofstream(models() / "rivaru" / "fr_lexicon_cache.json")
      << lexiconJson({{"bonjour", {"b", "o"}}, {"zut", {"z", "y", "t"}}});
  french->cleanup();
  const auto rebuilt = french->frenchG2PPipeline();
  EXPECT_NE(rebuilt, g2p);
  EXPECT_EQ(rebuilt->phonemize("bonjour"), "bˈo");
  EXPECT_EQ(log.messages(storeLog).back(), "Loaded French G2P (2 lexicon entries)");
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(RivaruAneSpanishFrenchTest, FrenchG2PFailuresAreRefusalsOrTheAssetErrorsAndKeepNothing) {
  // Another variant is refused before anything is fetched, even with the lexicon in the cache.
  publishLexicons();
  fs::create_directories(models() / "rivaru");
  std::ofstream(models() / "rivaru" / "fr_lexicon_cache.json") << kFrenchLexicon;
  for (RivaruAneVariant variant : {RivaruAneVariant::english, RivaruAneVariant::spanish, RivaruAneVariant::japanese}) {
    const auto error = thrownBy<RivaruAneError>([&] { store(variant)->frenchG2PPipeline(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->textForm(), "inputProcessingFailed(\"French G2P requested on a non-french store\")");
  }
  EXPECT_TRUE(hub.requests().empty());

  // An unreadable lexicon: the read error, nothing kept, the next request reads it again.
  const auto french = store(RivaruAneVariant::french);
  std::ofstream(models() / "rivaru" / "fr_lexicon_cache.json") << "{\"lower\": 5}";
  const auto unreadable = thrownBy<RivaruAneError>([&] { french->frenchG2PPipeline(); });
  ASSERT_TRUE(unreadable);
  EXPECT_EQ(unreadable->kind(), RivaruAneErrorKind::inputProcessingFailed);
  EXPECT_NE(unreadable->textForm().find("Failed to load lexicon cache fr_lexicon_cache.json"), std::string::npos)
      << unreadable->textForm();
  std::ofstream(models() / "rivaru" / "fr_lexicon_cache.json") << kFrenchLexicon;
  EXPECT_EQ(french->frenchG2PPipeline()->phonemize("bonjour"), "bɔ̃ʒˈuʁ");

  // A lexicon the hub does not have: the download's error, tried again on the next request.
  fs::remove(models() / "rivaru" / "fr_lexicon_cache.json");
  hub.setFaults("{\"" + hub.resolvePath(repo, "fr_lexicon_cache.json") + "\": [{\"status\": 404}, {\"status\": 404}]}");
  french->cleanup();
  EXPECT_ANY_THROW(french->frenchG2PPipeline());
  EXPECT_ANY_THROW(french->frenchG2PPipeline());
  EXPECT_EQ(requestsEnding("/fr_lexicon_cache.json"), 2u);

  // The model cannot be fetched: known words still read, an unknown word fails its request.
  hub.setFaults("");
  const auto g2p = french->frenchG2PPipeline();
  EXPECT_EQ(g2p->phonemize("bonjour"), "bɔ̃ʒˈuʁ");
  EXPECT_ANY_THROW(g2p->phonemize("bonjour zut"));
}

// ---- the store's Spanish lexicon ----------------------------------------------------------------

TEST_F(RivaruAneSpanishFrenchTest, AMissingSpanishLexiconIsAskedForAgainOnlyEvery300Seconds) {
  testsupport::ManualClockScope time;
  // Any variant may ask for it.
  const auto english = store(RivaruAneVariant::english);
  const auto warnings = [&] {
    std::size_t count = 0;
    for (const std::string& line : log.messages(storeLog)) count += line.starts_with("Spanish lexicon unavailable (");
    return count;
  };

  EXPECT_TRUE(english->spanishLexicon()->lower.empty());
  EXPECT_EQ(requestsEnding("/es_lexicon_cache.json"), 1u);
  ASSERT_EQ(warnings(), 1u);
  EXPECT_TRUE(log.messages(storeLog).back().ends_with("); using spelling rules only")) << log.messages(storeLog).back();

  // Within the pause: the empty lexicon at once, no attempt, no warning.
  time.clock.advance(299s);
  EXPECT_TRUE(english->spanishLexicon()->lower.empty());
  EXPECT_EQ(requestsEnding("/es_lexicon_cache.json"), 1u);
  EXPECT_EQ(warnings(), 1u);

  // At the retry time a new attempt; it fails again and starts a new pause.
  time.clock.advance(1s);
  EXPECT_TRUE(english->spanishLexicon()->lower.empty());
  EXPECT_EQ(requestsEnding("/es_lexicon_cache.json"), 2u);
  EXPECT_EQ(warnings(), 2u);

  // Published during the pause: still the empty lexicon until the pause ends, then read and kept.
  publishLexicons();
  time.clock.advance(200s);
  EXPECT_TRUE(english->spanishLexicon()->lower.empty());
  EXPECT_EQ(requestsEnding("/es_lexicon_cache.json"), 2u);
  time.clock.advance(100s);
  const auto lexicon = english->spanishLexicon();
  EXPECT_EQ(lexicon->lower.size(), 2u);
  EXPECT_EQ(log.messages(storeLog).back(), "Loaded Spanish lexicon (2 exceptions)");
  time.clock.advance(3600s);
  EXPECT_EQ(english->spanishLexicon(), lexicon);
  EXPECT_EQ(requestsEnding("/es_lexicon_cache.json"), 3u);
  EXPECT_EQ(warnings(), 2u);
}

TEST_F(RivaruAneSpanishFrenchTest, AnUnreadableSpanishLexiconPausesTooAndCleanupEndsThePause) {
  testsupport::ManualClockScope time;
  const auto spanish = store(RivaruAneVariant::spanish);
  fs::create_directories(models() / "rivaru");
  std::ofstream(models() / "rivaru" / "es_lexicon_cache.json") << "[1, 2]";
  EXPECT_TRUE(spanish->spanishLexicon()->lower.empty());
  const std::string warning = log.messages(storeLog).back();
  EXPECT_TRUE(warning.starts_with("Spanish lexicon unavailable (")) << warning;
  EXPECT_NE(warning.find("Failed to load lexicon cache es_lexicon_cache.json"), std::string::npos) << warning;

  // Mended on disk: unused within the pause; clean-up forgets the pause and the next call reads it.
  std::ofstream(models() / "rivaru" / "es_lexicon_cache.json") << kSpanishLexicon;
  EXPECT_TRUE(spanish->spanishLexicon()->lower.empty());
  spanish->cleanup();
  EXPECT_EQ(spanish->spanishLexicon()->lower.size(), 2u);
  // Clean-up also forgets a kept lexicon.
  std::ofstream(models() / "rivaru" / "es_lexicon_cache.json") << lexiconJson({{"sí", {"s", "ˈi"}}});
  spanish->cleanup();
  EXPECT_EQ(spanish->spanishLexicon()->lower.size(), 1u);
  EXPECT_TRUE(hub.requests().empty());
}

// ---- managers over the legacy chain -------------------------------------------------------------

TEST_F(RivaruAneSpanishFrenchTest, ASpanishManagerSpeaksThroughItsLexiconAndTheLegacyChain) {
  publishEverything();
  RivaruAneManager spanish = manager(RivaruAneVariant::spanish);
  EXPECT_EQ(spanish.defaultVoice(), "ef_dora");
  spanish.initialize();
  EXPECT_TRUE(spanish.isAvailable());
  EXPECT_EQ(requestsEnding("/ANE/ef_dora.bin"), 1u);
  EXPECT_EQ(requestsEnding("/es_lexicon_cache.json"), 1u);

  const std::string text = "Hola, tengo 2 gatos.";
  const std::string normalized = NemoTextNormalizer::normalize(text, NemoTextNormalizer::Language::spanish);
  EXPECT_NE(normalized.find("dos"), std::string::npos) << normalized;
  const RivaruAneSynthesisResult result = spanish.synthesizeDetailed(text);
  EXPECT_EQ(result.normalizedText, normalized);
  // "hola" from the lexicon (the spelling rules would say "ˈola"), the rest by the rules.
  EXPECT_EQ(result.phonemes, frontend::SpanishG2P::phonemize(normalized, frontend::RivaruAneLexicon::load(
                                                                            models() / "rivaru" / "es_lexicon_cache.json")));
  EXPECT_TRUE(result.phonemes.starts_with("ˈolaa,")) << result.phonemes;
  EXPECT_EQ(result.samples, expectedSamples(result.phonemes, 1.0f));
  EXPECT_EQ(result.sampleRate, 24000);
  EXPECT_EQ(spanish.phonemes(text), result.phonemes);
  // The same chunk as phonemes gives the same audio; another voice its own pitch.
  EXPECT_EQ(spanish.synthesizeFromPhonemesDetailed(result.phonemes).samples, result.samples);
  EXPECT_EQ(spanish.synthesizeDetailed(text, "af_heart").samples, expectedSamples(result.phonemes, 3.0f));
}

// Phonemes beyond one chunk run through the legacy chain chunk by chunk and join end to end.
TEST_F(RivaruAneSpanishFrenchTest, ALongSpanishTextRunsTheLegacyChainChunkByChunk) {
  publishLegacySet();
  const std::string run(300, 'a');  // id 1: one frame each, well below the chain's frame cap
  fs::create_directories(models() / "rivaru");
  std::ofstream(models() / "rivaru" / "es_lexicon_cache.json") << lexiconJson({{"largo", {run}}});
  RivaruAneManager spanish = manager(RivaruAneVariant::spanish);
  const RivaruAneSynthesisResult result = spanish.synthesizeDetailed("largo largo.");
  EXPECT_EQ(result.phonemes, run + " " + run + ".");
  EXPECT_EQ(result.normalizedText, "largo largo.");
  std::vector<float> expected = expectedSamples(run, 1.0f);
  const std::vector<float> second = expectedSamples(run + ".", 1.0f);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(result.samples, expected);
  EXPECT_EQ(result.encoderTokens, 302 + 303);
}

TEST_F(RivaruAneSpanishFrenchTest, ASpanishManagerWithoutItsLexiconUsesTheSpellingRules) {
  publishLegacySet();
  RivaruAneManager spanish = manager(RivaruAneVariant::spanish);
  spanish.initialize();  // the missing lexicon does not stop preparation
  EXPECT_EQ(spanish.phonemes("hola"), "ˈola");
  EXPECT_EQ(requestsEnding("/es_lexicon_cache.json"), 1u);
}

TEST_F(RivaruAneSpanishFrenchTest, AFrenchManagerSpeaksThroughItsG2PAndTheLegacyChain) {
  publishEverything();
  RivaruAneManager french = manager(RivaruAneVariant::french);
  EXPECT_EQ(french.defaultVoice(), "ff_siwis");
  french.initialize();
  // Preparation fetched the lexicon and the model files.
  EXPECT_EQ(requestsEnding("/fr_lexicon_cache.json"), 1u);
  EXPECT_EQ(requestsEnding("MultilingualG2PDecoder.mlmodelc/model.pt"), 1u);

  const std::string text = "Bonjour zut.";
  const RivaruAneSynthesisResult result = french.synthesizeDetailed(text);
  EXPECT_EQ(result.normalizedText, NemoTextNormalizer::normalize(text, NemoTextNormalizer::Language::french));
  EXPECT_EQ(result.phonemes, french.store()->frenchG2PPipeline()->phonemize(*result.normalizedText));
  EXPECT_TRUE(result.phonemes.starts_with("bɔ̃ʒˈuʁ")) << result.phonemes;
  EXPECT_NE(result.phonemes.find("ZUT"), std::string::npos) << result.phonemes;
  EXPECT_EQ(result.samples, expectedSamples(result.phonemes, 2.0f));
}

TEST_F(RivaruAneSpanishFrenchTest, FrenchPreparationFailsWhenTheModelCannotBeFetched) {
  publishLegacySet();
  publishLexicons();
  RivaruAneManager french = manager(RivaruAneVariant::french);
  EXPECT_ANY_THROW(french.initialize());
  // The lexicon was read and kept before the model fetch failed.
  EXPECT_EQ(french.phonemes("bonjour"), "bɔ̃ʒˈuʁ");
}

// A G2P output without a single letter is refused with the text as it was given.
TEST_F(RivaruAneSpanishFrenchTest, OutputWithoutALetterIsRefused) {
  publishEverything();
  const std::pair<RivaruAneVariant, std::string> cases[] = {
      {RivaruAneVariant::spanish, "¡¿...?!"}, {RivaruAneVariant::spanish, ""}, {RivaruAneVariant::spanish, " , "},
      {RivaruAneVariant::french, "?!"},       {RivaruAneVariant::french, ""},  {RivaruAneVariant::french, "« … »"},
  };
  for (const auto& [variant, text] : cases) {
    RivaruAneManager rivaru = manager(variant);
    const auto error = thrownBy<RivaruAneError>([&] { rivaru.synthesizeDetailed(text); });
    ASSERT_TRUE(error) << text;
    EXPECT_EQ(error->kind(), RivaruAneErrorKind::inputProcessingFailed) << text;
    EXPECT_EQ(error->textForm(), "inputProcessingFailed(\"G2P produced no phonemes for '" + text + "'.\")");
  }
  // Nothing was synthesised, so no model set was fetched.
  for (const auto& request : hub.requests()) EXPECT_EQ(request.path.find("/ANE/"), std::string::npos) << request.path;
}

// A text the normalization library cannot take (it holds a NUL byte) goes to the G2P unchanged.
TEST_F(RivaruAneSpanishFrenchTest, TextTheGrammarReturnsNothingForGoesToTheG2PAsItIs) {
  publishEverything();
  RivaruAneManager spanish = manager(RivaruAneVariant::spanish);
  const std::string text("hola\0wifi", 9);
  ASSERT_EQ(NemoTextNormalizer::grammarResult(text, NemoTextNormalizer::Language::spanish), std::nullopt);
  const RivaruAneSynthesisResult result = spanish.synthesizeDetailed(text);
  EXPECT_EQ(result.normalizedText, text);
  EXPECT_EQ(result.phonemes, frontend::SpanishG2P::phonemize(text, frontend::RivaruAneLexicon::load(
                                                                      models() / "rivaru" / "es_lexicon_cache.json")));
}

}  // namespace
}  // namespace vocastrand::rivaru
