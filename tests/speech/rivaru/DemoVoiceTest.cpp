#include "tools/demo_voice/DemoVoice.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <set>

#include "platform/crypto/Digest.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/models/FileSystem.hpp"
#include "speech/rivaru/RivaruAneV3Assets.hpp"
#include "speech/rivaru/RivaruAneV3Pipeline.hpp"
#include "speech/rivaru/RivaruAneVocab.hpp"
#include "speech/rivaru/RivaruAneVoicePack.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace vocastrand::rivaru {
namespace {

namespace fs = std::filesystem;

// The pitch of a stretch of audio: the lag (60-400 Hz) with the highest normalised autocorrelation.
double autocorrelationPitch(const std::vector<float>& audio, std::size_t from, std::size_t to) {
  double bestScore = -1;
  int bestLag = 0;
  for (int lag = 24000 / 400; lag <= 24000 / 60; ++lag) {
    double product = 0, energyA = 0, energyB = 0;
    for (std::size_t i = from; i + lag < to; ++i) {
      product += static_cast<double>(audio[i]) * audio[i + lag];
      energyA += static_cast<double>(audio[i]) * audio[i];
      energyB += static_cast<double>(audio[i + lag]) * audio[i + lag];
    }
    const double score = product / std::sqrt(energyA * energyB + 1e-12);
    if (score > bestScore) {
      bestScore = score;
      bestLag = lag;
    }
  }
  return 24000.0 / bestLag;
}

std::vector<float> styleRow(const RivaruAneVoicePack& pack, std::string_view phonemes) {
  const auto style = pack.slice(RivaruAneVocab::phonemeLength(phonemes));
  std::vector<float> row = style.styleTimbre;
  row.insert(row.end(), style.styleS.begin(), style.styleS.end());
  return row;
}

class DemoVoiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new testsupport::TempDir("demo-voice");
    demovoice::writeDemoVoice(folder_->path());
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static const fs::path& folder() { return folder_->path(); }
  static inline testsupport::TempDir* folder_ = nullptr;
};

TEST_F(DemoVoiceTest, WritesACompleteLoadableV3Folder) {
  for (const char* path : {"vocab.json", "manifest.json", "fast/native-source.json", "voices/af_heart.bin",
                           "voices/am_adam.bin", "base/RivaruAlbert.mlmodelc/coremldata.bin",
                           "base/RivaruPostAlbert.mlmodelc", "base/RivaruAlignment.mlmodelc",
                           "base/RivaruProsody_v2.mlmodelc", "base/RivaruNoise_v2.mlmodelc", "base/RivaruVocoder.mlmodelc",
                           "base/RivaruTail_v2.mlmodelc", "fast/RivaruAlbert_32.mlmodelc", "fast/RivaruAlbert_64.mlmodelc",
                           "fast/RivaruSourceGenerator.mlmodelc/model.pt", "decoder/RivaruDecoderPre_120.mlmodelc",
                           "decoder/RivaruDecoderPre_200.mlmodelc"}) {
    EXPECT_TRUE(fs::exists(folder() / path)) << path;
  }
  RivaruAneV3Pipeline pipeline(folder() / "base", folder() / "fast", folder() / "decoder");
  EXPECT_EQ(pipeline.albertBuckets(), (std::vector<int>{32, 64}));
  EXPECT_EQ(pipeline.decoderBuckets(), (std::vector<int>{120, 200, 600, 2000}));
  EXPECT_EQ(RivaruAneVoicePack::load(folder() / "voices" / "af_heart.bin").storage().size(), 130560u);
  EXPECT_GT(RivaruAneVocab::load(folder() / "vocab.json").map().size(), 100u);
}

// The folder's pins file vouches for its manifest and vocabulary the way the engine checks a
// downloaded set: the manifest's digest, its base dependencies, every file it lists, the vocabulary.
TEST_F(DemoVoiceTest, PinsFileMatchesTheManifestAndEveryFileItLists) {
  namespace v3 = RivaruAneV3Assets;
  testsupport::ScopedEnv pinsFile("VOCASTRAND_RIVARU_V3_PINS", (folder() / "pins.json").c_str());
  const v3::Pins pins = v3::pins();
  EXPECT_NE(pins, v3::defaultPins());
  const std::string manifestBytes = models::readWholeFile(folder() / "manifest.json");
  EXPECT_EQ(platform::crypto::sha256Hex(manifestBytes), pins.manifestSHA256(RivaruAneVariant::english));

  const v3::Manifest manifest = v3::Manifest::decode(manifestBytes);
  EXPECT_EQ(manifest.language, "en");
  EXPECT_EQ(manifest.base.repoId, v3::repositoryId);
  EXPECT_EQ(manifest.base.revision, pins.baseRevision);
  EXPECT_EQ(manifest.base.directory, "ANE");
  EXPECT_EQ(std::set<std::string>(manifest.base.models.begin(), manifest.base.models.end()), v3::originalBaseModels());
  ASSERT_GT(manifest.files.size(), 20u);
  for (const v3::File& file : manifest.files) {
    EXPECT_TRUE(v3::matches(models::readWholeFile(folder() / file.path), file)) << file.path;
  }
  const v3::File vocab{"vocab.json", pins.englishVocabBytes, pins.englishVocabSHA256};
  EXPECT_TRUE(v3::matches(models::readWholeFile(folder() / "vocab.json"), vocab));
}

