// The Nemotron English streaming recognizer: its geometry file, chunk sizes and mel layout, and the
// manager over forged model sets scripted by tone levels (ten tokens a frame, fused and reference
// paths, the load probe, the end-of-stream flush, failed chunks, reloads and the hub's recovery).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/audio/AudioFormat.hpp"
#include "platform/core/DomainError.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/asr/streaming/nemotron/NemotronStreamingConfig.hpp"
#include "speech/asr/streaming/nemotron/StreamingNemotronAsrManager.hpp"
#include "speech/catalog/Repo.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/StreamingForge.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;
using vocastrand::asr::ASRError;
using vocastrand::asr::ASRErrorKind;
using namespace vocastrand::asr::streaming;

constexpr int silent = -1;
constexpr int faultBlockCode = 5;  // the forged code book's fault code
constexpr int tenCode = 6;



// Each call writes over the same metadata.json in the folder, so the cases of a test can share one
// directory and must be parsed one after another.
NemotronStreamingConfig configOf(testsupport::TempDir& dir, const std::string& json) {
  return NemotronStreamingConfig::fromFile(dir.write("metadata.json", json));
}

TEST(NemotronStreamingConfig, MetadataKeysFallBackOneByOneToThe1120MsGeometry) {
  testsupport::TempDir dir;
  // A default-built configuration has the 2240-ms geometry: 224 mel frames of 160 samples are
  // 35840 samples. Parsing an empty object gives 112 frames instead, so the two kinds of default
  // are not interchangeable.
  const NemotronStreamingConfig defaults;
  EXPECT_EQ(defaults.chunkMelFrames, 224);
  EXPECT_EQ(defaults.totalMelFrames, 233);
  EXPECT_EQ(defaults.chunkSamples(), 35840);
  struct Case {
    const char* json;
    std::int64_t chunkMelFrames;
    std::int64_t chunkMs;
    std::int64_t totalMelFrames;
    std::vector<std::int64_t> cacheTimeShape;
  };
  // A value counts as an integer if it has no fraction, so 224.0 is taken, while 224.5, a string
  // and null fall back for that key alone. One bad element makes the whole shape fall back.
  // Unknown keys are ignored.
  const std::vector<Case> cases = {
      {"{}", 112, 1120, 121, {1, 24, 1024, 8}},
      {R"({"chunk_mel_frames": 224.0, "total_mel_frames": 233, "chunk_ms": 2240})", 224, 2240, 233, {1, 24, 1024, 8}},
      {R"({"chunk_mel_frames": "224"})", 112, 1120, 121, {1, 24, 1024, 8}},
      {R"({"chunk_mel_frames": 224.5, "chunk_ms": null})", 112, 1120, 121, {1, 24, 1024, 8}},
      {R"({"cache_time_shape": [1, 24, "x", 8]})", 112, 1120, 121, {1, 24, 1024, 8}},
      {R"({"cache_time_shape": [1, 2.0, 3, 4], "unknown": true})", 112, 1120, 121, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto config = configOf(dir, c.json);
    EXPECT_EQ(config.chunkMelFrames, c.chunkMelFrames);
    EXPECT_EQ(config.chunkMs, c.chunkMs);
    EXPECT_EQ(config.totalMelFrames, c.totalMelFrames);
    EXPECT_EQ(config.cacheTimeShape, c.cacheTimeShape);
    // None of the cases names these two keys, so they must keep their fallback values whatever
    // happens to the other keys.
    EXPECT_EQ(config.blankIdx, 1024);
    EXPECT_EQ(config.decoderLayers, 2);
  }
}

TEST(NemotronStreamingConfig, MetadataTheRecognizerCannotRunIsRefusedByName) {
  testsupport::TempDir dir;
  struct Case {
    const char* json;
    const char* message;
  };
  // Single values are checked against a range and the message names the key. The upper bound of
  // blank_idx is the vocabulary size, so 1024 is allowed and 1025 is not. In the last two cases
  // each size passes alone but the product is too large: 16777216 is 2 to the 24th, and two of
  // them multiplied make 2 to the 48th. The number 1e999 does not fit a double, so the file as a
  // whole is refused.
  const std::vector<Case> cases = {
      {"[1, 2]", "Invalid metadata.json format"},
      {"not json", "Invalid metadata.json format"},
      {R"({"chunk_mel_frames": 1e999})", "Invalid metadata.json format"},
      {R"({"blank_idx": 2147483648})", "blank_idx"},
      {R"({"total_mel_frames": 8, "pre_encode_cache": 9})", "total_mel_frames"},
      {R"({"cache_channel_shape": [1, -2, 3]})", "cache_channel_shape"},
      // Sizes that would overflow products, allocate without bound or loop for ever.
      {R"({"chunk_mel_frames": 1000000000000000000})", "chunk_mel_frames must be from 1 to 16777216 (is 1000000000000000000)"},
      {R"({"vocab_size": 9000000000000000000})", "vocab_size must be from 1 to 1048576"},
      {R"({"blank_idx": 1025})", "blank_idx must be from 0 to 1024 (is 1025)"},
      {R"({"blank_idx": -1})", "blank_idx"},
      {R"({"mel_features": 0})", "mel_features"},
      {R"({"decoder_layers": 0})", "decoder_layers"},
      {R"({"encoder_dim": 16777217})", "encoder_dim"},
      {R"({"sample_rate": -16000})", "sample_rate"},
      {R"({"cache_time_shape": [16777216, 16777216, 16, 1]})", "cache_time_shape makes an array of shape"},
      {R"({"mel_features": 16777216, "total_mel_frames": 16777216})", "total_mel_frames makes an array of shape"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      configOf(dir, c.json);
      // Reached only when the configuration was accepted, which would otherwise pass unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const ASRError& error) {
      EXPECT_EQ(error.kind(), ASRErrorKind::processingFailed);
      EXPECT_NE(error.message().find(c.message), std::string::npos) << error.what();
    }
  }
  // An absent file is a file system error, not a recognizer error, so callers can tell it from bad
  // contents.
  EXPECT_THROW(NemotronStreamingConfig::fromFile(dir / "absent.json"), fs::filesystem_error);
}

TEST(NemotronChunkSize, SizesRepositoriesAndSubfolders) {
  EXPECT_EQ(NemotronChunkSizes::allCases(),
            (std::vector<NemotronChunkSize>{NemotronChunkSize::ms2240, NemotronChunkSize::ms1120, NemotronChunkSize::ms560}));
  // The lookup returns an optional: a known number gives its size, and 1000 gives an empty result
  // instead of the nearest size.
  EXPECT_EQ(NemotronChunkSizes::fromRawValue(560), NemotronChunkSize::ms560);
  EXPECT_FALSE(NemotronChunkSizes::fromRawValue(1000));
  EXPECT_EQ(NemotronChunkSizes::subdirectory(NemotronChunkSize::ms560), "nemotron_coreml_560ms");
  EXPECT_EQ(NemotronChunkSizes::repo(NemotronChunkSize::ms1120), vocastrand::catalog::Repo(vocastrand::catalog::Repo::nemotronStreaming1120));
}

TEST(NemotronMelExtractor, FramesFollowTheSampleCountInEncoderLayout) {
  NemotronMelExtractor extractor(128);
  // The frame count is 1 + (samples + 112) / 160 in whole numbers. For 1050 samples, 1162 / 160 is
  // 7, so there are 8 frames; for 1000, 1112 / 160 is 6, so there are 7. Empty audio still gives
  // one frame.
  for (const std::int64_t samples : {17920, 35840, 8960, 1050, 1000, 0}) {
    SCOPED_TRACE(samples);
    const auto mel = extractor.melSpectrogram(std::vector<float>(static_cast<std::size_t>(samples), 0.0F));
    EXPECT_EQ(mel->shape(), (std::vector<std::int64_t>{1, 128, 1 + (samples + 112) / 160}));
  }
  // Band-major: a tone's strongest band is the same in every frame of the chunk.
  const auto tone = extractor.melSpectrogram(testsupport::scriptedAudio({0, 0}));
  // The indices are batch, band and frame. Two blocks give 17 frames, so frames 8 and 9 lie in the
  // middle of a steady tone and one band must hold nearly the same value in both.
  EXPECT_NEAR(tone->value(std::vector<std::int64_t>{0, 0, 8}), tone->value(std::vector<std::int64_t>{0, 0, 9}), 1e-3);
}

// The fixture forges four model sets once and the tests load them by name. They differ from the
// plain set only in the option under test, so a different result points to that option.
class NemotronAsrManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir("nemotron");
    testsupport::NemotronForgeOptions plain;
    testsupport::writeNemotronModels(*dir_ / "plain", plain);
    testsupport::NemotronForgeOptions fused = plain;
    fused.withFused = true;
    testsupport::writeNemotronModels(*dir_ / "fused", fused);
    // A fused model whose table differs from the joint's: its tokens show which model ran.
    testsupport::NemotronForgeOptions marked = fused;
    // Code 0 gives token 101 through this fused model but token 1 through the separate joint. The
    // fault and ten-token entries stay in their usual places.
    marked.fusedCodes.codeTokens = {101, 102, 103, 104, 105, testsupport::faultCode, testsupport::tenTokensCode};
    testsupport::writeNemotronModels(*dir_ / "marked", marked);
    testsupport::NemotronForgeOptions zero = plain;
    // This encoder answers zeros only, which the check at load time must catch.
    zero.zeroEncoder = true;
    testsupport::writeNemotronModels(*dir_ / "zero", zero);
  }
  static void TearDownTestSuite() { delete dir_; }

  // Loads one of the forged sets by its folder name and, if asked, collects the partial
  // transcripts. The callback keeps the raw pointer, so the list must outlive the manager.
  static std::unique_ptr<StreamingNemotronAsrManager> loaded(const char* set, std::vector<std::string>* partials = nullptr) {
    auto manager = std::make_unique<StreamingNemotronAsrManager>();
    manager->loadModels(*dir_ / set);
    if (partials != nullptr) manager->setPartialCallback([partials](const std::string& text) { partials->push_back(text); });
    return manager;
  }

  // Reduces timings to their token ids, so that an expected order can be compared as a plain list.
  static std::vector<std::int64_t> ids(const std::vector<vocastrand::asr::TokenTiming>& timings) {
    std::vector<std::int64_t> out;
    for (const auto& timing : timings) out.push_back(timing.tokenId);
    return out;
  }

  static testsupport::TempDir* dir_;
};

