// The multilingual recognizer on forged variant folders: its per-stream state (reset, cleanup,
// forced language prefix), loading with decode-path precedence and the batched joint's window,
// warm-up, and one shared model set adopted by many streams.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/core/SystemVersion.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/asr/streaming/multilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "tests/support/MultilingualForge.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vocastrand::asr::streaming;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using Manager = StreamingNemotronMultilingualAsrManager;
using testsupport::multilingual::VariantLayout;
using Type = vocastrand::AppLogger::RecordType;
// The log helpers below filter by this category, so messages from other parts of the program do
// not count.
constexpr const char* kCategory = "NemotronMultilingualStreaming";

// Flattens an array by linear index, whatever its shape or element type. The values are copied at
// the time of the call, so later changes to the array do not reach the result.
std::vector<float> values(const std::shared_ptr<MLMultiArray>& array) {
  std::vector<float> out;
  for (std::int64_t i = 0; i < array->count(); ++i) out.push_back(static_cast<float>(array->value(i)));
  return out;
}

std::vector<float> filled(std::size_t count, float value) { return std::vector<float>(count, value); }

// Compares whole messages, not parts of them; a changed word in the log text therefore makes the
// tests that use this fail.
bool logged(const testsupport::RecordingLog& log, const std::string& message) {
  const auto messages = log.messages(kCategory);
  return std::find(messages.begin(), messages.end(), message) != messages.end();
}

std::size_t countOf(const testsupport::RecordingLog& log, const std::string& message) {
  const auto messages = log.messages(kCategory);
  return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), message));
}

std::vector<std::string> folderEntries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // The directory iterator gives no fixed order, so names are sorted before two listings are
  // compared. Only direct entries are listed; a change inside a model folder would not show.
  std::sort(names.begin(), names.end());
  return names;
}

// --- Stream state ---