TEST_F(DemoVoiceTest, HelloThereLastsItsDurationsAndFollowsTheVoicesPitch) {
  RivaruAneV3Pipeline pipeline(folder() / "base", folder() / "fast", folder() / "decoder");
  const RivaruAneVocab vocab = RivaruAneVocab::load(folder() / "vocab.json");
  const std::string phonemes = "həlˈO ðˈɛɹ.";
  const std::vector<std::int32_t> ids = vocab.encode(phonemes);
  ASSERT_EQ(ids.size(), 13u) << "every symbol of the chunk is in the demo vocabulary";

  std::map<std::string, double> pitch;
  for (const char* voice : {"af_heart", "am_adam"}) {
    const RivaruAneVoicePack pack = RivaruAneVoicePack::load(folder() / "voices" / (std::string(voice) + ".bin"));
    const auto result = pipeline.synthesize(ids, styleRow(pack, phonemes), 1.0f);
    // boundary, h ə l ˈ O(accented) space ð ˈ ɛ(accented) ɹ ., boundary
    EXPECT_EQ(result.durations, (std::vector<std::int32_t>{1, 4, 4, 3, 1, 8, 1, 3, 1, 6, 3, 14, 1}));
    EXPECT_EQ(result.frameCount, 50);
    ASSERT_EQ(result.audio.size(), 600u * 50u);
    EXPECT_TRUE(result.usedFastVocoder);
    EXPECT_TRUE(result.timings.contains("NativeSource"));

    // The accented "O": frames 14-21. Its middle half is voiced at the voice's pitch.
    const std::size_t start = 14 * 600, length = 8 * 600;
    pitch[voice] = autocorrelationPitch(result.audio, start + length / 4, start + 3 * length / 4);
    // Sound where the vowel is, (near) silence in the closing pause.
    double vowelEnergy = 0, pauseEnergy = 0;
    for (std::size_t i = start; i < start + length; ++i) vowelEnergy += result.audio[i] * result.audio[i];
    for (std::size_t i = 40 * 600; i < 48 * 600; ++i) pauseEnergy += result.audio[i] * result.audio[i];
    EXPECT_GT(vowelEnergy / length, 100 * pauseEnergy / (8 * 600) + 1e-4) << voice;
    for (float sample : result.audio) ASSERT_LE(std::fabs(sample), 1.0f);
  }
  // af_heart speaks at about 205 Hz, am_adam at about 112 Hz; the accent raises the vowel's
  // pitch by up to a fifth and declination lowers it slightly.
  EXPECT_GT(pitch["af_heart"], 205 * 0.9);
  EXPECT_LT(pitch["af_heart"], 205 * 1.35);
  EXPECT_GT(pitch["am_adam"], 112 * 0.9);
  EXPECT_LT(pitch["am_adam"], 112 * 1.35);
  EXPECT_NEAR(pitch["af_heart"] / pitch["am_adam"], 205.0 / 112.0, 0.1);
}

// The pitch in the middle half of the frames [from, from + count) of a synthesis.
double pitchOfFrames(const std::vector<float>& audio, int from, int count) {
  const std::size_t start = std::size_t(from) * 600, length = std::size_t(count) * 600;
  return autocorrelationPitch(audio, start + length / 4, start + 3 * length / 4);
}

// Where each token's frames start.
std::vector<int> tokenStarts(const std::vector<std::int32_t>& durations) {
  std::vector<int> starts;
  int at = 0;
  for (const std::int32_t d : durations) {
    starts.push_back(at);
    at += d;
  }
  return starts;
}

