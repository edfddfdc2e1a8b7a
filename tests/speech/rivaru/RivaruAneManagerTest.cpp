// The Rivaru manager over a tiny forged v3 set: text -> normalised text -> phonemes (lexicon,
// custom words, letter-by-letter G2P) -> chunks of at most 510 scalars -> the chain -> joined
// samples. The forged chain gives every frame of a phoneme with id i the value 100 * s0 + i for i
// frames (speed 1), so each expected signal is computed from the phoneme string alone.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <span>

#include <nlohmann/json.hpp>

#include "platform/core/DomainError.hpp"
#include "platform/core/SystemVersion.hpp"
#include "speech/foundation/AudioConverter.hpp"
#include "speech/frontend/TTS/Shared/EnglishTextNormalizer.hpp"
#include "speech/text/Utf8.hpp"
#include "speech/rivaru/RivaruAneError.hpp"
#include "speech/rivaru/RivaruAneManager.hpp"
#include "speech/rivaru/RivaruAneVocab.hpp"
#include "tests/speech/frontend/G2PTestModels.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/RivaruForge.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace vocastrand::rivaru {
namespace {

namespace fs = std::filesystem;
using testsupport::thrownBy;

// An id here does double duty, as the token and as the number of frames its phoneme gets, so the
// ids must stay distinct. The flap has its own id, 8, next to 7 for "T", which makes a flap that
// was not rewritten audible in the samples.
const std::map<std::string, int> kVocab = {{"a", 1}, {"b", 2}, {"c", 3}, {" ", 4}, {".", 5},
                                           {",", 6}, {"T", 7}, {"d", 9}, {"\u027E", 8}};
constexpr float kPitch = 1.0f;  // the voice's first prosody value: F0 = 100 + id

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every one of the 510 rows carries the same s0 at column 128, so whichever row is read for a
// chunk, the pitch is the same and the expected signal does not depend on chunk length.
std::string packBytes(float s0) {
  std::vector<float> values(510 * 256, 0.0f);
  for (int row = 0; row < 510; ++row) values[row * 256 + 128] = s0;
  return RivaruAneVoicePack(values).binaryData();
}

std::string lexicon() {
  // A braced list becomes a JSON object when each of its items is a pair led by a string, so
  // `lower` is an object while {"a", "b"} stays an array of phonemes. "deed" holds a flap to
  // exercise its rewriting to "T".
  const nlohmann::json lower = {{"ab", {"a", "b"}}, {"ca", {"c", "a"}}, {"deed", {"d", "\u027E", "d"}}};
  return nlohmann::json{{"lower", lower}, {"caseSensitive", nlohmann::json::object()}}.dump();
}

// What the forged chain makes of one chunk: `id` frames of 600 samples at 100 * s0 + id per
// known phoneme, between the boundary tokens' one frame each (id 0).
std::vector<float> expectedSamples(const std::string& phonemes, float s0 = kPitch) {
  // Traced for "ab" at pitch 1: 600 samples of 100, 600 of 101 for a, 1200 of 102 for b, then 600
  // of 100, which is 5 frames or 3000 samples. The values are small whole numbers, exact in a
  // float, so the tests can compare with ==.
  std::vector<float> samples(600, 100.0f * s0);
  for (char32_t scalar : text::scalars(phonemes)) {
    std::string symbol;
    for (const auto& [key, id] : kVocab) {
      // Comparing the first scalar is enough because each vocabulary key is a single scalar.
      if (text::scalars(key).front() == scalar) symbol = key;
    }
    // A scalar outside the vocabulary adds no frames, so it leaves no gap in the expected signal.
    if (symbol.empty()) continue;
    const int id = kVocab.at(symbol);
    samples.insert(samples.end(), static_cast<std::size_t>(id) * 600, 100.0f * s0 + static_cast<float>(id));
  }
  samples.insert(samples.end(), 600, 100.0f * s0);
  return samples;
}

// Chunks are laid end to end without overlap or fade. Each part brings its own two boundary
// frames, so a joint shows 1200 samples at the base pitch.
std::vector<float> joined(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The forged model set is costly and only read, so the whole suite shares it through `folders_`.
// The G2P models, the lexicon and the load counter belong to the fixture object, which googletest
// builds anew for each test.
class RivaruAneManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folders_ = new testsupport::TempDir("rivaru-manager");
    testsupport::writeV3ModelSet(v3Root(), {.albertBuckets = {32, 64}, .decoderBuckets = {120, 200}});
    nlohmann::json vocab = nlohmann::json::object();
    // The file is written from the same map that expectedSamples reads, so tokens and expectations
    // cannot drift apart.
    for (const auto& [symbol, id] : kVocab) vocab[symbol] = id;
    writeFile(v3Root() / "vocab.json", vocab.dump());
    writeFile(v3Root() / "voices" / "af_heart.bin", packBytes(kPitch));
    writeFile(v3Root() / "voices" / "bf_emma.bin", packBytes(2.0f));
  }
  static void TearDownTestSuite() { delete folders_; }
  static fs::path v3Root() { return folders_->path() / "v3"; }

