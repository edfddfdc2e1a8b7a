// A Python per-frame transducer loop over the same scripted variant folders (python3-torch
// running the very TorchScript programs, fed the recognizer's mel features) gives the same tokens
// on the same encoder frames as the recognizer, on every decode path.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "speech/asr/streaming/multilingual/NemotronMultilingualEnvironment.hpp"
#include "speech/asr/streaming/multilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "speech/asr/streaming/nemotron/NemotronStreamingConfig.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/MultilingualScriptForge.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::asr::streaming;
using namespace testsupport::multilingual;

TEST(MultilingualDecodingPeer, APythonPerFrameLoopGivesTheSameTokens) {
  // Tracking of blank spans is switched off and the gate threshold unset, so the recognizer
  // decodes frame by frame like the plain Python loop. The reset must follow both lines, as it
  // makes the switches be read afresh.
  testsupport::ScopedEnv tracking("VOCASTRAND_DISABLE_BLANK_RESCUE", "1");
  testsupport::ScopedEnv gate("VOCASTRAND_VAD_RMS_THRESHOLD", nullptr);
  NemotronMultilingualEnvironment::resetEnvironmentSwitches();
  testsupport::TempDir dir("multilingual-peer");

  // Six chunks: words, tags, a three-token frame, the endless code (ten tokens on one frame).
  std::vector<int> codes(6 * 14, 0);
  const std::vector<int> script{7, 1, 0, 2, 6, 0, 11, 3, 9, 0, 8, 4, 5, 10};
  // 5 and 14 share no factor, so 14 frames in a row visit each script entry once: frames 0, 1, 2
  // and 3 take entries 0, 5, 10 and 1, which are 7, 0, 8 and 1. Each chunk thus holds the same
  // full mix.
  for (std::size_t frame = 0; frame < codes.size(); ++frame) codes[frame] = script[(frame * 5) % script.size()];
  const auto samples = scriptedSamples(codes);
  const std::int64_t chunks = static_cast<std::int64_t>(samples.size()) / kScriptedChunkSamples;

  NemotronMelExtractor extractor(8);
  std::int64_t melFrames = 0;
  std::string melBytes;
  for (std::int64_t i = 0; i < chunks; ++i) {
    const std::vector<float> chunk(samples.begin() + i * kScriptedChunkSamples, samples.begin() + (i + 1) * kScriptedChunkSamples);
    const auto mel = extractor.melSpectrogram(chunk);
    melFrames = mel->shape()[2];
    for (std::int64_t band = 0; band < 8; ++band) {
      for (std::int64_t frame = 0; frame < melFrames; ++frame) {
        // The file is laid out chunk by chunk, then band by band, then frame by frame, as raw
        // 32-bit floats in the machine's byte order. The peer gets just the chunk and frame
        // counts, so it relies on this order.
        const std::int64_t index[] = {0, band, frame};
        const auto value = static_cast<float>(mel->value(index));
        melBytes.append(reinterpret_cast<const char*>(&value), sizeof value);
      }
    }
  }
  // The temporary stream is destroyed at the end of this statement, which closes the file before
  // the child process opens it.
  std::ofstream(dir / "mels.f32", std::ios::binary) << melBytes;

  const std::vector<std::set<std::string>> layouts{{"encoder", "decoder_joint"},
                                                   {"encoder", "decoder_joint_argmax"},
                                                   {"encoder", "decoder_joint_noencproj"},
                                                   {"encoder", "decoder", "joint"}};
  std::vector<std::string> command{
      "/usr/bin/python3", (testsupport::sourceDir() / "tests/speech/asr/streaming/multilingual/multilingual_peer.py").string(),
      (dir / "mels.f32").string(), std::to_string(chunks), std::to_string(melFrames)};
  // One Python run serves the four layouts: the command ends in pairs of a variant folder and the
  // file its result goes to.
  std::vector<std::filesystem::path> folders;
  for (const auto& models : layouts) {
    folders.push_back(dir / ("variant-" + std::to_string(folders.size())));
    ScriptedLayout layout;
    layout.models = models;
    writeScriptedVariant(folders.back(), layout);
    command.push_back(folders.back().string());
    command.push_back((folders.back() / "peer.json").string());
  }
  const auto run = testsupport::runProcess(command);
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;

  for (const auto& folder : folders) {
    SCOPED_TRACE(folder.filename().string());
    StreamingNemotronMultilingualAsrManager manager;
    manager.loadModels(folder);
    manager.process(samples);
    // Read before any finish, which empties the accumulated ids. The audio is exactly six chunks,
    // so process leaves nothing pending.
    const auto ids = manager.streamState().accumulatedTokenIds;
    std::vector<std::int64_t> ourFrames;
    for (const auto& timing : manager.getTokenTimings()) {
      // Dividing a start time by 0.08 may land just beside a whole number, so it is rounded rather
      // than cut off.
      ourFrames.push_back(static_cast<std::int64_t>(std::llround(timing.startTime / 0.08)));
    }
    const auto peer = nlohmann::json::parse(testsupport::readFile(folder / "peer.json"));
    std::vector<std::int64_t> peerIds, peerFrames;
    for (const auto& pair : peer) {
      peerIds.push_back(pair[0].get<std::int64_t>());
      // Ids 10 and 11 are language tags, which get no timing in the recognizer; keeping their
      // frames here would shift the two lists against each other.
      if (pair[0] != 10 && pair[0] != 11) peerFrames.push_back(pair[1].get<std::int64_t>());
    }
    EXPECT_EQ(ids, peerIds);
    EXPECT_EQ(ourFrames, peerFrames);
    // Two decoders that both emit nothing would agree as well, so a minimum of tokens is asked
    // for.
    EXPECT_GT(ids.size(), 40U);
  }
  NemotronMultilingualEnvironment::resetEnvironmentSwitches();
}

}  // namespace