// The melody of the demo voice, sentence by sentence: the pitch falls within each sentence and
// starts again at the next; a question ends rising where a statement ends falling.
TEST_F(DemoVoiceTest, EachSentenceHasItsOwnMelodyAndQuestionsRise) {
  RivaruAneV3Pipeline pipeline(folder() / "base", folder() / "fast", folder() / "decoder");
  const RivaruAneVocab vocab = RivaruAneVocab::load(folder() / "vocab.json");
  const RivaruAneVoicePack pack = RivaruAneVoicePack::load(folder() / "voices" / "af_heart.bin");
  const auto speak = [&](const std::string& phonemes) {
    return pipeline.synthesize(vocab.encode(phonemes), styleRow(pack, phonemes), 1.0f);
  };
  // boundary, h ə l ˈ O space ð ˈ ɛ ɹ . (then the same again): O is token 5, ɛ token 9, and the
  // second sentence's O is token 17.
  const std::string twice = "həlˈO ðˈɛɹ. həlˈO ðˈɛɹ.";
  const auto two = speak(twice);
  const auto starts = tokenStarts(two.durations);
  const double firstO = pitchOfFrames(two.audio, starts[5], two.durations[5]);
  const double secondO = pitchOfFrames(two.audio, starts[17], two.durations[17]);
  EXPECT_NEAR(secondO / firstO, 1.0, 0.04) << firstO << " Hz, then " << secondO << " Hz";

  const auto statement = speak("həlˈO ðˈɛɹ.");
  const auto question = speak("həlˈO ðˈɛɹ?");
  const auto at = tokenStarts(statement.durations);
  const double statementFall = pitchOfFrames(statement.audio, at[9], statement.durations[9]) /
                               pitchOfFrames(statement.audio, at[5], statement.durations[5]);
  const double questionRise = pitchOfFrames(question.audio, at[9], question.durations[9]) /
                              pitchOfFrames(question.audio, at[5], question.durations[5]);
  EXPECT_LT(statementFall, 0.97);
  EXPECT_GT(questionRise, 1.05);
}

// Consonant noise sits about 12 dB below the vowels around it, not at their level.
TEST_F(DemoVoiceTest, ConsonantNoiseIsAboutTwelveDecibelsBelowTheVowels) {
  RivaruAneV3Pipeline pipeline(folder() / "base", folder() / "fast", folder() / "decoder");
  const RivaruAneVocab vocab = RivaruAneVocab::load(folder() / "vocab.json");
  const RivaruAneVoicePack pack = RivaruAneVoicePack::load(folder() / "voices" / "af_heart.bin");
  // boundary, ˈ ɑ s ɑ f ɑ ʃ ɑ: the middle half of each token's frames.
  const std::string phonemes = "ˈɑsɑfɑʃɑ.";
  const auto result = pipeline.synthesize(vocab.encode(phonemes), styleRow(pack, phonemes), 1.0f);
  const auto starts = tokenStarts(result.durations);
  const auto power = [&](int token) {
    const std::size_t from = std::size_t(starts[token]) * 600, length = std::size_t(result.durations[token]) * 600;
    double sum = 0;
    for (std::size_t i = from + length / 4; i < from + 3 * length / 4; ++i) sum += double(result.audio[i]) * result.audio[i];
    return sum / double(length / 2);
  };
  const double vowels = (power(4) + power(6)) / 2;
  for (const int consonant : {3, 5, 7}) {
    const double below = 10 * std::log10(vowels / power(consonant));
    EXPECT_GT(below, 9.0) << "token " << consonant;
    EXPECT_LT(below, 15.0) << "token " << consonant;
  }
}

// The server runs its models without shape specialisation; the samples must be the very ones the
// runtime's default (profiled, specialised, re-specialised as lengths change) gives.
TEST_F(DemoVoiceTest, SamplesAreTheSameWithAndWithoutShapeSpecialization) {
  struct RestoreDefault {
    ~RestoreDefault() { platform::ml::MLModel::setShapeSpecialization(true); }
  } restore;
  const RivaruAneVocab vocab = RivaruAneVocab::load(folder() / "vocab.json");
  const RivaruAneVoicePack pack = RivaruAneVoicePack::load(folder() / "voices" / "af_heart.bin");
  std::vector<std::string> chunks;
  for (int repeats : {1, 3, 2, 5}) {
    std::string phonemes;
    for (int k = 0; k < repeats; ++k) phonemes += (k ? " " : "") + std::string("həlˈO ðˈɛɹ.");
    chunks.push_back(phonemes);
  }
  const auto speakAll = [&](bool specialize) {
    platform::ml::MLModel::setShapeSpecialization(specialize);
    EXPECT_EQ(platform::ml::MLModel::shapeSpecialization(), specialize);
    RivaruAneV3Pipeline pipeline(folder() / "base", folder() / "fast", folder() / "decoder");
    std::vector<std::vector<float>> audio;
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t c = 0; c < chunks.size(); ++c) {
        auto result = pipeline.synthesize(vocab.encode(chunks[c]), styleRow(pack, chunks[c]), 1.0f).audio;
        if (pass == 0) audio.push_back(std::move(result));
        else EXPECT_EQ(result, audio[c]) << "a repeated chunk sounds the same, chunk " << c << " specialize " << specialize;
      }
    }
    return audio;
  };
  const auto specialized = speakAll(true);
  const auto unspecialized = speakAll(false);
  ASSERT_EQ(specialized.size(), unspecialized.size());
  std::set<std::size_t> lengths;
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    EXPECT_EQ(specialized[c].size() % 600, 0u) << c;
    lengths.insert(specialized[c].size());
    EXPECT_EQ(unspecialized[c], specialized[c]) << "chunk " << c;
  }
  EXPECT_EQ(lengths.size(), chunks.size()) << "every chunk runs the models at another length";
}