  void SetUp() override {
    // Written per test into `models_`, since one test overwrites the lexicon with broken JSON and
    // the others must not see that.
    g2ptest::writeEnglishModels(models_ / "rivaru");
    writeFile(models_ / "rivaru" / "us_lexicon_cache.json", lexicon());
  }

  // Builds a store whose asset steps are replaced by local lambdas, so the forged folder stands in
  // for a download. The lambda for the model set captures the fixture, so a store must not outlive
  // the test that made it.
  std::shared_ptr<RivaruAneModelStore> store() {
    RivaruAneModelStore::Assets assets;
    assets.validateV3Variant = [](RivaruAneVariant) {};
    assets.ensureV3 = [this](RivaruAneVariant, const std::optional<fs::path>&, std::stop_token) {
      // Counting here shows how often the store really asks for its models; the load tests rest on
      // this number.
      ++loads_;
      return v3Root();
    };
    assets.ensureV3Voice = [](const std::string& voice, RivaruAneVariant, const fs::path& root, std::stop_token) {
      const fs::path file = root / "voices" / (voice + ".bin");
      // Raises the store's own error kind for an unknown voice, which is what the tests expect to
      // come through the manager unchanged.
      if (!fs::exists(file)) throw RivaruAneError::voicePackMissing(file);
      return file;
    };
    return std::make_shared<RivaruAneModelStore>(models_.path(), RivaruAneComputeUnits::defaultUnits(),
                                                 RivaruAneVariant::english, RivaruAneVersion::v3, std::move(assets));
  }
  // Each call makes a manager over a fresh store, so nothing loaded by one manager is visible to
  // another. The result is constructed directly in the caller's variable, without a copy or move.
  RivaruAneManager manager() {
    return RivaruAneManager(RivaruAneVariant::english, std::nullopt, std::nullopt,
                            RivaruAneComputeUnits::defaultUnits(), RivaruAneVersion::v3, store());
  }

  testsupport::TempDir models_{"rivaru-manager-models"};
  // Atomic because syntheses on several threads can reach the counting lambda.
  std::atomic<int> loads_ = 0;
  static testsupport::TempDir* folders_;
};
testsupport::TempDir* RivaruAneManagerTest::folders_ = nullptr;