TEST(MultilingualStreamState, InitialResetAndCleanupFollowTheFieldTable) {
  testsupport::TempDir dir("multilingual-state");
  testsupport::multilingual::writeVariant(dir / "v", {.models = {"encoder", "decoder", "joint", "decoder_joint"}});
  Manager manager;
  // Initial: no recurrent state, no results.
  auto initial = manager.streamState();
  EXPECT_EQ(initial.cacheChannel, nullptr);
  EXPECT_EQ(initial.hState, nullptr);
  EXPECT_EQ(manager.getPartialTranscript(), "");
  EXPECT_EQ(manager.lastDecodeStats(), Manager::DecodeStats{});

  manager.loadModels(dir / "v");
  auto loaded = manager.streamState();
  ASSERT_NE(loaded.cacheChannel, nullptr);
  EXPECT_EQ(loaded.cacheChannel->shape(), (std::vector<std::int64_t>{1, 2, 3, 4}));
  // 1 * 2 * 3 * 4 = 24 values, all zero in a fresh stream, whereas the cache length below starts
  // at 1.
  EXPECT_EQ(values(loaded.cacheChannel), filled(24, 0));
  EXPECT_EQ(loaded.cacheTime->shape(), (std::vector<std::int64_t>{1, 2, 4, 2}));
  EXPECT_EQ(values(loaded.cacheLen), filled(1, 1));
  EXPECT_EQ(loaded.hState->shape(), (std::vector<std::int64_t>{2, 1, 8}));
  EXPECT_EQ(values(loaded.cState), filled(16, 0));
  // The vocabulary has ids 0 to 5, so the start token 6 lies just past it and cannot be mistaken
  // for a real piece.
  EXPECT_EQ(loaded.lastToken, 6);
  EXPECT_EQ(loaded.encoderState, nullptr);  // a plain encoder

  // A stream in progress: tokens and timings, a counted chunk, a detected language.
  manager.recordEmittedToken(4, vocastrand::asr::TokenTiming{"<fr>", 4, 0.0, 0.08, 0.9F});
  manager.recordEmittedToken(0, vocastrand::asr::TokenTiming{"\u2581a", 0, 0.08, 0.16, 0.9F});
  manager.recordEmittedToken(2, std::nullopt);
  // Id 4 is the French tag: it sets the language but stays out of the text, which is made of ids 0
  // and 2. The last token came without a timing, hence two timings for three tokens.
  EXPECT_EQ(manager.getPartialTranscript(), "ac");
  EXPECT_EQ(manager.detectedLanguage(), "fr");
  EXPECT_EQ(manager.getTokenTimings().size(), 2U);
  const float quiet[4] = {0, 0, 0, 0};
  // A chunk of zeros still counts as a chunk. The counters are copied before the reset so that
  // they can be compared after it.
  manager.countChunkAndGate(quiet);
  const auto counters = manager.counters();
  EXPECT_EQ(counters.chunkCount, 1);

  manager.reset();
  const auto after = manager.streamState();
  EXPECT_TRUE(after.accumulatedTokenIds.empty());
  EXPECT_TRUE(manager.getTokenTimings().empty());
  EXPECT_EQ(manager.detectedLanguage(), std::nullopt);
  EXPECT_EQ(manager.getPartialTranscript(), "");
  EXPECT_EQ(manager.absoluteFrameBase(), 0);
  // The caches are present again after a reset, ready for the next chunk; the cleanup further down
  // removes them.
  EXPECT_NE(after.cacheChannel, nullptr);
  EXPECT_EQ(values(after.cacheLen), filled(1, 1));
  EXPECT_EQ(after.lastToken, 6);
  // Statistics survive a reset (only the two rescue counters restart).
  EXPECT_EQ(manager.counters(), counters);
  EXPECT_EQ(manager.rescueState(), Manager::RescueState{});
  EXPECT_EQ(manager.lastDecodeStats(), Manager::DecodeStats{});
  // The prompt is a setting of the manager and not part of the stream, so a reset leaves it alone.
  EXPECT_EQ(manager.promptId(), 1);

  testsupport::RecordingLog log;
  manager.cleanup();
  EXPECT_TRUE(logged(log, "StreamingNemotronMultilingualAsrManager resources cleaned up"));
  const auto cleaned = manager.streamState();
  EXPECT_EQ(cleaned.cacheChannel, nullptr);
  EXPECT_EQ(cleaned.hState, nullptr);
  EXPECT_FALSE(cleaned.melExtractor);
  EXPECT_FALSE(cleaned.prefetchMelExtractor);
  EXPECT_EQ(manager.tokenizer(), nullptr);
  const auto models = manager.models();
  EXPECT_EQ(models.encoder, nullptr);
  EXPECT_EQ(models.decoder, nullptr);
  EXPECT_EQ(models.joint, nullptr);
  // The fused model, its options and the step inputs stay referenced.
  EXPECT_NE(models.decoderJoint, nullptr);
  // Cleanup lets go of the encoder and the bare pair but keeps the objects of the fused path. Code
  // that wants to know whether a manager is loaded must therefore not look at the fused model
  // alone.
  EXPECT_TRUE(manager.predictionOptions("decoder_joint").has_value());
  EXPECT_NE(manager.encoderStepBuffer(), nullptr);
  EXPECT_NE(cleaned.tokenLenBuf, nullptr);
  // reset and the getters still work.
  manager.reset();
  EXPECT_EQ(manager.getPartialTranscript(), "");
  // A reset after cleanup builds fresh caches although no encoder is held, so their presence does
  // not prove that models are loaded.
  EXPECT_NE(manager.streamState().cacheChannel, nullptr);
}

