// Integrate-and-fire and the energy-based timestamp placement of the Paraformer recognizer against
// a numpy reference (paraformer-cif-peer.py) on random alphas, rows and audio: the same fire frames,
// embeddings and token times.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>

#include "speech/asr/paraformer/ParaformerCif.hpp"
#include "speech/asr/paraformer/ParaformerTimestamps.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"

namespace {

using namespace vocastrand::asr::paraformer;

// One random input, given both to the C++ functions and, as JSON, to the numpy script. Rows and
// alphas have one entry per frame. Only the number of pieces is kept, because placement is
// compared by times and the test makes up the texts.
struct Case {
  FloatRows rows;
  std::vector<float> alphas;
  std::vector<float> audio;
  std::int64_t pieces = 0;
};

// Sends the request on standard input and parses the reply from standard output. A failed exit is
// reported with the script's error text but does not stop the function, since GoogleTest's ASSERT
// macros need a void function; output that is not JSON then makes parse throw, which fails the
// test.
nlohmann::json askNumpy(const nlohmann::json& request) {
  testsupport::ProcessOptions process;
  process.standardInput = request.dump();
  const auto result = testsupport::runProcess(
      {"/usr/bin/python3", (testsupport::sourceDir() / "tests/speech/asr/paraformer/paraformer-cif-peer.py").string()},
      process);
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  return nlohmann::json::parse(result.standardOutput);
}

// Speech-like audio: stretches of noise at random levels between stretches of near silence.
std::vector<float> randomAudio(std::mt19937& random, std::size_t samples) {
  std::normal_distribution<float> noise(0.0F, 1.0F);
  std::uniform_int_distribution<std::size_t> stretch(400, 6000);
  std::uniform_real_distribution<float> level(0.02F, 0.6F);
  std::vector<float> audio;
  // The audio starts with a quiet stretch. Loud stretches have at least ten times its gain of
  // 0.002, which gives the energy placement clear edges to find.
  bool loud = false;
  while (audio.size() < samples) {
    const float gain = loud ? level(random) : 0.002F;
    // The length is drawn once per stretch and capped by what is left, so the result has exactly
    // the requested number of samples.
    for (std::size_t n = std::min(stretch(random), samples - audio.size()); n > 0; --n) audio.push_back(gain * noise(random));
    loud = !loud;
  }
  return audio;
}

TEST(ParaformerPeerTest, FireFramesEmbeddingsAndTimesAgreeWithNumpy) {
  // The fixed seed repeats the same cases on every run with one standard library. All draws share
  // this generator, so adding or moving one changes the cases that follow.
  std::mt19937 random(68);
  std::uniform_int_distribution<std::int64_t> frameCount(1, 90);
  std::uniform_real_distribution<float> alpha(0.0F, 0.9F);
  std::normal_distribution<float> value(0.0F, 1.0F);
  std::uniform_int_distribution<int> spread(-3, 3);
  std::vector<Case> cases;
  for (int k = 0; k < 40; ++k) {
    Case c;
    const std::int64_t frames = frameCount(random);
    c.rows.count = frames;
    c.rows.width = 8;
    for (std::int64_t i = 0; i < frames * 8; ++i) c.rows.values.push_back(value(random));
    double total = 0;
    for (std::int64_t i = 0; i < frames; ++i) {
      // In every fifth case, frames 3, 10, 17 and so on get an alpha from 1.0 up to 2.8, so that a
      // remainder of one or more is carried into the next steps.
      c.alphas.push_back(k % 5 == 0 && i % 7 == 3 ? 2.0F * alpha(random) + 1.0F : alpha(random));
      total += c.alphas.back();
    }
    // Sometimes as many pieces as the alphas fire, sometimes fewer or more (rescaled weights).
    c.pieces = std::max<std::int64_t>(0, static_cast<std::int64_t>(total) + (k % 3 == 0 ? 0 : spread(random)));
    // Cases 7, 17, 27 and 37 get 150 samples, less than one 160-sample hop, and so take the
    // default placement. The others get about 960 samples per frame and at least 960 in total.
    const std::size_t samples = k % 10 == 7 ? 150 : static_cast<std::size_t>(frames * 960 + spread(random) * 300 + 900);
    c.audio = randomAudio(random, samples);
    cases.push_back(std::move(c));
  }
  // All cases travel in one request, so Python starts only once.
  nlohmann::json request = {{"cases", nlohmann::json::array()}};
  for (const Case& c : cases) {
    nlohmann::json rows = nlohmann::json::array();
    for (std::int64_t i = 0; i < c.rows.count; ++i) rows.push_back(c.rows.rowVector(i));
    request["cases"].push_back({{"rows", rows}, {"alphas", c.alphas}, {"pieces", c.pieces}, {"audio", c.audio}});
  }
  const auto answers = askNumpy(request)["cases"];
  ASSERT_EQ(answers.size(), cases.size());
  // Cases without tokens compare no times, so these counters make sure at the end that enough were
  // compared.
  std::size_t placedTokens = 0, energyPlaced = 0;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(k);
    const Case& c = cases[k];
    const CifResult cif = ParaformerCif::integrateAndFireWithFireFrames(c.rows, c.alphas);
    EXPECT_EQ(cif.fireFrames, answers[k]["fireFrames"].get<std::vector<std::int64_t>>());
    const auto embeds = answers[k]["embeds"];
    ASSERT_EQ(cif.embeds.count, static_cast<std::int64_t>(embeds.size()));
    for (std::int64_t i = 0; i < cif.embeds.count; ++i) {
      for (std::int64_t d = 0; d < 8; ++d) {
        const double expected = embeds[i][d].get<double>();
        // The tolerance is absolute up to a magnitude of 1 and relative above it: an expected 4.0
        // allows a difference of 4e-5.
        EXPECT_NEAR(cif.embeds.row(i)[d], expected, 1e-5 * std::max(1.0, std::abs(expected))) << i << " " << d;
      }
    }
    std::vector<std::string> pieces;
    for (std::int64_t i = 0; i < c.pieces; ++i) pieces.push_back("t" + std::to_string(i));
    const auto tokens = ParaformerTimestamps::placeTokens(pieces, c.alphas, c.audio);
    const auto expected = answers[k]["tokens"];
    ASSERT_EQ(tokens.size(), expected.size());
    for (std::size_t j = 0; j < tokens.size(); ++j) {
      EXPECT_DOUBLE_EQ(tokens[j].startTime, expected[j][0].get<double>()) << "token " << j;
      EXPECT_DOUBLE_EQ(tokens[j].endTime, expected[j][1].get<double>()) << "token " << j;
      // Counts tokens of positive length that start on a 0.01 s step, the hop of the energy
      // frames: 0.19 s gives 19. The small tolerance absorbs the rounding of the division.
      const double hundredths = tokens[j].startTime / 0.01;
      energyPlaced += std::abs(hundredths - std::round(hundredths)) < 1e-6 && tokens[j].endTime > tokens[j].startTime;
    }
    placedTokens += tokens.size();
  }
  // The cases exercise both placements.
  EXPECT_GT(placedTokens, 100U);
  EXPECT_GT(energyPlaced, 20U);
}

}  // namespace