TEST_F(DemoVoiceTest, CommandLine) {
  testsupport::TempDir out;
  const auto tool = testsupport::programDir() / "make-demo-voice";
  const auto bad = testsupport::runProcess({tool.string(), (out / "x").string(), "--language", "klingon"});
  EXPECT_EQ(bad.exitStatus, 1);
  EXPECT_NE(bad.standardError.find("no demo voice for the language 'klingon' (english, mandarin or japanese)"),
            std::string::npos);
  EXPECT_EQ(testsupport::runProcess({tool.string()}).exitStatus, 2);
  EXPECT_EQ(testsupport::runProcess({tool.string(), "--bogus"}).exitStatus, 2);
  // The usage or the version that cannot be written (a full disk): status 1, saying so.
  for (const char* asked : {"--help", "--version"}) {
    const auto lost = testsupport::runProcess(testsupport::withOutputOnFullDisk({tool.string(), asked}));
    EXPECT_EQ(lost.exitStatus, 1) << asked;
    EXPECT_EQ(lost.standardError, "make-demo-voice: standard output could not be written (No space left on device)\n")
        << asked;
  }

  // Writing and speaking a whole voice folder takes seconds, and many times that in an
  // instrumented build on a busy machine.
  testsupport::ProcessOptions slow;
  slow.timeout = std::chrono::minutes(5);
  // Made where the README says, into a state folder that does not exist yet: with the usual
  // umask, the folders it makes are still this account's alone.
  const fs::path models = out / "share/Corvane/models";
  const mode_t oldMask = ::umask(022);
  const auto mandarin = testsupport::runProcess(
      {tool.string(), models.string(), "--language", "mandarin", "--sample", (out / "zh.wav").string()}, slow);
  ::umask(oldMask);
  EXPECT_EQ(mandarin.exitStatus, 0) << mandarin.standardError;
  EXPECT_TRUE(fs::exists(models / "voices" / "zf_001.bin"));
  EXPECT_GT(fs::file_size(out / "zh.wav"), 24000u);
  for (const fs::path& made : {out / "share", out / "share/Corvane", models}) {
    EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all) << made;
  }
}

// Another language's folder: its own manifest language, voices and front-end files beside the
// manifest, and a vocabulary that keeps every shared symbol's id and appends the language's own.
TEST(DemoVoiceLanguageTest, MandarinFolderPassesItsOwnChecksAndKeepsTheSharedIds) {
  testsupport::TempDir dir;
  demovoice::writeDemoVoice(dir.path(), "mandarin");
  EXPECT_EQ(RivaruAneV3Assets::verifyExportedFolder(RivaruAneVariant::mandarin, dir.path()), dir.path());
  EXPECT_THROW(RivaruAneV3Assets::verifyExportedFolder(RivaruAneVariant::japanese, dir.path()), std::exception);
  for (const char* path : {"voices/zf_001.bin", "voices/zm_009.bin", "g2p/pinyin_single.bin", "g2p/pinyin_phrases.bin",
                           "g2p/jieba_hmm_start.bin", "g2p/jieba_hmm_trans.bin", "g2p/jieba_hmm_emit.bin"}) {
    EXPECT_TRUE(fs::exists(dir.path() / path)) << path;
  }
  const auto manifest = RivaruAneV3Assets::Manifest::decode(models::readWholeFile(dir.path() / "manifest.json"));
  for (const auto& file : manifest.files) EXPECT_FALSE(file.path.starts_with("g2p/")) << file.path;

  const RivaruAneVocab vocab = RivaruAneVocab::load(dir.path() / "vocab.json");
  for (const auto& [symbol, id] : demovoice::vocabulary("english")) EXPECT_EQ(vocab.map().at(symbol), id) << symbol;
  EXPECT_EQ(vocab.map().size(), demovoice::vocabulary("mandarin").size());
  for (const char* symbol : {"ㄅ", "ㄓ", "ㄚ", "十", "云", "1", "5"}) EXPECT_TRUE(vocab.map().contains(symbol)) << symbol;

  testsupport::ScopedEnv pinsFile("VOCASTRAND_RIVARU_V3_PINS", (dir.path() / "pins.json").c_str());
  EXPECT_EQ(RivaruAneV3Assets::pins().manifestSHA256(RivaruAneVariant::mandarin),
            platform::crypto::sha256Hex(models::readWholeFile(dir.path() / "manifest.json")));
}

}  // namespace
}  // namespace vocastrand::rivaru