TEST(MultilingualStreamState, TheForcedPrefixSeedsThePredictionNetworkOnEveryReset) {
  testsupport::TempDir dir("multilingual-state");
  testsupport::multilingual::writeVariant(dir / "bare");
  testsupport::multilingual::writeVariant(dir / "fused", {.models = {"encoder", "decoder_joint"}});
  testsupport::RecordingLog log;
  Manager manager;
  manager.loadModels(dir / "bare");
  manager.setLanguage("fr");
  // Turning the prefix on seeds the decoder at once, with the language set one line earlier; no
  // audio or explicit reset is needed.
  manager.setForcedPrefix(true);
  // The bare decoder returns h_in + token: the French tag (4) once.
  auto state = manager.streamState();
  EXPECT_EQ(state.lastToken, 4);
  // The state starts at zero and the scripted decoder adds the token id to it, so one seed gives 0
  // + 4 in all 16 places. Seeding on top of an old state would give 8.
  EXPECT_EQ(values(state.hState), filled(16, 4));
  EXPECT_EQ(values(state.cState), filled(16, 1));
  EXPECT_EQ(manager.detectedLanguage(), "fr");
  EXPECT_TRUE(logged(log, "Forced prefix: seeded decoder with lang-tag token id 4 for fr"));
  // A reset starts from zero again, then seeds once more (4, not 8).
  manager.reset();
  state = manager.streamState();
  EXPECT_EQ(values(state.hState), filled(16, 4));
  EXPECT_EQ(state.lastToken, 4);
  EXPECT_EQ(manager.detectedLanguage(), "fr");
  // A language without a tag: logged and skipped.
  manager.setLanguage("es");
  EXPECT_TRUE(logged(log, "Forced prefix: no lang-tag token for es; skipping seed"));

  // A fused-only set has no bare decoder: nothing is seeded and nothing logged.
  Manager fused;
  fused.loadModels(dir / "fused");
  fused.setLanguage("fr");
  // The log already holds prefix messages from the first manager. Remembering its length lets the
  // loop below look at the newer ones alone.
  const auto before = log.messages(kCategory).size();
  fused.setForcedPrefix(true);
  fused.reset();
  // Without a bare decoder there is nothing to run the tag through, so the start token stays and
  // no language is assumed.
  EXPECT_EQ(fused.streamState().lastToken, 6);
  EXPECT_EQ(fused.detectedLanguage(), std::nullopt);
  const auto messages = log.messages(kCategory);
  for (std::size_t i = before; i < messages.size(); ++i) EXPECT_FALSE(messages[i].starts_with("Forced prefix:"));
}

TEST(MultilingualStreamState, TidyTerminalPunctuation) {
  struct Case {
    std::string text;
    std::optional<std::string> language;
    std::string expected;
  };
  // The text is trimmed, its first letter raised, also beyond ASCII, and a full stop added unless
  // it already ends in a mark such as "!", "?", "…" or "！". Chinese, with or without a region, and
  // Japanese get "。". Text of nothing but white space comes back as it was, not even trimmed.
  const std::vector<Case> cases{
      {"hello world", std::nullopt, "Hello world."},
      {"hello world", "zh-CN", "Hello world\u3002"},
      {"konnichiwa", "ja", "Konnichiwa\u3002"},
      {"  wow!  ", std::nullopt, "Wow!"},
      {"done?", "fr", "Done?"},
      {"\u00e9t\u00e9\u2026", "fr", "\u00c9t\u00e9\u2026"},
      {"\u4f60\u597d\uff01", "zh", "\u4f60\u597d\uff01"},
      {"", std::nullopt, ""},
      {" \n\t ", "ja", " \n\t "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Manager::tidyTerminalPunctuation(c.text, c.language), c.expected) << c.text;
  }
}

// --- Loading ---