TEST_F(RivaruAneManagerTest, TextOfOneChunkKeepsItsNormalizedTextAndWholePhonemes) {
  RivaruAneManager rivaru = manager();
  rivaru.initialize();
  const std::string text = "Ab, ca. Deed.";
  const RivaruAneSynthesisResult result = rivaru.synthesizeDetailed(text);
  EXPECT_EQ(result.normalizedText, frontend::EnglishTextNormalizer::normalizeForFrontend(text));
  // Lexicon words, punctuation the vocabulary knows glued on, every flap read as "T".
  EXPECT_EQ(result.phonemes, "ab, ca. dTd.");
  // "ab, ca. dTd." comes to 58 frames with the two boundary ones. The middle of "deed" must be 7
  // frames at 107; an unreplaced flap would give 8 frames at 108.
  EXPECT_EQ(result.samples, expectedSamples("ab, ca. dTd."));
  EXPECT_EQ(result.samples, rivaru.synthesizeFromPhonemesDetailed("ab, ca. dTd.").samples);
  EXPECT_EQ(result.sampleRate, 24000);
  // Another voice, another pitch; a voice the store lacks fails with the store's error.
  EXPECT_EQ(rivaru.synthesizeDetailed(text, "bf_emma").samples, expectedSamples("ab, ca. dTd.", 2.0f));
  EXPECT_EQ(thrownBy<RivaruAneError>([&] { rivaru.synthesizeDetailed(text, "af_nobody"); })->kind(),
            RivaruAneErrorKind::voicePackMissing);
  // The WAV form is the detailed samples encoded without normalisation.
  const auto detailed = rivaru.synthesizeDetailed("ab.");
  EXPECT_EQ(rivaru.synthesize("ab."), AudioWAV::data(std::span<const float>(detailed.samples), 24000, false));
}

TEST_F(RivaruAneManagerTest, LongPhonemeStringsRunChunkByChunkAndJoinEndToEnd) {
  RivaruAneManager rivaru = manager();
  const std::string run(300, 'a');
  rivaru.setEnglishCustomLexicon({{"long", run}});
  const RivaruAneSynthesisResult result = rivaru.synthesizeDetailed("long long long.");
  // The string has 300 + 1 + 300 + 1 + 301 = 903 scalars, and two words with their space already
  // make 601, over the limit of 510, so each word becomes its own chunk.
  EXPECT_EQ(result.phonemes, run + " " + run + " " + run + ".");
  EXPECT_EQ(result.normalizedText, "long long long.");
  // The spaces between chunks stay in the reported phonemes but are not spoken: their 4 frames at
  // 104 are absent from the samples.
  EXPECT_EQ(result.samples, joined({expectedSamples(run), expectedSamples(run), expectedSamples(run + ".")}));
  // Each chunk adds two boundary tokens: 302 + 302 + 303 = 907, the extra one being the full stop.
  EXPECT_EQ(result.encoderTokens, 3 * 302 + 1);

  // 511 scalars: refused as phonemes, spoken in two chunks as text.
  const std::string half(255, 'a');
  // 255 + 1 + 255 is one scalar over the limit. Ready phonemes are not split, whereas the same
  // string reached from text is cut at its space into two chunks of 255.
  EXPECT_EQ(thrownBy<RivaruAneError>([&] { rivaru.synthesizeFromPhonemesDetailed(half + " " + half); })->textForm(),
            "phonemeSequenceTooLong(511)");
  rivaru.setEnglishCustomLexicon({{"half", half}});
  const RivaruAneSynthesisResult two = rivaru.synthesizeDetailed("half half");
  EXPECT_EQ(two.phonemes, half + " " + half);
  EXPECT_EQ(two.samples, joined({expectedSamples(half), expectedSamples(half)}));

  // A stop request is honoured before the first chunk.
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(rivaru.synthesizeDetailed("half half", std::nullopt, 1.0f, stop.get_token()), platform::CancellationError);
  // And before the models of a one-chunk text; the manager stays usable.
  EXPECT_THROW(rivaru.synthesizeDetailed("half", std::nullopt, 1.0f, stop.get_token()), platform::CancellationError);
  EXPECT_EQ(rivaru.synthesizeDetailed("half").samples, expectedSamples(half));
}

// One chunk is the phoneme string without white space at its ends; that chunk is what runs, so a
// string of 511 or 512 scalars with spaces at its ends is spoken instead of refused.
TEST_F(RivaruAneManagerTest, OneChunkWithWhiteSpaceAtItsEndsRunsTheChunk) {
  RivaruAneManager rivaru = manager();
  const std::string body(510, 'b');
  // The three strings have 511, 511 and 512 scalars, all over the limit until the outer spaces are
  // dropped. The samples follow the trimmed chunk, the reported phonemes the untrimmed string.
  for (const std::string& padded : {" " + body, body + " ", " " + body + " "}) {
    rivaru.setEnglishCustomLexicon({{"padded", padded}});
    const RivaruAneSynthesisResult result = rivaru.synthesizeDetailed("padded");
    EXPECT_EQ(result.samples, expectedSamples(body)) << padded.size();
    EXPECT_EQ(result.phonemes, padded);
    EXPECT_EQ(result.normalizedText, "padded");
  }
}

