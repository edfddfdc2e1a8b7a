/*
 * Checks the pieces shared by the speech backends: compute unit presets, error texts, constants
 * and the cache folders. Presets are converted to their raw and command line forms and back again.
 * The folder tests point XDG_CACHE_HOME into a temporary folder before calling, and a later change
 * of the variable takes effect on the next call, so the location is not remembered between calls.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "speech/frontend/TTS/Shared/TTSError.hpp"
#include "speech/frontend/TTS/Shared/TtsCacheDirectory.hpp"
#include "speech/frontend/TTS/Shared/TtsComputeUnitPreset.hpp"
#include "speech/frontend/TTS/TtsBackend.hpp"
#include "speech/frontend/TTS/TtsConstants.hpp"
#include "tests/support/TempDir.hpp"

namespace vocastrand::frontend {
namespace {

using Preset = TtsComputeUnitPreset;

TEST(TtsComputeUnitPresetTest, FormsAndUnitsOfEveryPreset) {
  struct Row {
    Preset preset;
    std::string raw;
    std::string cli;
    std::optional<platform::ml::MLComputeUnits> units;
  };
  // Rows must stand in the order of kAllTtsComputeUnitPresets, because the loop pairs them by
  // index. Two presets have no single unit setting, so callers of uniformUnits must handle an
  // empty result.
  const Row rows[] = {
      {Preset::defaultPreset, "default", "default", std::nullopt},
      {Preset::allAne, "allAne", "all-ane", platform::ml::MLComputeUnits::cpuAndNeuralEngine},
      {Preset::cpuAndGpu, "cpuAndGpu", "cpu-and-gpu", platform::ml::MLComputeUnits::cpuAndGPU},
      {Preset::cpuOnly, "cpuOnly", "cpu-only", platform::ml::MLComputeUnits::cpuOnly},
      {Preset::aneTailGpu, "aneTailGpu", "ane-tail-gpu", std::nullopt},
  };
  // Stops the test on a size mismatch, as the loop would otherwise index past the shorter list. A
  // preset added without a row here fails at this point.
  ASSERT_EQ(kAllTtsComputeUnitPresets.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    EXPECT_EQ(kAllTtsComputeUnitPresets[i], row.preset);
    EXPECT_EQ(rawValue(row.preset), row.raw);
    EXPECT_EQ(cliValue(row.preset), row.cli);
    EXPECT_EQ(uniformUnits(row.preset), row.units);
    EXPECT_EQ(presetFromRawValue(row.raw), row.preset);
    EXPECT_EQ(presetFromCliValue(row.cli), row.preset);
  }
}

TEST(TtsComputeUnitPresetTest, ReadsCommandLineFormsInAnyCaseButNothingElse) {
  // Short names, command line forms and raw names are all accepted in any case. The whole text
  // must match, though: spaces are not trimmed and an underscore does not replace a hyphen.
  const std::pair<std::string, std::optional<Preset>> cases[] = {
      {"ANE", Preset::allAne},           {"Neural-Engine", Preset::allAne}, {"cpuandgpu", Preset::cpuAndGpu},
      {"GPU", Preset::cpuAndGpu},        {"cpu", Preset::cpuOnly},          {"CpuOnly", Preset::cpuOnly},
      {"m5", Preset::aneTailGpu},        {"AneTailGpu", Preset::aneTailGpu}, {"DEFAULT", Preset::defaultPreset},
      {" cpu", std::nullopt},            {"cpu ", std::nullopt},            {"cpu_only", std::nullopt},
      {"", std::nullopt},                {"tpu", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(presetFromCliValue(text), expected) << text;
  EXPECT_EQ(presetFromRawValue("allAne"), Preset::allAne);
  // Raw values are stricter than command line values: case matters and the hyphenated form is
  // refused.
  EXPECT_EQ(presetFromRawValue("allane"), std::nullopt);
  EXPECT_EQ(presetFromRawValue("all-ane"), std::nullopt);
}

TEST(TTSErrorTest, DescriptionsCarryTheTextAsIs) {
  EXPECT_STREQ(TTSError::downloadFailed("timeout").what(), "Download failed: timeout");
  EXPECT_STREQ(TTSError::corruptedModel("G2PEncoder").what(), "Model G2PEncoder is corrupted");
  EXPECT_STREQ(TTSError::modelNotFound("G2PDecoder").what(), "Model G2PDecoder not found");
  EXPECT_STREQ(TTSError::processingFailed("bad").what(), "Processing failed: bad");
  // Unlike what(), textForm puts the text in quotes and escapes the quotes inside it.
  EXPECT_EQ(TTSError::modelNotFound("a \"b\"").textForm(), "modelNotFound(\"a \\\"b\\\"\")");
  EXPECT_EQ(TTSError::downloadFailed("x").kind(), TTSErrorKind::downloadFailed);
  EXPECT_EQ(TTSError::corruptedModel("m").text(), "m");
}

TEST(TtsConstantsTest, BackendsAndRecommendedVoice) {
  EXPECT_EQ(TtsConstants::recommendedVoice, "af_heart");
  // Pins the numeric values, so adding or moving a backend between these two would fail here.
  EXPECT_EQ(static_cast<int>(TtsBackend::pocketTts), 0);
  EXPECT_EQ(static_cast<int>(TtsBackend::ovalind), 9);
}

// Googletest makes a new fixture object for each test, so every test constructs its own temp.
class TtsCacheDirectoryTest : public ::testing::Test {
 protected:
  testsupport::TempDir temp;
};

TEST_F(TtsCacheDirectoryTest, CreatesTheFolderUnderTheUserCache) {
  // Neither "deep" nor "cache" exists yet, so ensure has to create the missing parents as well.
  const testsupport::ScopedEnv cache("XDG_CACHE_HOME", (temp.path() / "deep" / "cache").c_str());
  const auto folder = TtsCacheDirectory::ensure();
  EXPECT_EQ(folder, temp.path() / "deep" / "cache" / "vocastrand");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(TtsCacheDirectory::ensure(), folder);
}

TEST_F(TtsCacheDirectoryTest, ReturnsAnExistingFileAndFailsWhenItCannotCreate) {
  const testsupport::ScopedEnv cache("XDG_CACHE_HOME", temp.path().c_str());
  // A plain file that already has the folder's name is returned without an error, so the result
  // does not prove that a directory is there. The unnamed stream closes at the end of the
  // statement, so the file exists before the next call.
  std::ofstream(temp.path() / "vocastrand") << "not a folder";
  EXPECT_EQ(TtsCacheDirectory::ensure(), temp.path() / "vocastrand");

  std::ofstream(temp.path() / "file") << "x";
  // No folder can be created below a regular file, whatever rights the user has, which makes the
  // failure dependable.
  const testsupport::ScopedEnv blocked("XDG_CACHE_HOME", (temp.path() / "file" / "cache").c_str());
  EXPECT_THROW(TtsCacheDirectory::ensure(), std::filesystem::filesystem_error);
}

TEST_F(TtsCacheDirectoryTest, TheModelsRootIsTheGivenFolderOrCreatedInTheCache) {
  const testsupport::ScopedEnv cache("XDG_CACHE_HOME", (temp.path() / "cache").c_str());
  const auto given = temp.path() / "elsewhere";
  EXPECT_EQ(TtsCacheDirectory::ensureModelsRoot(given), given);
  EXPECT_FALSE(std::filesystem::exists(given));  // a given folder is the caller's to make
  // With no folder given, the default is created together with its missing parents.
  const auto root = TtsCacheDirectory::ensureModelsRoot(std::nullopt);
  EXPECT_EQ(root, temp.path() / "cache" / "vocastrand" / "Models");
  EXPECT_TRUE(std::filesystem::is_directory(root));
  std::ofstream(temp.path() / "cache" / "vocastrand" / "blocker") << "x";
  const testsupport::ScopedEnv blocked("XDG_CACHE_HOME", (temp.path() / "cache" / "vocastrand" / "blocker").c_str());
  EXPECT_THROW(TtsCacheDirectory::ensureModelsRoot(std::nullopt), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace vocastrand::frontend