TEST(MultilingualLoading, AnEncoderPackageIsCompiledBesideItselfOnce) {
  testsupport::TempDir dir("multilingual-load");
  testsupport::multilingual::writeVariant(dir.path(), {.models = {"encoder"}, .packages = {"encoder"}});
  testsupport::RecordingLog log;
  Manager manager;
  manager.loadModels(dir.path());
  EXPECT_TRUE(fs::exists(dir / "encoder.mlmodelc" / "coremldata.bin"));
  // The second load finds the compiled folder left by the first, so the compile message must
  // appear once while the messages of loading itself appear twice.
  manager.loadModels(dir.path());
  EXPECT_EQ(countOf(log, "Compiling encoder.mlpackage to .mlmodelc (first run only)..."), 1U);
  const auto models = manager.models();
  EXPECT_NE(models.encoder, nullptr);
  // Loading accepts a folder with just an encoder, leaving the decode models null. The shared
  // preload is stricter and refuses a folder without a decode path.
  EXPECT_EQ(models.decoder, nullptr);
  EXPECT_EQ(models.decoderJoint, nullptr);
  EXPECT_EQ(models.jointNoEncProjBatched, nullptr);
  EXPECT_EQ(countOf(log, "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy "
                         "inner loop"),
            2U);
  EXPECT_EQ(countOf(log, "Nemotron multilingual models loaded successfully (40ms chunks)."), 2U);
  EXPECT_EQ(countOf(log, "Loaded multilingual config: 40ms chunks, vocab=6, 4 prompts, default=1"), 2U);
}

TEST(MultilingualLoading, FusedModelsAreTakenByPrecedenceAndPackagesOfSkippedOnesAreNeverCompiled) {
  struct Case {
    std::set<std::string> fused;
    std::string expected;
  };
  // The order is argmax, then noencproj, then the plain fused joint. The last case shows that the
  // plain one is taken when it is the only one.
  const std::vector<Case> cases{
      {{"decoder_joint_argmax", "decoder_joint_noencproj", "decoder_joint"}, "decoder_joint_argmax"},
      {{"decoder_joint_noencproj", "decoder_joint"}, "decoder_joint_noencproj"},
      {{"decoder_joint_argmax", "decoder_joint"}, "decoder_joint_argmax"},
      {{"decoder_joint"}, "decoder_joint"},
  };
  for (const auto& c : cases) {
    testsupport::TempDir dir("multilingual-load");
    VariantLayout layout;
    layout.models.insert(c.fused.begin(), c.fused.end());
    // The fused models are supplied as packages, so a compiled folder appears on disk just for one
    // that was really opened. That makes the choice visible in the file system as well.
    layout.packages = c.fused;
    testsupport::multilingual::writeVariant(dir.path(), layout);
    Manager manager;
    manager.loadModels(dir.path());
    const auto models = manager.models();
    // Three checks for one winner: the expected model is set and the other two stay null, so one
    // load never holds two fused models.
    EXPECT_EQ(models.decoderJointArgmax != nullptr, c.expected == "decoder_joint_argmax") << c.expected;
    EXPECT_EQ(models.decoderJointNoEncProj != nullptr, c.expected == "decoder_joint_noencproj") << c.expected;
    EXPECT_EQ(models.decoderJoint != nullptr, c.expected == "decoder_joint") << c.expected;
    EXPECT_NE(models.decoder, nullptr);
    for (const auto& key : c.fused) {
      EXPECT_EQ(fs::exists(dir / (key + ".mlmodelc")), key == c.expected) << key;
    }
  }
}

TEST(MultilingualLoading, TheBatchedJointsDeclaredShapeGivesTheWindow) {
  struct Case {
    std::vector<std::int64_t> shape;
    std::int64_t expected;
    bool logged;
  };
  // The window is the second axis of a three-axis shape, so {1, 4, 640} gives 4. A flat shape has
  // no such axis and a size of 0 is unusable; both leave the default of 8, and then the line
  // naming the shape as the source is not logged.
  const std::vector<Case> cases{{{1, 4, 640}, 4, true}, {{2560}, 8, false}, {{1, 0, 640}, 8, false}};
  for (const auto& c : cases) {
    testsupport::TempDir dir("multilingual-load");
    testsupport::multilingual::writeVariant(
        dir.path(), {.models = {"encoder", "decoder", "joint", "joint_noencproj_batched"}, .batchedInputShape = c.shape});
    testsupport::RecordingLog log;
    Manager manager;
    manager.loadModels(dir.path());
    EXPECT_EQ(manager.models().jointNoEncProjBatchedK, c.expected);
    EXPECT_EQ(logged(log, "Smart-spec K = 4 (from joint_noencproj_batched encoder_proj input shape)"), c.logged);
    EXPECT_TRUE(logged(log, "Smart-spec: enabled (default-on; assets present; K=" + std::to_string(c.expected) + ")"));
    EXPECT_TRUE(logged(log, "Loaded joint_noencproj_batched \u2014 smart speculative-blank path available"));
  }
}

