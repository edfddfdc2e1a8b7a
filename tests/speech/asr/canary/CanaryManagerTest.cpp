// The Canary recognizer on forged model sets whose tokens the audio plans (one level per 1280
// samples): one window with its greedy loop, prompt, decoder length, encoder length and
// detokenization; long audio in overlapping windows; speech segments given or found by a forged
// voice-activity detector in speech made by espeak-ng and sox; checked model outputs; the bundle's
// presence test and package compilation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>

#include "platform/core/DomainError.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/asr/canary/CanaryManager.hpp"
#include "speech/foundation/AudioConverter.hpp"
#include "tests/support/AuxForge.hpp"
#include "tests/support/CanaryForge.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"
#include "speech/text/Utf8.hpp"
#include "speech/catalog/RecognitionModelNames.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vocastrand::asr;
using namespace vocastrand::asr::canary;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLMultiArrayDataType;
using testsupport::CanaryForgeOptions;
using Tokens = std::vector<std::int64_t>;

constexpr std::int64_t frameSamples = testsupport::canaryForgeSamplesPerFrame;

// One forged set per distinct option set, written once per test program.
class Sets {
 public:
  static CanaryModels models(const CanaryForgeOptions& options = {}) {
    static Sets sets;
    const std::string key = describe(options);
    auto found = sets.loaded_.find(key);
    if (found == sets.loaded_.end()) {
      const fs::path folder = sets.root_ / std::to_string(sets.loaded_.size());
      fs::create_directories(folder);
      testsupport::writeCanaryPreprocessor(folder / "Preprocessor.mlmodelc");
      testsupport::writeCanaryEncoder(folder / "Encoder.mlmodelc", options);
      testsupport::writeCanaryDecoder(folder / "Decoder.mlmodelc", options);
      testsupport::writeCanaryProjection(folder / "Projection.mlmodelc", options);
      std::ofstream(folder / "vocab.json") << testsupport::canaryForgeVocabularyJson();
      found = sets.loaded_.emplace(key, CanaryModels::load(folder, CanaryPrecision::fp16)).first;
    }
    return found->second;
  }

 private:
  static std::string describe(const CanaryForgeOptions& o) {
    std::string key = std::to_string(o.sequenceLength) + "/" + std::to_string(o.declareSequenceLength) + "/" +
                      std::to_string(o.encoderLength) + "/" + std::to_string(o.encoderFrames) + "/" +
                      std::to_string(o.decoderWidth) + "/" + std::to_string(int(o.encoderType)) +
                      std::to_string(int(o.decoderType)) + std::to_string(int(o.logitsType)) + "/";
    for (const auto token : o.prompt) key += std::to_string(token) + ",";
    return key;
  }
  testsupport::TempDir root_;
  std::map<std::string, CanaryModels> loaded_;
};

// Frames planning `tokens` one after another from frame `first`, in audio of `frames` frames.
std::vector<std::int64_t> plan(std::int64_t frames, std::int64_t first, const Tokens& tokens) {
  std::vector<std::int64_t> levels(static_cast<std::size_t>(frames), 0);
  for (std::size_t i = 0; i < tokens.size(); ++i) levels[static_cast<std::size_t>(first) + i] = tokens[i];
  return levels;
}

std::string words(const Tokens& tokens) {
  std::string text;
  for (const auto token : tokens) text += (text.empty() ? "w" : " w") + std::to_string(token);
  return text;
}

std::string failure(const std::function<void()>& body) {
  try {
    body();
  } catch (const ASRError& error) {
    EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
    return error.what();
  }
  return "(nothing thrown)";
}

