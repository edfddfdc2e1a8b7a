// The C++ window path against a Python greedy loop on Debian's torch (python3-torch): both run the
// same forged model files on the same samples and must choose the same ids, for random token plans,
// prompts, decoder lengths, encoder lengths and half-precision outputs.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <random>
#include <sstream>

#include "speech/asr/canary/CanaryManager.hpp"
#include "tests/support/CanaryForge.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/PeerCheck.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vocastrand::asr::canary;
using platform::ml::MLMultiArrayDataType;
using testsupport::CanaryForgeOptions;

TEST(CanaryPeer, PythonGreedyLoopOnTheSameModelsChoosesTheSameIds) {
  CORVANE_REQUIRE_PEER(testsupport::pythonImports("torch, numpy"),
                       "python3-torch is not installed (scripts/setup installs it): the peer cannot run");
  testsupport::TempDir folder;
  std::vector<std::pair<std::string, CanaryForgeOptions>> sets(3);
  sets[0].first = "plain";
  sets[1].first = "short-half";
  sets[1].second.sequenceLength = 40;
  sets[1].second.encoderLength = -2;
  sets[1].second.encoderType = MLMultiArrayDataType::float16;
  sets[1].second.logitsType = MLMultiArrayDataType::float16;
  sets[2].first = "german-fixed-length";
  sets[2].second.prompt = CanaryConfig::makePrompt(CanaryLanguage::german, CanaryLanguage::english, false);
  sets[2].second.encoderLength = 40;

  std::mt19937 random(66);
  std::uniform_int_distribution<int> token(5, 999);
  std::uniform_int_distribution<int> silent(0, 2);
  std::size_t generated = 0;
  for (const auto& [name, options] : sets) {
    SCOPED_TRACE(name);
    const fs::path set = folder / name;
    testsupport::writeCanarySet(set, options);
    CanaryManager manager(CanaryModels::load(set, CanaryPrecision::fp16), options.prompt);
    nlohmann::json request = {{"preprocessor", (set / "Preprocessor.mlmodelc").string()},
                              {"encoder", (set / "Encoder.mlmodelc").string()},
                              {"decoder", (set / "Decoder.mlmodelc").string()},
                              {"projection", (set / "Projection.mlmodelc").string()},
                              {"windows", nlohmann::json::array()}};
    std::vector<std::vector<std::int64_t>> ours;
    for (int k = 0; k < 4; ++k) {
      // Random plans of up to 187 frames, a third of them silent; the last window ends mid-frame.
      std::vector<std::int64_t> frames(static_cast<std::size_t>(20 + 55 * k));
      for (auto& level : frames) level = silent(random) == 0 ? 0 : token(random);
      auto audio = testsupport::canaryScriptedAudio(frames);
      if (k == 3) audio.resize(audio.size() - 500);
      const fs::path file = set / ("audio" + std::to_string(k) + ".f32");
      std::ofstream(file, std::ios::binary)
          .write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size() * sizeof(float)));
      request["windows"].push_back({{"audio", file.string()}, {"prompt", options.prompt}});
      ours.push_back(manager.transcribeTokens(audio));
    }
    testsupport::ProcessOptions process;
    process.standardInput = request.dump();
    const auto run = testsupport::runProcess(
        {"/usr/bin/python3", (testsupport::sourceDir() / "tests/speech/asr/canary/canary-decode-peer.py").string()},
        process);
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;
    std::istringstream lines(run.standardOutput);
    std::size_t k = 0;
    for (std::string line; std::getline(lines, line); ++k) {
      ASSERT_LT(k, ours.size());
      EXPECT_EQ(nlohmann::json::parse(line)["ids"].get<std::vector<std::int64_t>>(), ours[k]) << "window " << k;
      generated += ours[k].size();
    }
    EXPECT_EQ(k, ours.size());
  }
  EXPECT_GT(generated, 200U) << "the plans should make the windows speak";
}

}  // namespace