TEST(MultilingualLoading, ASecondLoadKeepsNothingOfTheFirstFolder) {
  testsupport::TempDir dir("multilingual-load");
  // The first folder has a bare pair, an argmax joint and a batched joint, none of which the
  // second has. Anything still set after the second load would be left over from the first.
  testsupport::multilingual::writeVariant(dir / "first",
                                          {.models = {"encoder", "decoder", "joint", "decoder_joint_argmax",
                                                      "joint_noencproj_batched"}});
  testsupport::multilingual::writeVariant(dir / "second", {.models = {"encoder", "decoder_joint"}});
  Manager manager;
  manager.loadModels(dir / "first");
  ASSERT_NE(manager.models().decoderJointArgmax, nullptr);
  manager.loadModels(dir / "second");
  const auto models = manager.models();
  EXPECT_EQ(models.decoderJointArgmax, nullptr);
  EXPECT_EQ(models.decoder, nullptr);
  EXPECT_EQ(models.joint, nullptr);
  EXPECT_EQ(models.jointNoEncProjBatched, nullptr);
  EXPECT_NE(models.decoderJoint, nullptr);
  // The prediction options must go together with their models, since they belong to the outputs of
  // a model that is no longer in use.
  EXPECT_FALSE(manager.predictionOptions("decoder_joint_argmax").has_value());
  EXPECT_FALSE(manager.predictionOptions("joint_noencproj_batched").has_value());
  EXPECT_EQ(manager.modelDirectory(), dir / "second");
}

TEST(MultilingualLoading, SmartSpeculativeReportFollowsTheSwitch) {
  struct Case {
    const char* value;
    std::string message;
    Type type;
  };
  const std::string missing =
      "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop";
  // "false", "no" and "0" switch the feature off whatever their case, and the message repeats the
  // value as written. Other values, such as "off", " no" with its space or an empty string, do
  // not. The missing asset is then an error, because the variable was set; with the variable unset
  // it is mere information.
  const std::vector<Case> cases{
      {"FALSE", "Smart-spec: explicitly disabled via VOCASTRAND_ENABLE_SMART_SPECULATIVE=FALSE", Type::info},
      {"No", "Smart-spec: explicitly disabled via VOCASTRAND_ENABLE_SMART_SPECULATIVE=No", Type::info},
      {"0", "Smart-spec: explicitly disabled via VOCASTRAND_ENABLE_SMART_SPECULATIVE=0", Type::info},
      {"off", missing, Type::error},
      {" no", missing, Type::error},
      {"", missing, Type::error},
      {nullptr, missing, Type::info},
  };
  testsupport::TempDir dir("multilingual-load");
  testsupport::multilingual::writeVariant(dir.path());
  for (const auto& c : cases) {
    testsupport::ScopedEnv env("VOCASTRAND_ENABLE_SMART_SPECULATIVE", c.value);
    testsupport::RecordingLog log;
    Manager manager;
    manager.loadModels(dir.path());
    bool found = false;
    for (const auto& record : log.records()) {
      // Each record with this prefix is compared, so a second, contradicting report fails too. The
      // found flag keeps the test from passing when nothing was reported at all.
      if (record.message.starts_with("Smart-spec:")) {
        EXPECT_EQ(record.message, c.message) << (c.value ? c.value : "unset");
        EXPECT_EQ(record.type, c.type) << (c.value ? c.value : "unset");
        found = true;
      }
    }
    EXPECT_TRUE(found);
  }
}