testsupport::TempDir* NemotronAsrManagerTest::dir_ = nullptr;

TEST_F(NemotronAsrManagerTest, ScriptedChunksDecodeUpToTenTokensAFrameOnBothPaths) {
  // 160-ms chunks of two blocks each.
  const auto audio = testsupport::scriptedAudio(testsupport::blockCodes(8, {{0, 0}, {1, 1}, {3, tenCode}, {6, 2}}));
  // The ten-token block is decoded in full, 10 to 19, between the tokens of the blocks around it.
  const std::vector<std::int64_t> expected{1, 2, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 3};
  for (const char* set : {"plain", "fused"}) {
    SCOPED_TRACE(set);
    std::vector<std::string> partials;
    auto manager = loaded(set, &partials);
    EXPECT_EQ(manager->displayName(), "Nemotron 0.6B (160ms)");
    // process returns an empty string even though tokens were decoded; the text comes through the
    // partial callback, getPartialTranscript and finish.
    EXPECT_EQ(manager->process(testsupport::monoBuffer(audio)), "");
    EXPECT_EQ(manager->processedChunks(), 4);
    // Each chunk adds its two frames to the base, so four chunks give 8. Token times are counted
    // from this base.
    EXPECT_EQ(manager->absoluteFrameBase(), 8);
    EXPECT_EQ(manager->cacheLength(), 5);  // 1 after the reset, advanced once per chunk
    const auto timings = manager->getTokenTimings();
    EXPECT_EQ(ids(timings), expected);
    ASSERT_EQ(timings.size(), expected.size());
    // Entry 2 is t10, the first token of block 3, which starts at 3 × 0.08 = 0.24 s. Entry 11 is
    // t19 of the same frame, which ends at 0.32 s. The last token is in block 6, at 0.48 s.
    EXPECT_NEAR(timings[2].startTime, 0.24, 1e-9);
    EXPECT_NEAR(timings[11].endTime, 0.32, 1e-9);
    EXPECT_NEAR(timings.back().startTime, 0.48, 1e-9);
    EXPECT_EQ(timings[0].token, "\u2581t1");
    EXPECT_EQ(timings[0].confidence, 1.0F);
    // Chunks 0, 1 and 3 emitted; chunk 2 did not.
    ASSERT_EQ(partials.size(), 3U);
    EXPECT_EQ(partials[0], "t1 t2");
    const std::string text = "t1 t2 t10 t11 t12 t13 t14 t15 t16 t17 t18 t19 t3";
    EXPECT_EQ(partials.back(), text);
    EXPECT_EQ(manager->finish(), text);
    // finish moves the timings aside before it clears the utterance, so they can still be read
    // here while getTokenTimings is already empty.
    EXPECT_EQ(ids(manager->lastFinishTokenTimings()), expected);
    EXPECT_TRUE(manager->getTokenTimings().empty());
    // The next utterance's times continue from the stream's start.
    manager->process(testsupport::monoBuffer(testsupport::scriptedAudio(testsupport::blockCodes(2, {{1, 4}}))));
    const auto [next, nextTimings] = manager->finishWithTokenTimings();
    EXPECT_EQ(next, "t5");
    ASSERT_EQ(nextTimings.size(), 1U);
    EXPECT_NEAR(nextTimings[0].startTime, 0.72, 1e-9);
  }
}

