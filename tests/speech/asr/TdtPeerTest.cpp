// The C++ greedy decoder against a Python greedy loop on Debian's torch (python3-torch), both
// running the same forged model files on the same random encoder outputs: the same tokens, frames,
// durations and confidences. And the manager's whole window (alignment, padding, preprocessor,
// encoder, decoder) against a Python pipeline over the same four model files and samples.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <sstream>

#include "platform/ml/MLModel.hpp"
#include "speech/asr/AsrManager.hpp"
#include "speech/asr/TdtDecoderV3.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/PeerCheck.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TdtForge.hpp"
#include "tests/support/TdtVersionSet.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::asr;
namespace fs = std::filesystem;
using testsupport::TdtForgeOptions;
using testsupport::TdtPlannedFrame;

// The JSON objects a peer script of this folder writes, one a line, for `request` on its standard
// input; a failed run fails the test and answers nothing.
std::vector<nlohmann::json> peerAnswers(const std::string& script, const nlohmann::json& request) {
  testsupport::ProcessOptions process;
  process.standardInput = request.dump();
  const auto result = testsupport::runProcess(
      {"/usr/bin/python3", (testsupport::sourceDir() / "tests/speech/asr" / script).string()}, process);
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  std::vector<nlohmann::json> answers;
  std::istringstream lines(result.standardOutput);
  for (std::string line; result.exitStatus == 0 && std::getline(lines, line);) answers.push_back(nlohmann::json::parse(line));
  return answers;
}

struct PeerWindow {
  std::vector<TdtPlannedFrame> frames;
  std::int64_t maxSymbols;
  std::int64_t maxTokens;
  std::int64_t blankLimit;
  bool last;
};

// Random plans: up to three tokens a frame from a small vocabulary (so tokens repeat and meet the
// echo of the previous one), random probabilities and blank durations, and duration classes of
// which a third are 0 (so that several tokens come out of one frame).
std::vector<PeerWindow> randomWindows() {
  std::mt19937 random(20261215);
  const auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  std::vector<PeerWindow> windows;
  const std::vector<std::int64_t> maxSymbols{10, 2, 1, 10, 3, 10};
  for (std::size_t w = 0; w < maxSymbols.size(); ++w) {
    PeerWindow window{{}, maxSymbols[w], w == 3 ? 7 : 150, w == 4 ? 2 : 5, w % 2 == 1};
    const int frames = uniform(2, 60);
    for (int f = 0; f < frames; ++f) {
      TdtPlannedFrame frame;
      frame.blankDurationClass = uniform(0, 4);
      const int tokens = uniform(0, 3);
      for (int k = 0; k < tokens; ++k) {
        const int durationClass = uniform(0, 2) == 0 ? 0 : uniform(1, 4);
        frame.tokens.push_back({uniform(0, 8), durationClass, std::uniform_real_distribution<float>(-0.2F, 1.2F)(random)});
      }
      window.frames.push_back(frame);
    }
    windows.push_back(std::move(window));
  }
  return windows;
}

TEST(TdtPeer, PythonGreedyLoopOnTheSameModelsDecodesTheSame) {
  CORVANE_REQUIRE_PEER(testsupport::pythonImports("torch"),
                       "python3-torch is not installed (scripts/setup installs it): the peer cannot run");
  testsupport::TempDir folder;
  TdtForgeOptions options;
  options.blankId = 9;
  const auto models = testsupport::writeTdtModels(folder.path(), options);
  const auto decoder = platform::ml::MLModel::load(models.decoder);
  const auto joint = platform::ml::MLModel::load(models.joint);

  const std::vector<PeerWindow> windows = randomWindows();
  nlohmann::json request = {{"decoder", (models.decoder / "model.pt").string()},
                            {"joint", (models.joint / "model.pt").string()},
                            {"hidden", options.hiddenSize},
                            {"layers", options.layers},
                            {"blank", options.blankId},
                            {"bins", std::vector<std::int64_t>{0, 1, 2, 3, 4}},
                            {"windows", nlohmann::json::array()}};
  std::vector<TdtHypothesis> ours;
  for (const PeerWindow& window : windows) {
    const auto encoder = testsupport::tdtEncoderOutput(window.frames, options);
    std::vector<float> values(encoder->data<float>(), encoder->data<float>() + encoder->count());
    request["windows"].push_back({{"encoder", values},
                                  {"frames", window.frames.size()},
                                  {"maxSymbols", window.maxSymbols},
                                  {"maxTokens", window.maxTokens},
                                  {"blankLimit", window.blankLimit},
                                  {"last", window.last}});
    ASRConfig config = ASRConfig::defaultConfig();
    config.encoderHiddenSize = options.hiddenSize;
    config.tdtConfig.blankId = options.blankId;
    config.tdtConfig.maxSymbolsPerStep = window.maxSymbols;
    config.tdtConfig.maxTokensPerChunk = window.maxTokens;
    config.tdtConfig.consecutiveBlankLimit = window.blankLimit;
    TdtWindow input;
    input.encoderOutput = encoder;
    input.encoderSequenceLength = static_cast<std::int64_t>(window.frames.size());
    input.actualAudioFrames = input.encoderSequenceLength;
    input.isLastChunk = window.last;
    TdtDecoderState state(options.layers);
    ours.push_back(TdtDecoderV3(config).decodeWithTimings(input, *decoder, *joint, state));
  }

  const auto answers = peerAnswers("tdt-greedy-peer.py", request);
  ASSERT_EQ(answers.size(), windows.size());
  std::size_t emitted = 0;
  for (std::size_t w = 0; w < windows.size(); ++w) {
    const auto& peer = answers[w];
    EXPECT_EQ(ours[w].ySequence, peer["tokens"].get<std::vector<std::int64_t>>()) << w;
    EXPECT_EQ(ours[w].timestamps, peer["frames"].get<std::vector<std::int64_t>>()) << w;
    EXPECT_EQ(ours[w].tokenDurations, peer["durations"].get<std::vector<std::int64_t>>()) << w;
    const auto confidences = peer["confidences"].get<std::vector<double>>();
    ASSERT_EQ(ours[w].tokenConfidences.size(), confidences.size()) << w;
    for (std::size_t i = 0; i < confidences.size(); ++i) EXPECT_FLOAT_EQ(ours[w].tokenConfidences[i], confidences[i]);
    emitted += ours[w].ySequence.size();
  }
  EXPECT_GT(emitted, 40u);  // the random plans exercised the decoder
}