TEST(MultilingualLoading, AMissingMetadataFileFailsWithOnlyTheFolderRecorded) {
  testsupport::TempDir dir("multilingual-load");
  testsupport::multilingual::writeVariant(dir.path());
  fs::remove(dir / "metadata.json");
  Manager manager;
  try {
    manager.loadModels(dir.path());
    FAIL() << "no metadata";
  } catch (const vocastrand::asr::ASRError& error) {
    EXPECT_EQ(std::string(error.what()), "ASR processing failed: metadata.json not found at " +
                                             (dir / "metadata.json").string() +
                                             ". The multilingual variant requires it for prompt_dictionary and "
                                             "lang_tag_token_ids.");
  }
  // The folder is stored before the metadata is read, so it is known even after a failed load,
  // while the models and configuration keep their initial values.
  EXPECT_EQ(manager.modelDirectory(), dir.path());
  EXPECT_EQ(manager.models().encoder, nullptr);
  EXPECT_EQ(manager.config(), NemotronMultilingualStreamingConfig{});
}

TEST(MultilingualLoading, WarmUpRunsWithoutChangingTheStreamState) {
  testsupport::TempDir dir("multilingual-load");
  // Bare decoder and joint of width 8 fail the fixed-width (640) joint warm-up silently.
  testsupport::multilingual::writeVariant(dir.path(), {.models = {"encoder", "decoder", "joint", "decoder_joint_noencproj",
                                                                  "joint_noencproj_batched"}});
  testsupport::RecordingLog log;
  Manager manager;
  manager.loadModels(dir.path());
  EXPECT_TRUE(logged(log, "Model warm-up complete"));
  // Warm-up runs real predictions, so it has to work on inputs of its own. Had it used the
  // stream's arrays, the first chunk would start from caches and decoder state filled by dummy
  // data.
  const auto state = manager.streamState();
  EXPECT_EQ(values(state.cacheChannel), filled(24, 0));
  EXPECT_EQ(values(state.cacheLen), filled(1, 1));
  EXPECT_EQ(values(state.hState), filled(16, 0));
  EXPECT_EQ(state.lastToken, 6);
}

TEST(MultilingualLoading, AStatefulEncoderGivesEveryStreamItsOwnState) {
  testsupport::TempDir dir("multilingual-load");
  testsupport::multilingual::writeVariant(dir.path(), {.statefulEncoder = true});
  testsupport::RecordingLog log;
  Manager manager;
  manager.loadModels(dir.path());
  EXPECT_TRUE(logged(log, "Loaded stateful encoder (MLState cache) \u2014 using ANE-resident cache path"));
  const auto first = manager.streamState().encoderState;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->stateNames(), (std::set<std::string>{"cache_channel", "cache_time"}));
  // The caches live in the state only: no second copy as arrays, the length as usual.
  EXPECT_EQ(manager.streamState().cacheChannel, nullptr);
  EXPECT_EQ(manager.streamState().cacheTime, nullptr);
  EXPECT_EQ(values(manager.streamState().cacheLen), filled(1, 1));
  EXPECT_TRUE(logged(log, "Model warm-up complete"));
  manager.reset();
  // The old state is still held in first, so its memory cannot be reused and different pointers
  // really mean a new object. A reset thus replaces the encoder's state instead of clearing it in
  // place.
  EXPECT_NE(manager.streamState().encoderState, first);
  // On a system before 15 the encoder is never treated as stateful.
  platform::ScopedOperatingSystemVersion older({14, 6, 0});
  Manager old;
  old.loadModels(dir.path());
  EXPECT_EQ(old.streamState().encoderState, nullptr);
}

// --- Shared model set ---