TEST_F(NemotronAsrManagerTest, FinishDecodesEveryBufferedChunkThenThePaddedRest) {
  auto manager = loaded("plain");
  // Two and a half chunks appended without processing: all of them are decoded.
  manager->appendAudio(testsupport::monoBuffer(testsupport::scriptedAudio(testsupport::blockCodes(5, {{0, 0}, {2, 1}, {4, 2}}))));
  EXPECT_EQ(manager->finish(), "t1 t2 t3");
  EXPECT_EQ(manager->bufferedSamples(), 0U);
  EXPECT_EQ(manager->processedChunks(), 3);
  // Less than a chunk: one padded chunk.
  manager->appendAudio(testsupport::monoBuffer(std::vector<float>(768, 0.0F)));
  EXPECT_EQ(manager->finish(), "");
  // The count runs on across utterances: three chunks from the first finish and one padded chunk
  // from this one. The silent utterance also replaces the earlier finish timings with an empty
  // list.
  EXPECT_EQ(manager->processedChunks(), 4);
  EXPECT_TRUE(manager->lastFinishTokenTimings().empty());
}

TEST_F(NemotronAsrManagerTest, AFailedChunkGivesBackItsTokensAndCachesAndStaysBuffered) {
  std::vector<std::string> partials;
  auto manager = loaded("plain", &partials);
  // Chunk 0 decodes; chunk 1 emits a token on its first frame and fails on its second.
  const auto audio = testsupport::scriptedAudio(testsupport::blockCodes(4, {{0, 0}, {2, 1}, {3, faultBlockCode}}));
  EXPECT_THROW(manager->process(testsupport::monoBuffer(audio)), std::exception);
  // The token that chunk 1 emitted before its fault never reaches the callback, because a partial
  // is delivered only for a chunk that completed.
  EXPECT_EQ(partials, std::vector<std::string>{"t1"});
  EXPECT_EQ(manager->getPartialTranscript(), "t1");
  EXPECT_EQ(manager->getTokenTimings().size(), 1U);
  EXPECT_EQ(manager->processedChunks(), 1);
  // All stream state is as chunk 0 left it: two frames in the base, a cache length of 1 after the
  // reset plus 1, and the 2560 samples of the failed chunk still in the buffer.
  EXPECT_EQ(manager->absoluteFrameBase(), 2);
  EXPECT_EQ(manager->cacheLength(), 2);
  EXPECT_EQ(manager->bufferedSamples(), 2560U);
  // Retrying fails the same way and still doubles nothing.
  EXPECT_THROW(manager->processBufferedAudio(), std::exception);
  EXPECT_EQ(manager->getPartialTranscript(), "t1");
  EXPECT_EQ(manager->cacheLength(), 2);
}