TEST(CanaryTranscriptionTest, OneWindowDecodesThePlannedTokensIntoText) {
  CanaryManager manager(Sets::models());
  const struct {
    Tokens frames;
    std::string text;
  } cases[] = {
      {{10, 11, 12}, "hello, world"},                      // word starts and a comma, no leading space
      {{0, 10, 0, 0, 12, 0}, "hello world"},               // silent frames plan nothing
      {{10, 13, 7, 12}, "hello  world"},                   // a special token between words leaves two spaces
      {{13, 7, 10, 12, 19, 13, 7}, "hello world."},        // special tokens at the ends vanish, then trimmed
      {{14, 15, 16, 17, 18, 1000, 19}, "the quick brown foxs."},  // an id without a piece adds nothing
      {{}, ""},                                                   // the end token first
      {{0, 0, 0}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto audio = testsupport::canaryScriptedAudio(c.frames);
    EXPECT_EQ(manager.transcribe(audio), c.text);
  }
  EXPECT_EQ(manager.transcribeTokens(testsupport::canaryScriptedAudio({0, 21, 0, 22, 23})), (Tokens{21, 22, 23}));
}

TEST(CanaryTranscriptionTest, AWindowYieldsAtMostTheSequenceLengthLessThePromptAndNothingForALongPrompt) {
  Tokens many;
  for (std::int64_t t = 0; t < 150; ++t) many.push_back(20 + t);
  const auto audio = testsupport::canaryScriptedAudio(many);
  const struct {
    std::int64_t length;
    bool declared;
    std::size_t tokens;
  } cases[] = {{128, true, 118}, {128, false, 118}, {20, true, 10}, {11, true, 1}, {10, true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + (c.declared ? " declared" : " assumed"));
    CanaryForgeOptions options;
    options.sequenceLength = c.length;
    options.declareSequenceLength = c.declared;
    CanaryManager manager(Sets::models(options));
    EXPECT_EQ(manager.decoderSequenceLength(), c.length);
    const Tokens tokens = manager.transcribeTokens(audio);
    EXPECT_EQ(tokens, Tokens(many.begin(), many.begin() + static_cast<std::ptrdiff_t>(c.tokens)));
    if (c.tokens == 0) {
      EXPECT_EQ(manager.transcribe(audio), "");
    }
  }
}

TEST(CanaryTranscriptionTest, TheEncoderLengthMarksTheValidFramesClampedToOneAndTheWindow) {
  const auto audio = testsupport::canaryScriptedAudio({21, 22, 23, 24, 25, 26, 27, 28});
  const struct {
    std::int64_t reported;  // -2: no "encoder_length" output
    Tokens tokens;
  } cases[] = {{5, {21, 22, 23, 24, 25}}, {0, {21}}, {-5, {21}}, {-2, {21, 22, 23, 24, 25, 26, 27, 28}},
               {500, {21, 22, 23, 24, 25, 26, 27, 28}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reported);
    CanaryForgeOptions options;
    options.encoderLength = c.reported;
    EXPECT_EQ(CanaryManager(Sets::models(options)).transcribeTokens(audio), c.tokens);
  }
}

TEST(CanaryTranscriptionTest, HalfPrecisionOutputsReadTheSameTokens) {
  CanaryForgeOptions options;
  options.encoderType = MLMultiArrayDataType::float16;
  options.decoderType = MLMultiArrayDataType::float16;
  options.logitsType = MLMultiArrayDataType::float16;
  const auto audio = testsupport::canaryScriptedAudio({10, 11, 12, 0, 250, 999});
  EXPECT_EQ(CanaryManager(Sets::models(options)).transcribe(audio), "hello, world w250 w999");
}

TEST(CanaryTranscriptionTest, ThePromptOfALanguagePairReachesTheDecoder) {
  const auto german = CanaryConfig::makePrompt(CanaryLanguage::german, CanaryLanguage::english, true);
  CanaryForgeOptions expectsGerman;
  expectsGerman.prompt = german;
  const auto audio = testsupport::canaryScriptedAudio({10, 12});
  EXPECT_EQ(CanaryManager(Sets::models(expectsGerman), CanaryLanguage::german, CanaryLanguage::english, true)
                .transcribe(audio),
            "hello world");
  // A decoder that expects the English prompt sees another one and says so.
  EXPECT_EQ(CanaryManager(Sets::models(), german).transcribe(audio).substr(0, 5), "FAULT");
  EXPECT_THROW(CanaryManager(Sets::models(), CanaryLanguage::german, CanaryLanguage::french, true), ASRError);
}

TEST(CanaryTranscriptionTest, OutputsOfAnotherShapeFailNamingTheOutput) {
  CanaryForgeOptions shortEncoder;
  shortEncoder.encoderFrames = 100;
  CanaryForgeOptions narrowDecoder;
  narrowDecoder.decoderWidth = 512;
  const auto audio = testsupport::canaryScriptedAudio({10});
  const std::string encoder = failure([&] { CanaryManager(Sets::models(shortEncoder)).transcribe(audio); });
  EXPECT_NE(encoder.find("\"encoder\" is float32 [1, 100, 1024], expected"), std::string::npos) << encoder;
  const std::string decoder = failure([&] { CanaryManager(Sets::models(narrowDecoder)).transcribe(audio); });
  EXPECT_NE(decoder.find("\"decoder\" is float32 [1, 128, 512], expected"), std::string::npos) << decoder;
}

TEST(CanaryLongAudioTest, MoreThanOneWindowGoesThroughOverlappingWindowsStitchedAtTheSeams) {
  CanaryManager manager(Sets::models());
  // Three tokens in the overlap of the first two windows (frames 150..152): a run too short to
  // merge on, so the overlapping path repeats them while one window says them once.
  const auto shortPlan = testsupport::canaryScriptedAudio(plan(188, 150, {31, 32, 33}));
  std::vector<float> window(shortPlan.begin(), shortPlan.begin() + 240000);
  EXPECT_EQ(manager.transcribeTokens(window), (Tokens{31, 32, 33}));
  window.push_back(0.0F);
  EXPECT_EQ(manager.transcribeTokens(window), (Tokens{31, 32, 33, 31, 32, 33}));

  // A token every fourth frame over three windows (432001 samples): each seam shares a run of
  // tokens, so the stream holds every planned token once.
  std::vector<std::int64_t> levels(338, 0);
  Tokens planned;
  for (std::int64_t f = 1; f <= 333; f += 4) {
    levels[static_cast<std::size_t>(f)] = 20 + f;
    planned.push_back(20 + f);
  }
  auto audio = testsupport::canaryScriptedAudio(levels);
  audio.resize(432001, 0.0F);
  EXPECT_EQ(manager.transcribeTokens(audio), planned);
  EXPECT_EQ(manager.transcribe(audio), words(planned));
}

TEST(CanaryLongAudioTest, TranslatingLongAudioWarnsThatSeamsAreUnreliable) {
  testsupport::RecordingLog log;
  CanaryForgeOptions expectsGerman;
  expectsGerman.prompt = CanaryConfig::makePrompt(CanaryLanguage::german, CanaryLanguage::english, true);
  std::vector<float> audio(240001, 0.0F);
  CanaryManager(Sets::models(expectsGerman), CanaryLanguage::german, CanaryLanguage::english, true).transcribe(audio);
  EXPECT_TRUE(log.mentions("CanaryManager", "Translating 240001 samples (> 15 s) via overlap chunking; seam merges are "
                                            "unreliable for translation output. Use transcribe(audio:vad:) to split "
                                            "at pauses."));
  CanaryManager(Sets::models()).transcribe(audio);
  EXPECT_EQ(log.messages("CanaryManager").size(), 1U);
}

TEST(CanarySegmentsTest, OnlyTheSpeechSegmentsAreTranscribedGroupByGroup) {
  CanaryManager manager(Sets::models());
  // 2.5 s .. 4.0 s covers samples 40000 ..< 64000: tokens laid on frames from sample 40000, other
  // tokens before and after it.
  std::vector<float> audio(40000, 0.030F);
  Tokens inside;
  for (std::int64_t t = 40; t < 55; ++t) inside.push_back(t);
  const auto segment = testsupport::canaryScriptedAudio(inside);  // 19200 samples
  audio.insert(audio.end(), segment.begin(), segment.end());
  audio.resize(64000, 0.0F);
  audio.resize(80000, 0.031F);
  const std::vector<vocastrand::aux::VadSegment> one{{2.5, 4.0}};
  EXPECT_EQ(manager.transcribe(audio, one), words(inside));

  // Two groups (the second starts more than 15 s after the first): texts joined by one space;
  // segments outside the audio or empty are left out.
  std::vector<float> longer = audio;
  longer.resize(400000, 0.0F);
  const auto later = testsupport::canaryScriptedAudio({60, 61});
  std::copy(later.begin(), later.end(), longer.begin() + 320000);
  const std::vector<vocastrand::aux::VadSegment> two{{2.5, 4.0}, {20.0, 20.5}, {30.0, 31.0}, {26.0, 26.0}};
  EXPECT_EQ(manager.transcribe(longer, two), words(inside) + " w60 w61");
  EXPECT_EQ(manager.transcribe(audio, std::vector<vocastrand::aux::VadSegment>{}), "");
  EXPECT_EQ(manager.transcribe(audio, std::vector<vocastrand::aux::VadSegment>{{6.0, 7.0}}), "");
  EXPECT_THROW(manager.transcribe(audio, std::vector<vocastrand::aux::VadSegment>{{std::nan(""), 1.0}}),
               std::out_of_range);
}

// espeak-ng speech and silence assembled by sox; a faint level in the long pause plans the token
// "gap", too quiet for the detector; levels on the speech plan "one" and "two".
TEST(CanarySegmentsTest, TheDetectorsSegmentsOfSpokenAudioLeaveThePauseOut) {
  testsupport::TempDir dir;
  const auto speak = [&](const std::string& name, const std::string& text) {
    const fs::path raw = dir / (name + "-raw.wav");
    const fs::path wav = dir / (name + ".wav");
    ASSERT_EQ(testsupport::runProcess({"espeak-ng", "-w", raw.string(), text}).exitStatus, 0);
    // 16 kHz mono float, quiet enough that the speech itself plans no token.
    const auto converted = testsupport::runProcess({"sox", raw.string(), "-r", "16000", "-c", "1", "-e",
                                                    "floating-point", "-b", "32", wav.string(), "vol", "0.1"});
    ASSERT_EQ(converted.exitStatus, 0) << converted.standardError;
  };
  speak("first", "hello there");
  speak("second", "good morning");
  const fs::path full = dir / "full.wav";
  const auto assembled = testsupport::runProcess(
      {"sox", (dir / "first.wav").string(), (dir / "second.wav").string(), full.string(), "pad", "1", "0.5"});
  ASSERT_EQ(assembled.exitStatus, 0) << assembled.standardError;
  const auto first = vocastrand::AudioConverter(16000.0).resampleAudioFile(dir / "first.wav");
  const auto second = vocastrand::AudioConverter(16000.0).resampleAudioFile(dir / "second.wav");
  auto spoken = vocastrand::AudioConverter(16000.0).resampleAudioFile(full);
  ASSERT_EQ(spoken.size(), first.size() + second.size() + 24000);
  // Assemble: 1 s silence, first utterance (level 0.2), 18 s pause with a faint level in its
  // middle, second utterance (level 0.3), 0.5 s silence.
  std::vector<float> audio(spoken.begin(), spoken.begin() + 16000 + static_cast<std::ptrdiff_t>(first.size()));
  for (std::size_t i = 16000; i < audio.size(); ++i) audio[i] += 0.2F;
  const std::size_t pauseStart = audio.size();
  audio.resize(pauseStart + 18 * 16000, 0.0F);
  std::fill(audio.begin() + static_cast<std::ptrdiff_t>(pauseStart + 8 * 16000),
            audio.begin() + static_cast<std::ptrdiff_t>(pauseStart + 10 * 16000), 0.006F);
  const std::size_t secondStart = audio.size();
  audio.insert(audio.end(), spoken.begin() + 16000 + static_cast<std::ptrdiff_t>(first.size()), spoken.end());
  for (std::size_t i = secondStart; i < secondStart + second.size(); ++i) audio[i] += 0.3F;

  testsupport::VadForgeOptions vadOptions;
  vadOptions.gain = 100.0;
  const fs::path vadFolder = testsupport::writeVadModel(dir / "vad.mlmodelc", vadOptions);
  vocastrand::aux::VadManager vad(vocastrand::aux::VadConfig{}, MLModel::load(vadFolder));
  CanaryManager manager(Sets::models());

  const std::string segmented = manager.transcribe(audio, vad, CanaryConfig::vadSegmentation(0.5));
  const auto pieces = vocastrand::text::splitDroppingEmpty(segmented, ' ');
  ASSERT_FALSE(pieces.empty()) << segmented;
  // Frames wholly inside an utterance plan its token; a frame at its edge plans a smaller one.
  const auto firstTwo = std::find(pieces.begin(), pieces.end(), "two");
  EXPECT_GE(std::count(pieces.begin(), firstTwo, "one"), 10) << segmented;
  EXPECT_EQ(std::count(firstTwo, pieces.end(), "one"), 0) << segmented;
  EXPECT_GE(std::count(firstTwo, pieces.end(), "two"), 10) << segmented;
  EXPECT_EQ(std::count(pieces.begin(), pieces.end(), "gap"), 0) << segmented;
  // The whole audio in overlapping windows does hear the pause's level.
  EXPECT_NE(manager.transcribe(audio).find("gap"), std::string::npos);
}

TEST(CanaryFilesTest, FilesAreConvertedToSixteenKilohertzMonoFirst) {
  testsupport::TempDir dir;
  CanaryManager manager(Sets::models());
  // Planned levels at 16 kHz written as a 48-kHz stereo file by sox: the recognizer reads it back
  // at 16 kHz mono with the levels it had (constant runs survive the rate conversion).
  Tokens frames{0, 0, 10, 10, 10, 0, 0, 0, 12, 12, 12, 0, 0};
  const auto audio = testsupport::canaryScriptedAudio(frames);
  const fs::path raw = dir / "plan.f32";
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size() * sizeof(float)));
  const fs::path wav = dir / "plan.wav";
  const auto converted = testsupport::runProcess({"sox", "-t", "raw", "-r", "16000", "-c", "1", "-e", "floating-point",
                                                  "-b", "32", raw.string(), "-r", "48000", "-c", "2", wav.string()});
  ASSERT_EQ(converted.exitStatus, 0) << converted.standardError;
  const std::string text = manager.transcribe(wav);
  const auto pieces = vocastrand::text::splitDroppingEmpty(text, ' ');
  EXPECT_GE(std::count(pieces.begin(), pieces.end(), "hello"), 2) << text;
  EXPECT_GE(std::count(pieces.begin(), pieces.end(), "world"), 2) << text;
  EXPECT_THROW(manager.transcribe(dir / "missing.wav"), std::exception);
}

