// The C++ pipeline against a Python decoding loop on Debian's torch (python3-torch): both run the
// same forged encoder and decoder files on the same mel features, with random score plans that
// lean on the audio, and must choose the same ids with every penalty, ban and limit.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <random>
#include <sstream>

#include "speech/asr/cohere/CoherePipeline.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/CohereForge.hpp"
#include "tests/support/PeerCheck.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/SpeechLikeSignal.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::asr::cohere;
using testsupport::CohereForgeOptions;
using testsupport::CohereForgeVariant;
using platform::ml::MLMultiArrayDataType;
namespace fs = std::filesystem;

// Width of every score row that randomPlan builds, so the ids it writes (3 and 5 to 20) must stay
// below it.
constexpr std::int64_t V = 256;

std::shared_ptr<CohereMelSpectrogram> referenceMel() {
  return std::make_shared<CohereMelSpectrogram>(CohereMelSpectrogram::defaultConfig());
}

// Random scores per step, leaning on the audio, over a small vocabulary so that ids repeat and the
// penalties and bans change choices; the end of sequence now and then in reach.
CohereForgeOptions randomPlan(CohereForgeVariant variant, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::uniform_int_distribution<int> favourite(5, 12);
  CohereForgeOptions options;
  options.variant = variant;
  options.cacheLength = 32;
  options.logitsType = variant == CohereForgeVariant::v1 ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32;
  // One pair of rows is made per cache position, so the plan and the cache cover the same 32
  // steps.
  for (std::int64_t s = 0; s < options.cacheLength; ++s) {
    // Every id starts at a floor of -20 with no lean on the audio; only the ids drawn below and
    // the end of sequence get scores near the top.
    std::vector<float> row(V, -20.0f);
    std::vector<float> lean(V, 0.0f);
    for (int k = 0; k < 10; ++k) {
      // Even k draws from 5 to 12 and odd k from 13 to 20, for example a draw of 7 gives 7 or 15.
      // A repeated id overwrites its earlier score and lean, so a step may have fewer than ten
      // favourites.
      const int id = favourite(random) + (k % 2) * 8;
      row[static_cast<std::size_t>(id)] = 2.0f + normal(random);
      lean[static_cast<std::size_t>(id)] = 3.0f * normal(random);
    }
    // Centred 1.5 below the favourites with the same spread, so it wins at some steps and not at
    // others. Its lean stays 0, since 3 is never drawn as a favourite.
    row[3] = 0.5f + normal(random);  // end of sequence
    options.plan.push_back(row);
    options.audioPlan.push_back(lean);
  }
  return options;
}

struct PeerWindow {
  std::vector<float> audio;
  CohereAsrConfig::Language language;
  CoherePipeline::DecodeSettings settings;
};