// A stopped token ends processing and finishing before their first chunk; nothing of the audio is
// lost or decoded twice, and the utterance is not closed.
TEST_F(NemotronAsrManagerTest, AStoppedRunDecodesNothingAndTheStreamGoesOnUnchanged) {
  const auto audio = testsupport::scriptedAudio(testsupport::blockCodes(5, {{0, 0}, {2, 1}, {4, 2}}));
  std::stop_source source;
  // The stop is requested before the first call, so each call given this token must throw before
  // it decodes a chunk.
  source.request_stop();
  std::vector<std::string> partials;
  auto manager = loaded("plain", &partials);
  EXPECT_THROW(manager->process(testsupport::monoBuffer(audio), source.get_token()), platform::CancellationError);
  // The audio was appended before the stop was seen. The caller must therefore not pass it again,
  // only go on with processBufferedAudio.
  EXPECT_EQ(manager->bufferedSamples(), 5U * 1280U);
  EXPECT_THROW(manager->processBufferedAudio(source.get_token()), platform::CancellationError);
  EXPECT_THROW(manager->finishWithTokenTimings(source.get_token()), platform::CancellationError);
  EXPECT_EQ(manager->processedChunks(), 0);
  EXPECT_EQ(manager->bufferedSamples(), 5U * 1280U);
  EXPECT_TRUE(partials.empty());
  manager->processBufferedAudio();
  // Two full chunks are decoded and one block is left for finish to pad.
  EXPECT_EQ(manager->processedChunks(), 2);
  // A stopped finish leaves the utterance open: its text stays readable and the next finish
  // completes it with the last block.
  EXPECT_THROW(manager->finish(source.get_token()), platform::CancellationError);
  EXPECT_EQ(manager->getPartialTranscript(), "t1 t2");
  EXPECT_EQ(manager->finish(), "t1 t2 t3");
  EXPECT_EQ(ids(manager->lastFinishTokenTimings()), (std::vector<std::int64_t>{1, 2, 3}));
  // The padded chunk decoded by finish delivers a partial as well, and the stopped calls added
  // none.
  EXPECT_EQ(partials, (std::vector<std::string>{"t1", "t1 t2", "t1 t2 t3"}));
}