TEST(CanaryFilesTest, AStopRequestEndsLongAudioWithACancellation) {
  CanaryManager manager(Sets::models());
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(manager.transcribe(std::vector<float>(500000, 0.0F), stop.get_token()), platform::CancellationError);
  EXPECT_THROW(manager.transcribe(std::vector<float>(100, 0.0F), stop.get_token()), platform::CancellationError);
}

TEST(CanaryModelsTest, LoadingWithALanguagePairChecksThePairOnceTheModelsAreThere) {
  testsupport::FakeHub hub;
  testsupport::TempDir home;
  testsupport::ScopedEnv registry("REGISTRY_URL", hub.baseURL().c_str());
  testsupport::ScopedEnv data("XDG_DATA_HOME", (home / "data").c_str());
  CanaryForgeOptions expectsGerman;
  expectsGerman.prompt = CanaryConfig::makePrompt(CanaryLanguage::german, CanaryLanguage::english, false);
  testsupport::writeCanarySet(home / "forged", expectsGerman);
  hub.addFolder("Orvantide/canary-1b-v2-coreml", home / "forged");
  const fs::path cache = home / "data" / "Vocastrand" / "Models" / "canary-1b-v2";

  EXPECT_THROW(CanaryManager::load(CanaryPrecision::int8, CanaryLanguage::german, CanaryLanguage::french, true),
               ASRError);
  EXPECT_TRUE(CanaryModels::modelsExist(cache, CanaryPrecision::int8)) << "the models came before the refusal";
  const auto manager = CanaryManager::load(CanaryPrecision::int8, CanaryLanguage::german, CanaryLanguage::english, false);
  EXPECT_EQ(manager->prompt(), expectsGerman.prompt);
  EXPECT_EQ(manager->transcribe(testsupport::canaryScriptedAudio({10, 11, 12})), "hello, world");
  EXPECT_EQ(CanaryManager::load(CanaryPrecision::int8)->prompt(), CanaryConfig::promptEnTranscribePnc);
}