TEST(CoherePeer, PythonDecodingLoopOnTheSameModelsChoosesTheSameIds) {
  CORVANE_REQUIRE_PEER(testsupport::pythonImports("torch, numpy"),
                       "python3-torch is not installed (scripts/setup installs it): the peer cannot run");
  testsupport::TempDir folder;
  const auto mel = referenceMel();
  // The pipeline shares its front end with the test, which computes the peer's features with the
  // same object further down.
  const CoherePipeline pipeline(mel);
  std::vector<PeerWindow> windows;
  const std::vector<std::pair<float, int>> penalties{{1.2f, 3}, {1.0f, 0}, {1.5f, 2}, {1.2f, 1}, {0.8f, 0}};
  // The windows are built once and reused for both variants. Their lengths run from 0.4 s (k = 0)
  // to 15.9 s (k = 5), below the 35 s that 3500 frames of 160 samples span at 16 kHz.
  for (unsigned k = 0; k < 6; ++k) {
    PeerWindow window;
    const double seconds = 0.4 + 3.1 * k;
    window.audio = testsupport::speechLikeSignal(seconds, 10 + k, 16000);
    // Steps of three spread the choice over the list: indices 0, 3, 6, 9, 12, then 15 % 14 = 1.
    window.language = CohereAsrConfig::allLanguages()[(3 * k) % 14];
    // Six windows share five pairs, so k = 5 takes the first pair again, on longer audio and in
    // another language.
    window.settings.repetitionPenalty = penalties[k % penalties.size()].first;
    window.settings.noRepeatNgram = penalties[k % penalties.size()].second;
    // The one window with an explicit token limit; the others leave it unset, which reaches the
    // peer as null.
    if (k == 4) window.settings.maxNewTokens = 5;
    windows.push_back(std::move(window));
  }

  for (const auto variant : {CohereForgeVariant::v3, CohereForgeVariant::v1}) {
    const fs::path set = folder / (variant == CohereForgeVariant::v3 ? "v3" : "v1");
    const auto options = randomPlan(variant, variant == CohereForgeVariant::v3 ? 31 : 37);
    testsupport::writeCohereSet(set, options);
    const auto models = CoherePipeline::loadModels(set, set, set,
                                                   variant == CohereForgeVariant::v3 ? CoherePipeline::DecoderVariant::v3
                                                                                     : CoherePipeline::DecoderVariant::v1);
    // The peer gets the paths of the model files inside the set that loadModels has just read, and
    // the cache length and score type come from the same options that forged them, so the two
    // sides cannot drift apart.
    nlohmann::json request = {{"encoder", (set / "cohere_encoder.mlmodelc" / "model.pt").string()},
                              {"decoder", (set / testsupport::cohereDecoderFileName(variant) / "model.pt").string()},
                              {"static", variant != CohereForgeVariant::v1},
                              {"cacheLength", options.cacheLength},
                              {"cacheHalf", true},
                              {"logitsHalf", options.logitsType == MLMultiArrayDataType::float16},
                              {"windows", nlohmann::json::array()}};
    std::vector<CoherePipeline::TranscriptionResult> ours;
    for (std::size_t k = 0; k < windows.size(); ++k) {
      const PeerWindow& window = windows[k];
      auto features = mel->compute(window.audio);
      // Only the matrix is moved out; validFrames is a separate member and stays readable in the
      // same call. The result always has 3500 frames per band, and featureLength tells the peer
      // how many hold audio.
      const auto fitted = CohereMelSpectrogram::padOrTruncate(std::move(features.mel), features.validFrames, 3500);
      ASSERT_EQ(fitted.mel.bands, 128u);
      const fs::path file = set / ("features" + std::to_string(k) + ".f32");
      // Raw 32-bit floats, band after band with no header: 128 x 3500 values per window.
      std::ofstream out(file, std::ios::binary);
      out.write(reinterpret_cast<const char*>(fitted.mel.values.data()),
                static_cast<std::streamsize>(fitted.mel.values.size() * sizeof(float)));
      out.close();
      const auto prompt = CohereAsrConfig::promptSequence(window.language);
      request["windows"].push_back(
          {{"features", file.string()},
           {"featureLength", fitted.featureLength},
           {"prompt", std::vector<std::int64_t>(prompt.begin(), prompt.end())},
           {"maxNewTokens", window.settings.maxNewTokens ? nlohmann::json(*window.settings.maxNewTokens) : nlohmann::json()},
           {"penalty", window.settings.repetitionPenalty},
           {"ngram", window.settings.noRepeatNgram}});
      // The pipeline starts from the audio, not from the file written above, so its own feature
      // path is part of the comparison.
      ours.push_back(pipeline.transcribe(window.audio, models, window.language, window.settings));
    }
    testsupport::ProcessOptions process;
    process.standardInput = request.dump();
    const auto run = testsupport::runProcess(
        {"/usr/bin/python3", (testsupport::sourceDir() / "tests/speech/asr/cohere/cohere-decode-peer.py").string()}, process);
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;
    std::istringstream lines(run.standardOutput);
    // Declared outside the loop so that the count of answers can be checked after it.
    std::size_t k = 0;
    std::size_t generated = 0;
    for (std::string line; std::getline(lines, line); ++k) {
      // Stops before ours[k] is read out of range if the peer prints more lines than there were
      // windows. Answers are matched to windows by line order alone.
      ASSERT_LT(k, ours.size());
      const auto answer = nlohmann::json::parse(line);
      EXPECT_EQ(answer["ids"].get<std::vector<std::int64_t>>(), ours[k].tokenIds) << "window " << k;
      EXPECT_EQ(answer["capped"].get<bool>(), ours[k].cappedWindows == 1) << "window " << k;
      generated += ours[k].tokenIds.size();
    }
    // Catches a peer that exits with 0 but answers too few windows, which the loop alone would
    // pass.
    EXPECT_EQ(k, ours.size());
    // Two empty id lists compare equal, so without a minimum over the six windows the test could
    // pass with nothing decoded.
    EXPECT_GT(generated, 20u) << "the plans should make the windows speak";
  }
}

}  // namespace