TEST_F(NemotronAsrManagerTest, AReloadDropsTheFusedModelOfTheEarlierFolder) {
  const auto audio = testsupport::scriptedAudio(testsupport::blockCodes(2, {{0, 0}}));
  StreamingNemotronAsrManager manager;
  // The marked set has a fused model with its own token table, so t101 proves that the fused path
  // ran. After the reload t1 can come only from the joint of the plain set; a fused model left
  // over would answer t101 again.
  manager.loadModels(*dir_ / "marked");
  manager.process(testsupport::monoBuffer(audio));
  EXPECT_EQ(manager.finish(), "t101");
  manager.loadModels(*dir_ / "plain");
  manager.process(testsupport::monoBuffer(audio));
  EXPECT_EQ(manager.finish(), "t1");
}

TEST_F(NemotronAsrManagerTest, AnEncoderAnsweringZerosFailsTheLoadProbe) {
  // The recorder is created before loading, so it sees all that the load logs. A load that fails
  // its probe must not have reported success.
  testsupport::RecordingLog log;
  StreamingNemotronAsrManager manager;
  try {
    manager.loadModels(*dir_ / "zero");
    ADD_FAILURE() << "loaded";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.kind(), ASRErrorKind::encoderInstantiationFailed);
    EXPECT_NE(std::string(error.what()).find("all-zero output on a load-time probe"), std::string::npos);
  }
  for (const auto& message : log.messages("NemotronStreaming")) {
    EXPECT_EQ(message.find("loaded successfully"), std::string::npos) << message;
  }
}