TEST_F(RivaruAneManagerTest, CustomWordsReplaceTheLexiconFromTheNextPhonemization) {
  RivaruAneManager rivaru = manager();
  // Phonemization works here without a prior initialize().
  EXPECT_EQ(rivaru.phonemes("ab"), "ab");
  rivaru.setEnglishCustomLexicon({{"ab", "cc"}});
  EXPECT_EQ(rivaru.phonemes("ab"), "cc");
  EXPECT_EQ(rivaru.synthesizeDetailed("ab").samples, expectedSamples("cc"));
  // Setting an empty lexicon removes the earlier custom words, and "ab" is again read from the
  // cached lexicon.
  rivaru.setEnglishCustomLexicon({});
  EXPECT_EQ(rivaru.englishPhonemes("ab"), "ab");
}

// Without a readable lexicon every word goes through the G2P model (which reads letters as
// capitals), one warning per attempt, and a later phonemization tries the lexicon again.
TEST_F(RivaruAneManagerTest, AnUnreadableLexiconFallsBackToTheG2PModelAndIsTriedAgain) {
  testsupport::RecordingLog log;
  writeFile(models_ / "rivaru" / "us_lexicon_cache.json", "{broken");
  RivaruAneManager rivaru = manager();
  rivaru.initialize();
  EXPECT_EQ(rivaru.phonemes("ab ca"), "AB CA");
  EXPECT_EQ(rivaru.phonemes("ab"), "AB");
  const auto warnings = log.messages("RivaruAneManager");
  // Two phonemes() calls give exactly two warnings, so initialize() before them added none: the
  // lexicon is first read when a word needs it.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_TRUE(warnings[0].starts_with("English lexicon unavailable (Processing failed: Failed to load lexicon cache")) << warnings[0];
  EXPECT_TRUE(warnings[0].ends_with("); using BART G2P only")) << warnings[0];

  writeFile(models_ / "rivaru" / "us_lexicon_cache.json", lexicon());
  // The same manager picks up the repaired file, so a failed read is not remembered. Lower-case
  // output shows the words came from the lexicon again.
  EXPECT_EQ(rivaru.phonemes("ab ca"), "ab ca");
  EXPECT_EQ(log.messages("RivaruAneManager").size(), 2u);
}

TEST_F(RivaruAneManagerTest, PreparationLoadsOnceAndWarnsOnlyOnTheFaultyOsBuilds) {
  testsupport::RecordingLog log;
  RivaruAneManager rivaru = manager();
  EXPECT_FALSE(rivaru.isAvailable());
  rivaru.initialize();
  // The rows bracket the affected range from both sides: 26.3 and 26.6 stay silent, 26.4 and
  // 26.5.1 warn.
  for (const auto& [version, warns] : std::vector<std::pair<platform::OperatingSystemVersion, bool>>{
           {{26, 3, 0}, false}, {{26, 4, 0}, true}, {{26, 5, 1}, true}, {{26, 6, 0}, false}}) {
    platform::ScopedOperatingSystemVersion os(version);
    // The log grows over the whole test, so each row checks only the growth since this point,
    // whatever earlier calls have logged.
    const std::size_t before = log.messages("RivaruAneManager").size();
    rivaru.initialize({"bf_emma"});
    const auto messages = log.messages("RivaruAneManager");
    ASSERT_EQ(messages.size(), before + (warns ? 1 : 0)) << version.minorVersion;
    if (warns) {
      EXPECT_TRUE(messages.back().starts_with("This OS build has a known Apple BNNS bug")) << messages.back();
    }
  }
  EXPECT_TRUE(rivaru.isAvailable());
  // Five initialize() calls, four of them naming an extra voice, share one load of the model set.
  EXPECT_EQ(loads_, 1);
  EXPECT_EQ(thrownBy<RivaruAneError>([&] { rivaru.initialize({"af_nobody"}); })->kind(),
            RivaruAneErrorKind::voicePackMissing);

  // Clean-up empties the store; the next synthesis loads again.
  rivaru.cleanup();
  EXPECT_FALSE(rivaru.isAvailable());
  EXPECT_EQ(rivaru.synthesizeDetailed("ab.").samples, expectedSamples("ab."));
  EXPECT_EQ(loads_, 2);
}