// A random code book for the scripted front end: up to three tokens a code from a small vocabulary,
// random probabilities, duration classes (a third of them 0) and blank durations.
testsupport::TdtScriptedFrontEnd randomCodeBook(std::mt19937& random) {
  const auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  testsupport::TdtScriptedFrontEnd book;
  book.codeFrames.push_back({});
  for (int code = 1; code < 12; ++code) {
    TdtPlannedFrame frame;
    frame.blankDurationClass = uniform(0, 4);
    const int tokens = uniform(1, 3);
    for (int k = 0; k < tokens; ++k) {
      const int durationClass = uniform(0, 2) == 0 ? 0 : uniform(1, 4);
      frame.tokens.push_back({uniform(1, 40), durationClass, std::uniform_real_distribution<float>(0.3F, 1.0F)(random)});
    }
    book.codeFrames.push_back(frame);
  }
  return book;
}

TEST(TdtPeer, PythonWindowPipelineOnTheSameFourModelsTranscribesTheSame) {
  CORVANE_REQUIRE_PEER(testsupport::pythonImports("torch"),
                       "python3-torch is not installed (scripts/setup installs it): the peer cannot run");
  std::mt19937 random(20261216);
  testsupport::TempDir folder;
  const auto version = AsrModelVersion::v3;
  auto options = testsupport::tdtSetOptions(version);
  options.tdt.hiddenSize = encoderHiddenSize(version);
  options.scripted = randomCodeBook(random);
  const fs::path repository = folder.path() / folderName(version);
  testsupport::writeTdtSet(repository, options);
  AsrManager manager(ASRConfig::defaultConfig(), AsrModels::loadLocal(repository, version));

  // Recordings of random lengths (one not a whole number of frames, one of the whole window) with
  // a random code in every block.
  const std::vector<std::size_t> lengths{48000, 100001, 16000, 240000};
  nlohmann::json request = {{"preprocessor", (repository / "Preprocessor.mlmodelc" / "model.pt").string()},
                            {"encoder", (repository / options.encoderFile / "model.pt").string()},
                            {"decoder", (repository / options.decoderFile / "model.pt").string()},
                            {"joint", (repository / options.jointFile / "model.pt").string()},
                            {"hidden", options.tdt.hiddenSize},
                            {"layers", options.tdt.layers},
                            {"blank", options.tdt.blankId},
                            {"bins", std::vector<std::int64_t>{0, 1, 2, 3, 4}},
                            {"recordings", nlohmann::json::array()}};
  testsupport::ScopedEnv delay("TDT_EMISSION_DELAY_FRAMES", "0");  // start times are frames × 0.08
  std::vector<std::vector<std::int64_t>> ourTokens, ourFrames;
  for (const std::size_t length : lengths) {
    std::vector<int> codes(length / 1280);
    for (int& code : codes) code = std::uniform_int_distribution<int>(0, 11)(random);
    const auto samples = testsupport::tdtScriptedAudio(codes, length);
    request["recordings"].push_back({{"samples", samples}});
    TdtDecoderState state(options.tdt.layers);
    const ASRResult result = manager.transcribeWithState(samples, state);
    std::vector<std::int64_t> tokens, frames;
    for (const auto& timing : result.tokenTimings.value_or(std::vector<TokenTiming>{})) {
      tokens.push_back(timing.tokenId);
      frames.push_back(std::llround(timing.startTime / 0.08));
    }
    ourTokens.push_back(tokens);
    ourFrames.push_back(frames);
  }

  const auto answers = peerAnswers("tdt-window-peer.py", request);
  ASSERT_EQ(answers.size(), lengths.size());
  std::size_t emitted = 0;
  for (std::size_t r = 0; r < lengths.size(); ++r) {
    const auto& peer = answers[r];
    EXPECT_EQ(ourTokens[r], peer["tokens"].get<std::vector<std::int64_t>>()) << lengths[r];
    EXPECT_EQ(ourFrames[r], peer["frames"].get<std::vector<std::int64_t>>()) << lengths[r];
    emitted += ourTokens[r].size();
  }
  EXPECT_GT(emitted, 60u);  // the random recordings exercised the pipeline
}

}  // namespace
