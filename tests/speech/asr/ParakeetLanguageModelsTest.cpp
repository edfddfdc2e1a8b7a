// The per-language Parakeet loader, specialised by test configurations over a forged set served
// by the fake hub.
#include "speech/asr/ParakeetLanguageModels.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "speech/asr/AsrModelsError.hpp"
#include "speech/models/ModelLoading.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TdtForge.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::asr;
using vocastrand::catalog::Repo;
namespace fs = std::filesystem;

// Test configurations select which files the language loader looks for, while one forged set on
// the fake hub serves them all. The fixture points the registry and data folder at the hub and a
// temporary home, so a download travels from the forged folder over the hub into `setFolder()`,
// and the tests then check files, log lines and requests. The file names here must match those the
// fixture forges. The variants below derive from this struct and redeclare only what differs.
struct JapaneseSet {
  static constexpr std::int64_t blankId = 3072;
  static constexpr Repo::Value repo = Repo::parakeetJa;
  static constexpr std::string_view displayName = "Parakeet Test";
  static constexpr std::string_view logCategory = "ParakeetTest";
  static constexpr std::string_view preprocessorFileName = "Preprocessor.mlmodelc";
  static constexpr std::string_view encoderFileName = "Encoder.mlmodelc";
  static constexpr std::string_view decoderFileName = "Decoderv2.mlmodelc";
  static constexpr std::string_view vocabularyFileName = "vocab.json";
  static constexpr std::optional<std::string_view> jointFileName = "Jointerv2.mlmodelc";
  static constexpr bool offersFp32Encoder = false;
  static constexpr std::optional<std::string_view> fp32EncoderFileName = std::nullopt;
};

// With no joint name the loader leaves `joint` empty, although the file is in the same folder.
struct WithoutJoint : JapaneseSet {
  static constexpr std::optional<std::string_view> jointFileName = std::nullopt;
};

// Offers fp32 but inherits the empty file name, so the loader falls back to `Encoder.mlmodelc`
// while its log line still says fp32.
struct Fp32WithoutItsFile : JapaneseSet {
  static constexpr bool offersFp32Encoder = true;
};

struct BothEncoders : JapaneseSet {
  static constexpr bool offersFp32Encoder = true;
  static constexpr std::optional<std::string_view> fp32EncoderFileName = "EncoderFp32.mlmodelc";
};

// Names a vocabulary file that the forged set lacks, to reach the missing-file error.
struct OtherVocabularyName : JapaneseSet {
  static constexpr std::string_view vocabularyFileName = "tokens.json";
};

static_assert(ParakeetLanguageModelConfig<JapaneseSet>);

class ParakeetLanguageModelsTest : public ::testing::Test {
 protected:
  // The set is forged once per process, as both statics outlive the fixture, but each test has its
  // own hub and must register the folder again. Tests damage only the downloaded copy under
  // `home`, never the shared one.
  ParakeetLanguageModelsTest()
      : registry("REGISTRY_URL", hub.baseURL().c_str()), data("XDG_DATA_HOME", (home / "data").c_str()) {
    static testsupport::TempDir forged;
    static bool written = false;
    testsupport::TdtSetOptions options;
    options.encoderFile = "Encoder.mlmodelc";
    options.decoderFile = "Decoderv2.mlmodelc";
    options.jointFile = "Jointerv2.mlmodelc";
    options.vocabularyFile = "vocab.json";
    options.vocabularySize = 3072;
    options.tdt.blankId = 3072;
    // The flag is set only after the write returns, so a write that throws is tried again by the
    // next test.
    if (!written) testsupport::writeTdtSet(forged.path(), options);
    written = true;
    hub.addFolder(Repo(Repo::parakeetJa).remotePath(), forged.path());
  }

  // Compares whole messages: the line ending in "decoder" is not satisfied by the longer one
  // ending in "decoder, and joint".
  bool logged(const std::string& text) const {
    for (const auto& message : log.messages("ParakeetTest")) {
      if (message == text) return true;
    }
    return false;
  }

