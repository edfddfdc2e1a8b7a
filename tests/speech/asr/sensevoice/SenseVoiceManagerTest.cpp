// The SenseVoice recognizer over tiny forged bundles whose audio scripts one token per frame:
// query tags from the language and text-normalisation codes, greedy CTC text, float16 logits, the
// 1800-frame limit and the query frames' share of the logits, outputs of the wrong shape, and the
// bundle's loading (precisions, compute units, missing models).
#include "speech/asr/sensevoice/SenseVoiceManager.hpp"

#include <gtest/gtest.h>

#include <map>

#include "platform/audio/AudioFile.hpp"
#include "speech/asr/ASRError.hpp"
#include "tests/support/OfflineAsrForge.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vocastrand::asr;
using namespace vocastrand::asr::sensevoice;
using platform::ml::MLComputeUnits;
using testsupport::OfflineForgeOptions;
using testsupport::thrownBy;

const fs::path& forgedSet(const std::string& name, const OfflineForgeOptions& options = {}) {
  static testsupport::TempDir root("corvane-sensevoice");
  static std::map<std::string, fs::path> made;
  auto found = made.find(name);
  if (found != made.end()) return found->second;
  testsupport::writeSenseVoiceSet(root / name, options);
  return made.emplace(name, root / name).first->second;
}

// One frame per token id (0 is the blank).
std::vector<float> spoken(const std::vector<std::int64_t>& ids) {
  std::vector<std::pair<float, float>> frames;
  for (const std::int64_t id : ids) frames.emplace_back(0.0F, static_cast<float>(id) / 64.0F);
  return testsupport::offlineScriptedAudio(frames);
}

TEST(SenseVoiceManager, TranscribesWithTheQueryTagsOfItsCodes) {
  OfflineForgeOptions half;
  half.halfLogits = true;
  const auto audio = spoken({13, 13, 0, 13, 14, 14, 0, 15, 16, 0});
  for (const auto& [name, options] : std::vector<std::pair<std::string, OfflineForgeOptions>>{{"plain", {}}, {"half", half}}) {
    SCOPED_TRACE(name);
    const auto models = SenseVoiceModels::load(forgedSet(name, options));
    SenseVoiceManager automatic(models);
    EXPECT_EQ(automatic.transcribeRaw(audio), "<|zh|><|NEUTRAL|><|Speech|><|woitn|> hello hello world中文");
    EXPECT_EQ(automatic.transcribeDetailed(audio),
              (SenseVoiceTranscription{"hello hello world中文", "zh", {"zh", "NEUTRAL", "Speech", "woitn"}}));
    EXPECT_EQ(automatic.transcribe(audio), "hello hello world中文");
    testsupport::TempDir dir;
    {
      platform::audio::AudioFileWriter writer(dir / "utterance.wav", 16000, 1,
                                              platform::audio::AudioFileWriter::Encoding::float32);
      writer.write(audio);
    }
    EXPECT_EQ(automatic.transcribe(dir / "utterance.wav"), "hello hello world中文");
    SenseVoiceManager english(models, 1, 14);
    EXPECT_EQ(english.language(), 1);
    EXPECT_EQ(english.textNorm(), 14);
    EXPECT_EQ(english.transcribeDetailed(audio),
              (SenseVoiceTranscription{"hello hello world中文", "en", {"en", "NEUTRAL", "Speech", "withitn"}}));
  }
}

TEST(SenseVoiceManager, DecodesTheQueryFramesAndAtMostTheFirst1800AudioFrames) {
  SenseVoiceManager manager(SenseVoiceModels::load(forgedSet("plain")));
  struct Case {
    std::size_t frames;
    bool warned;
  };
  for (const Case& c : std::vector<Case>{{2000, true}, {1800, false}, {1000, false}}) {
    SCOPED_TRACE(c.frames);
    // Word 18 throughout, 19 on the last frame that is read and 20 on the first that is cut.
    std::vector<std::int64_t> ids(c.frames, 18);
    const std::size_t last = std::min<std::size_t>(c.frames, 1800) - 1;
    ids[last] = 19;
    if (last + 1 < c.frames) ids[last + 1] = 20;
    testsupport::RecordingLog log;
    // Padding frames after the audio (bucket 1024 for 1000 frames) would decode as "X".
    EXPECT_EQ(manager.transcribe(spoken(ids)), "w18w19");
    EXPECT_EQ(log.mentions("SenseVoiceManager", "Audio exceeds max length; truncating 2000 \u2192 1800 frames"), c.warned);
  }
  EXPECT_EQ(manager.transcribeDetailed(std::vector<float>(100, 0.0F)).tags.size(), 4U);  // no frame: the query alone
}

TEST(SenseVoiceManager, LogitsOfAnotherShapeFailNamingThem) {
  OfflineForgeOptions flat;
  flat.flatLogits = true;
  SenseVoiceManager manager(SenseVoiceModels::load(forgedSet("flat", flat)));
  const auto error = thrownBy<ASRError>([&] { manager.transcribe(spoken({13})); });
  ASSERT_TRUE(error);
  EXPECT_EQ(std::string(error->what()),
            "ASR processing failed: Model output \"ctc_logits\" is float32 [132, 24], expected float32 or float16 [1, *, >=1]");
}

TEST(SenseVoiceModels, LoadsEachPrecisionWithItsComputeUnits) {
  testsupport::RecordingLog log;
  const fs::path& folder = forgedSet("plain");
  const auto fp32 = SenseVoiceModels::load(folder, SenseVoiceEncoderPrecision::fp32);
  EXPECT_EQ(fp32.encoder->folder(), folder / "SenseVoiceSmall_fp32.mlmodelc");
  EXPECT_EQ(fp32.encoder->configuration().computeUnits, MLComputeUnits::all);
  EXPECT_EQ(fp32.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
  EXPECT_TRUE(log.mentions("SenseVoiceModels", "Loaded SenseVoice (encoder: fp32, vocab: 24)"));
  EXPECT_EQ(SenseVoiceModels::load(folder, SenseVoiceEncoderPrecision::int8).encoder->configuration().computeUnits,
            MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_EQ(SenseVoiceModels::requiredFiles(SenseVoiceEncoderPrecision::int8),
            (std::set<std::string>{"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_int8.mlmodelc", "vocab.json"}));

  testsupport::TempDir dir;
  fs::copy(folder, dir.path(), fs::copy_options::recursive);
  fs::remove_all(dir / "SenseVoiceSmall_int8.mlmodelc");
  fs::remove_all(dir / "SenseVoiceSmall_fp32.mlmodelc");
  EXPECT_TRUE(SenseVoiceModels::modelsExist(dir.path(), SenseVoiceEncoderPrecision::fp16));
  EXPECT_FALSE(SenseVoiceModels::modelsExist(dir.path(), SenseVoiceEncoderPrecision::int8));
  EXPECT_FALSE(SenseVoiceModels::modelsExist(dir.path(), SenseVoiceEncoderPrecision::fp32));
  const auto missing = thrownBy<ASRError>([&] { SenseVoiceModels::load(dir.path(), SenseVoiceEncoderPrecision::int8); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(std::string(missing->what()), "ASR processing failed: SenseVoice model not found: SenseVoiceSmall_int8");
}

}  // namespace