TEST_F(NemotronAsrManagerTest, LifecycleWithoutModels) {
  StreamingNemotronAsrManager manager(std::nullopt, NemotronChunkSize::ms560);
  // The name follows the geometry in use, not the size asked for. Until models are loaded that is
  // the default 2240-ms geometry, even for a manager built with ms560.
  EXPECT_EQ(manager.displayName(), "Nemotron 0.6B (2240ms)");
  EXPECT_EQ(manager.getPartialTranscript(), "");
  manager.reset();  // caches from the default geometry
  EXPECT_EQ(manager.cacheLength(), 1);
  try {
    manager.process(testsupport::monoBuffer(std::vector<float>(100, 0.0F)));
    ADD_FAILURE() << "processed";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.kind(), ASRErrorKind::notInitialized);
  }
  // process checks for models before it appends, so the refused audio is not kept, whereas
  // appendAudio accepts audio without models.
  EXPECT_EQ(manager.bufferedSamples(), 0U);
  manager.appendAudio(testsupport::monoBuffer(std::vector<float>(100, 0.0F)));
  EXPECT_EQ(manager.bufferedSamples(), 100U);
  EXPECT_THROW(manager.finish(), ASRError);
  auto loadedManager = loaded("plain");
  loadedManager->cleanup();
  // Nothing is buffered here, so the missing models are reported even when there is no chunk to
  // decode.
  EXPECT_THROW(loadedManager->processBufferedAudio(), ASRError);
  // cleanup drops the models but keeps the loaded geometry, so the name stays at 160ms.
  EXPECT_EQ(loadedManager->displayName(), "Nemotron 0.6B (160ms)");
}

TEST_F(NemotronAsrManagerTest, AProbeFailureOnTheHubPurgesTheFolderAndDownloadsItAgain) {
  testsupport::FakeHub hub;
  // The variable points the download code at the local fake hub for the whole test, so it must
  // stay in scope over both loads.
  testsupport::ScopedEnv registry("REGISTRY_URL", hub.baseURL().c_str());
  const vocastrand::catalog::Repo repo = vocastrand::catalog::Repo::nemotronStreaming1120;
  // A repository may have no subfolder; the prefix is then empty and the files sit at its root.
  const std::string prefix = repo.subPath() ? *repo.subPath() + "/" : "";
  // The repository as published: the catalogue lists a preprocessor the recognizer does not load.
  const fs::path published = *dir_ / "fused";
  for (const auto& entry : fs::recursive_directory_iterator(published)) {
    if (!entry.is_regular_file()) continue;
    // Hub paths use forward slashes, which generic_string gives on every platform.
    const std::string relative = fs::relative(entry.path(), published).generic_string();
    hub.addFile(repo.remotePath(), prefix + relative, testsupport::readFile(entry.path()));
    if (relative.rfind("joint.mlmodelc/", 0) == 0) {
      // The joint's files are published a second time under the preprocessor's name. The prefix
      // joint.mlmodelc/ has 15 characters, so substr(15) keeps the path inside the model folder.
      hub.addFile(repo.remotePath(), prefix + "preprocessor.mlmodelc/" + relative.substr(15),
                  testsupport::readFile(entry.path()));
    }
  }
  testsupport::TempDir base;
  {
    // The first load fills the empty folder from the hub. The block ends this manager before its
    // files are overwritten.
    StreamingNemotronAsrManager first(std::nullopt, NemotronChunkSize::ms1120);
    first.loadModels(base.path(), std::nullopt);
  }
  // The local encoder goes bad (answers zeros): the next load probes it, purges, downloads again.
  testsupport::NemotronForgeOptions zero;
  zero.zeroEncoder = true;
  testsupport::writeNemotronEncoder(base / repo.folderName() / "encoder" / "encoder_int8.mlmodelc", zero);
  // The requests of the first load are forgotten, so those counted below belong to the second load
  // alone.
  hub.clearLog();
  StreamingNemotronAsrManager second(std::nullopt, NemotronChunkSize::ms1120);
  // This load must succeed although the local encoder fails its probe, because the folder is
  // purged and fetched again within the same call.
  second.loadModels(base.path(), std::nullopt);
  std::size_t downloads = 0;
  // Each comparison adds 0 or 1, so this counts the requests for file contents and leaves out
  // listings.
  for (const auto& request : hub.requests()) downloads += request.path.find("/resolve/") != std::string::npos;
  EXPECT_GT(downloads, 0U);
  // Decoding a real token shows that the encoder in use is the downloaded one; the one that
  // answers zeros does not pass the probe.
  second.process(testsupport::monoBuffer(testsupport::scriptedAudio(testsupport::blockCodes(2, {{0, 0}}))));
  EXPECT_EQ(second.finish(), "t1");
}

}  // namespace