  fs::path setFolder() const { return home / "data" / "Vocastrand" / "Models" / "parakeet-ja"; }

  // `hub` and `home` must stay declared before `registry` and `data`, whose initialisers read the
  // hub's URL and the home path; members are built in declaration order.
  testsupport::FakeHub hub;
  testsupport::TempDir home;
  testsupport::ScopedEnv registry;
  testsupport::ScopedEnv data;
  testsupport::RecordingLog log;
};

TEST_F(ParakeetLanguageModelsTest, LoadsTheSetWithAndWithoutAJoint) {
  const auto set = ParakeetLanguageModels<JapaneseSet>::downloadAndLoad();
  ASSERT_TRUE(set.preprocessor && set.encoder && set.decoder && set.joint);
  EXPECT_EQ(set.blankId, 3072);
  EXPECT_EQ(set.vocabulary.size(), 3072u);
  EXPECT_EQ(set.configuration.computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_TRUE(logged("Loaded preprocessor, encoder (default), decoder, and joint"));
  EXPECT_TRUE(logged("Successfully loaded Parakeet Test models with 3072 tokens"));
  EXPECT_TRUE(logged("Loaded Parakeet Test vocabulary with 3072 tokens from " + (setFolder() / "vocab.json").string()));

  // Cleared so that the empty request list speaks for the second download alone: a complete set on
  // disk costs no traffic.
  hub.clearLog();
  EXPECT_EQ(ParakeetLanguageModels<JapaneseSet>::download(), setFolder());
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_TRUE(logged("Parakeet Test models already present at: " + setFolder().string()));

  const auto withoutJoint = ParakeetLanguageModels<WithoutJoint>::load(setFolder(), false);
  EXPECT_FALSE(withoutJoint.joint);
  EXPECT_EQ(withoutJoint.encoder->folder(), setFolder() / "Encoder.mlmodelc");
  EXPECT_TRUE(logged("Loaded preprocessor, encoder (default), decoder"));

  const auto fp32 = ParakeetLanguageModels<Fp32WithoutItsFile>::load(setFolder(), false);
  EXPECT_EQ(fp32.encoder->folder(), setFolder() / "Encoder.mlmodelc");
  EXPECT_TRUE(logged("Loaded preprocessor, encoder (fp32), decoder, and joint"));
}

TEST_F(ParakeetLanguageModelsTest, PresenceAndVocabularyShapes) {
  testsupport::TempDir temp;
  const fs::path dir = temp.path();
  // Empty folders are enough, since presence goes by name and not by content. `Encoder.mlmodelc`
  // is left out on purpose: the fp32 encoder alone satisfies `BothEncoders`, but not
  // `JapaneseSet`.
  for (const char* name : {"Preprocessor.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc", "EncoderFp32.mlmodelc"}) {
    fs::create_directories(dir / name);
  }
  std::ofstream(dir / "vocab.json") << R"(["a", "b"])";
  EXPECT_TRUE(ParakeetLanguageModels<BothEncoders>::modelsExist(dir));
  EXPECT_FALSE(ParakeetLanguageModels<JapaneseSet>::modelsExist(dir));
  const auto description = ParakeetLanguageModels<JapaneseSet>::description();
  using Entries = std::map<std::int64_t, std::string>;
  // In an array the position is the token id: "a" gets 0 and "b" gets 1.
  EXPECT_EQ(parakeet_language::loadVocabulary(description, dir), (Entries{{0, "a"}, {1, "b"}}));
  // In an object the keys are the ids: "+6" reads as 6, and the entry under "a" is dropped without
  // failing the load.
  std::ofstream(dir / "vocab.json", std::ios::trunc) << R"({"5": "x", "+6": "y", "a": "z"})";
  EXPECT_EQ(parakeet_language::loadVocabulary(description, dir), (Entries{{5, "x"}, {6, "y"}}));
  // One non-string element rejects the whole array, with the same error as text that is not JSON.
  for (const char* text : {R"(["a", 1])", "not json"}) {
    std::ofstream(dir / "vocab.json", std::ios::trunc) << text;
    try {
      parakeet_language::loadVocabulary(description, dir);
      ADD_FAILURE() << text << " was read";
    } catch (const AsrModelsError& error) {
      EXPECT_STREQ(error.what(), "Failed to load ASR models: Failed to parse vocab.json - expected array or dictionary format");
    }
  }
  try {
    parakeet_language::loadVocabulary(ParakeetLanguageModels<OtherVocabularyName>::description(), dir);
    ADD_FAILURE() << "a missing vocabulary was read";
  } catch (const AsrModelsError& error) {
    EXPECT_EQ(error.kind(), AsrModelsErrorKind::modelNotFound);
    // The message keeps the fixed name `vocab.json`; only the location shows the configured
    // `tokens.json`.
    EXPECT_EQ(error.message(), "vocab.json");
    EXPECT_EQ(error.location(), dir / "tokens.json");
  }
}

TEST_F(ParakeetLanguageModelsTest, AForeignTargetGetsItsSetBesideItAndIsNeverRemoved) {
  // A sibling of `setFolder()` under another name: the call returns this path, yet the set lands
  // in `parakeet-ja` beside it.
  const fs::path target = home / "data" / "Vocastrand" / "Models" / "mine";
  fs::create_directories(target);
  std::ofstream(target / "keep.txt") << "keep";
  EXPECT_EQ(ParakeetLanguageModels<JapaneseSet>::download(target), target);
  EXPECT_TRUE(ParakeetLanguageModels<JapaneseSet>::modelsExist(setFolder()));
  // The same flags that replace the loader's own folder below throw for a foreign one, before its
  // files are touched.
  EXPECT_THROW(ParakeetLanguageModels<JapaneseSet>::download(target, true, false, true), AsrModelsError);
  EXPECT_EQ(testsupport::readFile(target / "keep.txt"), "keep");
  // A marker that no download would bring back or delete singly: its absence afterwards shows that
  // the old folder was removed, not merely filled up.
  std::ofstream(setFolder() / "stale.bin") << "old";
  EXPECT_EQ(ParakeetLanguageModels<JapaneseSet>::download(setFolder(), true, false, true), setFolder());
  EXPECT_FALSE(fs::exists(setFolder() / "stale.bin"));
  EXPECT_TRUE(ParakeetLanguageModels<JapaneseSet>::modelsExist(setFolder()));
}

TEST_F(ParakeetLanguageModelsTest, ADamagedSetIsPurgedAndFetchedOnce) {
  ParakeetLanguageModels<JapaneseSet>::download();
  const fs::path program = setFolder() / "Decoderv2.mlmodelc" / "model.pt";
  // The file still exists, so a check by name passes and the damage shows only when the model is
  // loaded.
  std::ofstream(program, std::ios::trunc) << "not a program";
  hub.clearLog();
  const auto set = ParakeetLanguageModels<JapaneseSet>::load(setFolder());
  EXPECT_TRUE(set.decoder);
  // Exactly one request since the log was cleared: the purge led to one new fetch of the program,
  // not to repeated tries.
  EXPECT_EQ(hub.requestsFor(hub.resolvePath("Orvantide/parakeet-0.6b-ja-coreml", "Decoderv2.mlmodelc/model.pt")).size(), 1u);
  bool purged = false;
  // Matched by prefix because the cause of the failure follows, and read directly because `logged`
  // looks only at the `ParakeetTest` category.
  for (const auto& message : log.messages("DownloadUtils")) purged |= message.starts_with("First load failed: ");
  EXPECT_TRUE(purged);
}

}  // namespace