TEST(MultilingualSharedSet, APreloadCompilesPackagesEachTimeAndWritesNothingIntoTheFolder) {
  testsupport::TempDir dir("multilingual-shared");
  testsupport::multilingual::writeVariant(dir.path(), {.models = {"encoder", "decoder_joint"},
                                                       .packages = {"encoder", "decoder_joint"}});
  // The listing is taken before the first preload. A compiled folder left beside a package would
  // show up as an extra entry afterwards.
  const auto before = folderEntries(dir.path());
  testsupport::RecordingLog log;
  const auto first = Manager::preloadShared(dir.path());
  const auto second = Manager::preloadShared(dir.path());
  EXPECT_EQ(folderEntries(dir.path()), before);
  EXPECT_EQ(countOf(log, "Compiled + loaded shared decoder_joint.mlpackage"), 2U);
  EXPECT_EQ(countOf(log, "Lean B1 ship: bare decoder/joint omitted; using fused decode path only."), 2U);
  // Two preloads give two separate sets. Sharing comes from passing one set to several managers,
  // not from a cache behind this call.
  EXPECT_NE(first.models.decoderJoint, second.models.decoderJoint);
  EXPECT_EQ(first.mlConfiguration.computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
}

TEST(MultilingualSharedSet, IncompleteFoldersAreRefused) {
  struct Case {
    std::set<std::string> models;
    std::string message;  // after the folder's path, or the whole text
  };
  // In turn: half a bare pair and no fused model, a batched joint without the bare pair it depends
  // on, and no encoder. The braces mark where the folder's path goes; the second message has none,
  // so nothing is replaced there.
  const std::vector<Case> cases{
      {{"encoder", "decoder"},
       "No decode path in {}: provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + joint.mlmodelc."},
      {{"encoder", "decoder_joint", "joint_noencproj_batched"},
       "Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing \u2014 K=4 needs both. Either "
       "add them or remove the smart-spec asset."},
      {{"decoder", "joint"}, "Neither encoder.mlmodelc nor encoder.mlpackage found in {}"},
  };
  for (const auto& c : cases) {
    testsupport::TempDir dir("multilingual-shared");
    testsupport::multilingual::writeVariant(dir.path(), {.models = c.models});
    std::string expected = c.message;
    if (const auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, dir.path().string());
    try {
      Manager::preloadShared(dir.path());
      FAIL() << expected;
    } catch (const vocastrand::asr::ASRError& error) {
      EXPECT_EQ(std::string(error.what()), "ASR processing failed: " + expected);
    }
  }
  // With the bare pair added the batched joint is accepted, B2 wins over B1, and K comes from it.
  testsupport::TempDir dir("multilingual-shared");
  // The folder holds both B2 and B1, so one preload shows the precedence as well as the acceptance
  // of the batched joint.
  testsupport::multilingual::writeVariant(
      dir.path(), {.models = {"encoder", "decoder", "joint", "decoder_joint_argmax", "decoder_joint",
                              "joint_noencproj_batched"}});
  const auto shared = Manager::preloadShared(dir.path());
  EXPECT_NE(shared.models.decoderJointArgmax, nullptr);
  EXPECT_EQ(shared.models.decoderJoint, nullptr);
  EXPECT_EQ(shared.models.jointNoEncProjBatchedK, 4);

  // The batched joint alone follows its compute-unit variable; an unknown value keeps the set's.
  using platform::ml::MLComputeUnits;
  {
    // The inner block ends the life of this variable, so the case after it starts from the old
    // environment.
    testsupport::ScopedEnv env("VOCASTRAND_JOINT_BATCHED_CU", "cpu_only");
    const auto cpu = Manager::preloadShared(dir.path());
    EXPECT_EQ(cpu.models.jointNoEncProjBatched->configuration().computeUnits, MLComputeUnits::cpuOnly);
    // The other models must keep the compute units of the set; the variable speaks for the batched
    // joint alone.
    EXPECT_EQ(cpu.models.decoderJointArgmax->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(cpu.models.encoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
  }
  testsupport::ScopedEnv env("VOCASTRAND_JOINT_BATCHED_CU", "GPU");
  testsupport::RecordingLog log;
  const auto unknown = Manager::preloadShared(dir.path());
  EXPECT_EQ(unknown.models.jointNoEncProjBatched->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_TRUE(logged(log, "Unknown value for VOCASTRAND_JOINT_BATCHED_CU: GPU; ignoring"));
}

TEST(MultilingualSharedSet, StreamsShareTheModelsAndOwnTheirState) {
  testsupport::TempDir dir("multilingual-shared");
  testsupport::multilingual::writeVariant(
      dir.path(), {.models = {"encoder", "decoder", "joint", "decoder_joint", "joint_noencproj_batched"},
                   .statefulEncoder = true});
  const auto shared = Manager::preloadShared(dir.path());
  EXPECT_TRUE(shared.encoderIsStateful);
  // Counted after the preload, so any model that a manager opens on its own would raise the
  // number.
  const auto loads = MLModel::loadCount();
  testsupport::RecordingLog log;
  Manager a;
  Manager b;
  a.loadFromShared(shared);
  b.loadFromShared(shared);
  EXPECT_EQ(MLModel::loadCount(), loads);
  // Adopting a shared set skips the warm-up as well as the loading, which keeps starting a further
  // stream cheap.
  EXPECT_FALSE(logged(log, "Model warm-up complete"));
  EXPECT_EQ(countOf(log, "Nemotron multilingual manager initialized from shared models (40ms chunks)."), 2U);
  EXPECT_EQ(a.models().encoder, b.models().encoder);
  EXPECT_EQ(a.models().decoderJoint, shared.models.decoderJoint);
  EXPECT_EQ(a.tokenizer(), b.tokenizer());
  EXPECT_EQ(a.models().jointNoEncProjBatchedK, 4);
  // A manager fed from a shared set has no folder of its own, so callers must expect an empty
  // directory here.
  EXPECT_EQ(a.modelDirectory(), std::nullopt);
  auto stateA = a.streamState();
  auto stateB = b.streamState();
  ASSERT_NE(stateA.encoderState, nullptr);
  EXPECT_NE(stateA.encoderState, stateB.encoderState);
  EXPECT_NE(stateA.hState, stateB.hState);
  // Output backings are buffers that predictions write into. If two streams shared one, the logits
  // of one could be overwritten by the other between a prediction and its reading.
  EXPECT_NE(a.predictionOptions("decoder_joint")->outputBackings.at("logits"),
            b.predictionOptions("decoder_joint")->outputBackings.at("logits"));
  EXPECT_NE(a.encoderStepBuffer(), b.encoderStepBuffer());

  // One stream's encoder run changes its own state only.
  auto mel = MLMultiArray::make({1, 4, 6}, platform::ml::MLMultiArrayDataType::float32);
  auto melLength = MLMultiArray::make({1}, platform::ml::MLMultiArrayDataType::int32);
  auto prompt = MLMultiArray::make({1}, platform::ml::MLMultiArrayDataType::int32);
  platform::ml::MLDictionaryFeatureProvider input;
  input.set("mel", mel);
  input.set("mel_length", melLength);
  input.set("cache_len", stateA.cacheLen);
  input.set("prompt_id", prompt);
  // The caches are not among the inputs, since a stateful encoder reads and writes them in the
  // state passed along. The model is shared by both streams; the state decides whose caches
  // change.
  a.models().encoder->prediction(input, *stateA.encoderState);
  // The forged encoder adds 1 to its cache with each run, so one run on the first stream gives 24
  // ones there, while the second stream's 24 values must still be zero.
  EXPECT_EQ(values(stateA.encoderState->multiArray("cache_channel")), filled(24, 1));
  EXPECT_EQ(values(stateB.encoderState->multiArray("cache_channel")), filled(24, 0));
}

}  // namespace