TEST(CanaryModelsTest, PresenceNeedsEveryCompleteFileOfThePrecision) {
  testsupport::TempDir dir;
  testsupport::writeCanarySet(dir.path());
  for (const auto precision : {CanaryPrecision::int4, CanaryPrecision::fp16, CanaryPrecision::int8}) {
    EXPECT_TRUE(CanaryModels::modelsExist(dir.path(), precision));
  }
  fs::remove_all(dir / "EncoderInt4.mlmodelc");
  EXPECT_FALSE(CanaryModels::modelsExist(dir.path(), CanaryPrecision::int4));
  EXPECT_TRUE(CanaryModels::modelsExist(dir.path(), CanaryPrecision::fp16));
  // A folder without its description is not a complete model.
  fs::remove(dir / "DecoderInt8.mlmodelc" / "coremldata.bin");
  EXPECT_FALSE(CanaryModels::modelsExist(dir.path(), CanaryPrecision::int8));
  const std::string missing = failure([&] { CanaryModels::load(dir.path(), CanaryPrecision::int4); });
  EXPECT_NE(missing.find("Canary model not found: EncoderInt4"), std::string::npos) << missing;
}

TEST(CanaryModelsTest, LoadingPicksThePrecisionsModelsComputeUnitsAndCompilesPackages) {
  testsupport::TempDir dir;
  testsupport::writeCanarySet(dir.path());
  // The preprocessor only as a package: compiled for this load, nothing added to the folder.
  fs::rename(dir / "Preprocessor.mlmodelc", dir / "Preprocessor.mlpackage");
  for (const auto precision : {CanaryPrecision::int4, CanaryPrecision::fp16, CanaryPrecision::int8}) {
    SCOPED_TRACE(std::string(vocastrand::catalog::rawValue(precision)));
    const CanaryModels models = CanaryModels::load(dir.path(), precision);
    EXPECT_EQ(models.encoder->folder().filename(),
              std::string(vocastrand::catalog::ModelNames::Canary::encoderName(precision)) + ".mlmodelc");
    EXPECT_EQ(models.decoder->folder().filename(),
              std::string(vocastrand::catalog::ModelNames::Canary::decoderName(precision)) + ".mlmodelc");
    const auto units = precision == CanaryPrecision::int8 ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine;
    EXPECT_EQ(models.encoder->configuration().computeUnits, units);
    EXPECT_EQ(models.decoder->configuration().computeUnits, units);
    EXPECT_EQ(models.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.projection->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_FALSE(fs::exists(models.preprocessor->folder())) << "the compiled copy is removed after loading";
    EXPECT_EQ(CanaryManager(models).transcribe(testsupport::canaryScriptedAudio({10, 11, 12})), "hello, world");
  }
  EXPECT_FALSE(fs::exists(dir / "Preprocessor.mlmodelc"));
}

}  // namespace