TEST_F(RivaruAneManagerTest, ConcurrentSynthesesAreAllAnsweredOverOneLoad) {
  RivaruAneManager rivaru = manager();
  const std::string run(300, 'c');
  rivaru.setEnglishCustomLexicon({{"long", run}});
  // Declared after the manager, hence destroyed first: futures from std::async wait for their
  // threads on destruction, so no thread outlives the manager it uses.
  std::vector<std::future<RivaruAneSynthesisResult>> calls;
  for (int i = 0; i < 6; ++i) {
    // `i` is captured by value because the loop changes it while threads run. The two remainders
    // pair both texts with both voices: 0 is short with bf_emma, 1 long with af_heart, 2 short
    // with af_heart, 3 long with bf_emma.
    calls.push_back(std::async(std::launch::async, [&, i] {
      return rivaru.synthesizeDetailed(i % 2 == 0 ? "ab, ca." : "long long.", i % 3 == 0 ? "bf_emma" : "af_heart");
    }));
  }
  for (int i = 0; i < 6; ++i) {
    const float pitch = i % 3 == 0 ? 2.0f : kPitch;
    const auto expected = i % 2 == 0 ? expectedSamples("ab, ca.", pitch)
                                     : joined({expectedSamples(run, pitch), expectedSamples(run + ".", pitch)});
    EXPECT_EQ(calls[i].get().samples, expected) << i;
  }
  EXPECT_EQ(loads_, 1);
}

TEST(RivaruAneManagerVariantTest, JapaneseTextAlreadyInPhonemesNeedsNoModelOrDictionary) {
  RivaruAneManager rivaru(RivaruAneVariant::japanese, std::nullopt, fs::path("/nonexistent-models"));
  EXPECT_EQ(rivaru.defaultVoice(), "jf_alpha");
  // The models folder does not exist, so any attempt to read a model or dictionary from it would
  // find nothing; the text has to come back as it is.
  EXPECT_EQ(rivaru.phonemes("konnichiwa"), "konnichiwa");
  EXPECT_FALSE(rivaru.isAvailable());
}

TEST(RivaruAneManagerVariantTest, PhonemesWithoutALetterAreRefusedNamingTheText) {
  const struct {
    const char* phonemes;
    bool kept;
  } rows[] = {
      {"ola", true}, {"¡.", false}, {"", false}, {" , ", false}, {"-?!", false},
      {"ʁ", true},   {"12", false}, {"…ɛ", true}, {"ㄅ", true},                    // any script's letters
  };
  for (const auto& row : rows) {
    if (row.kept) {
      // Accepted phonemes are returned unchanged, including characters that are not letters, as in
      // "…ɛ".
      EXPECT_EQ(RivaruAneManager::nonEmpty(row.phonemes, "text"), row.phonemes);
      continue;
    }
    // The second argument appears only in the message: the error quotes the user's text, not the
    // rejected phonemes.
    const auto error = thrownBy<RivaruAneError>([&] { RivaruAneManager::nonEmpty(row.phonemes, "¡Hola!"); });
    ASSERT_TRUE(error) << row.phonemes;
    EXPECT_EQ(error->kind(), RivaruAneErrorKind::inputProcessingFailed);
    EXPECT_STREQ(error->what(), "RivaruAne input processing failed: G2P produced no phonemes for '¡Hola!'.");
  }
}

}  // namespace
}  // namespace vocastrand::rivaru
