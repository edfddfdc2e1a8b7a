// The streaming recognizers against independent peers: the end-of-utterance transducer loop against
// a Python loop on Debian's torch running the same forged model files on the same random chunks, and
// the streaming mel front ends (the Unified one with its per-feature normalisation) against the NumPy
// reference (tests/speech/foundation/mel_reference.py).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <random>

#include "platform/ml/MLModel.hpp"
#include "speech/asr/streaming/eou/RnntDecoder.hpp"
#include "speech/asr/streaming/eou/StreamingEouAsrManager.hpp"
#include "speech/asr/streaming/unified/UnifiedMelExtractor.hpp"
#include "speech/asr/streaming/nemotron/NemotronStreamingConfig.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/PeerCheck.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/StreamingForge.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::asr::streaming;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

TEST(StreamingPeer, PythonTransducerLoopOnTheSameModelsDecodesTheSame) {
  CORVANE_REQUIRE_PEER(testsupport::pythonImports("torch"),
                       "python3-torch is not installed (scripts/setup installs it)");
  testsupport::TempDir dir("rnnt-peer");
  // Both sides read these same model files, so a difference in the results comes from the decoding
  // loop and not from the models.
  testsupport::writeEouPredictionNetwork(dir / "decoder.mlmodelc");
  testsupport::writeEouJoint(dir / "joint.mlmodelc");
  testsupport::writeEouFused(dir / "fused.mlmodelc");
  constexpr std::int64_t hidden = 8;
  // Random chunks of codes: silence, the five single tokens, end of utterance and ten tokens.
  std::mt19937 random(20261215);
  std::vector<std::vector<int>> chunks;
  std::vector<std::optional<std::int64_t>> caps;
  for (int k = 0; k < 40; ++k) {
    // Between 0 and 6 frames, so empty chunks occur as well and must give empty results on both
    // sides.
    std::vector<int> codes(static_cast<std::size_t>(std::uniform_int_distribution<int>(0, 6)(random)));
    for (auto& code : codes) code = std::uniform_int_distribution<int>(-1, 6)(random);
    chunks.push_back(codes);
    // Every third chunk is capped at two frames. The cap does not look at the chunk's length, so
    // it can also exceed a chunk of one or no frames.
    caps.push_back(k % 3 == 0 ? std::optional<std::int64_t>(2) : std::nullopt);
  }
  for (const bool useFused : {false, true}) {
    SCOPED_TRACE(useFused ? "fused" : "reference");
    // One decoder runs all 40 chunks, so its last token and state carry over from chunk to chunk.
    // The request keeps the chunks in the same order, because a different order would change the
    // tokens.
    RnntDecoder decoder(platform::ml::MLModel::load(dir / "decoder.mlmodelc"),
                        platform::ml::MLModel::load(dir / "joint.mlmodelc"),
                        useFused ? platform::ml::MLModel::load(dir / "fused.mlmodelc") : nullptr);
    // The peer gets the path of the model.pt file inside each model directory, since it loads the
    // networks with torch directly.
    nlohmann::json request = {{"decoder", (dir / "decoder.mlmodelc" / "model.pt").string()},
                              {"joint", (dir / "joint.mlmodelc" / "model.pt").string()},
                              {"fused", useFused ? (dir / "fused.mlmodelc" / "model.pt").string() : ""},
                              {"hidden", hidden},
                              {"chunks", nlohmann::json::array()}};
    nlohmann::json ours = nlohmann::json::array();
    for (std::size_t k = 0; k < chunks.size(); ++k) {
      const auto frames = static_cast<std::int64_t>(chunks[k].size());
      auto encoder = MLMultiArray::make({1, hidden, frames}, MLMultiArrayDataType::float32);
      for (std::int64_t t = 0; t < frames; ++t) {
        encoder->setValue(std::vector<std::int64_t>{0, 0, t}, chunks[k][static_cast<std::size_t>(t)]);
      }
      // A flat copy of the whole [1, 8, frames] array, row after row. The frame count travels
      // beside it, because the length of the list alone does not give the shape to the peer.
      std::vector<float> values(encoder->data<float>(), encoder->data<float>() + encoder->count());
      // An uncapped chunk is sent as null, which keeps it distinct from a cap of 0.
      request["chunks"].push_back({{"encoder", values}, {"frames", frames},
                                   {"valid", caps[k] ? nlohmann::json(*caps[k]) : nlohmann::json(nullptr)}});
      const auto result = decoder.decodeWithEOU(*encoder, 0, caps[k]);
      ours.push_back({{"tokens", result.tokenIds}, {"frames", result.tokenFrames}, {"eou", result.eouDetected}});
    }
    testsupport::TempDir io("rnnt-peer-io");
    const auto input = io.write("request.json", request.dump());
    const auto script = testsupport::sourceDir() / "tests/speech/asr/streaming/rnnt-eou-peer.py";
    // The shell is there only to feed the request file to the script's standard input.
    const auto run = testsupport::runProcess({"/bin/sh", "-c", "/usr/bin/python3 '" + script.string() + "' < '" + input.string() + "'"});
    // Asserted, because parsing the output of a failed run would hide the script's own error text.
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;
    const auto theirs = nlohmann::json::parse(run.standardOutput);
    ASSERT_EQ(theirs.size(), ours.size());
    std::size_t tokens = 0, ends = 0;
    for (std::size_t k = 0; k < ours.size(); ++k) {
      // Compares the whole object for a chunk: tokens, their frames and the end-of-utterance flag.
      EXPECT_EQ(theirs[k], ours[k]) << "chunk " << k;
      tokens += ours[k]["tokens"].size();
      ends += ours[k]["eou"].get<bool>();
    }
    // The random chunks exercise tokens and ends of utterance alike.
    EXPECT_GT(tokens, 20U);
    // Without these lower bounds the test could pass on chunks in which both sides decode nothing.
    EXPECT_GT(ends, 3U);
  }
}

// frames × 128 values, frame-major, of the NumPy reference for centre-padded, pre-emphasised audio
// (`extra`: further settings, e.g. a frame count and per-feature normalisation).
std::vector<double> numpyMel(const std::vector<float>& audio, std::int64_t* frames, const std::string& extra = "") {
  testsupport::TempDir dir("streaming-mel");
  const auto input = dir / "audio.f32";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the script opens it. It holds bare 4-byte floats without a header.
  std::ofstream(input, std::ios::binary)
      .write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size() * 4));
  // The JSON text is left open and closed by the last part. With no extra settings the frame count
  // is null; otherwise extra has to supply its own frames entry, without a leading comma or a
  // closing brace.
  const std::string settings =
      R"({"sampleRate": 16000, "nMels": 128, "nFFT": 512, "hop": 160, "win": 400, "preemph": 0.97, "last": 0.0,)"
      R"( "logFloor": 5.9604644775390625e-08, "clamped": false, "periodic": false, "mode": "center")" +
      (extra.empty() ? std::string(R"(, "frames": null})") : ", " + extra + "}");
  const auto script = testsupport::sourceDir() / "tests/speech/foundation/mel_reference.py";
  const auto run =
      testsupport::runProcess({"/usr/bin/python3", script.string(), settings, input.string(), (dir / "mel.f64").string()});
  // EXPECT and not ASSERT, because an ASSERT can only be used in a function that returns void. The
  // frame count is then read from the script's standard output.
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  *frames = std::stoll(run.standardOutput);
  const std::string bytes = testsupport::readFile(dir / "mel.f64");
  // The file holds 8-byte doubles, so the number of values follows from its size; memcpy moves
  // them without reading a char buffer through a double pointer.
  std::vector<double> values(bytes.size() / 8);
  std::memcpy(values.data(), bytes.data(), values.size() * 8);
  return values;
}

std::vector<float> noisyTone(std::size_t samples) {
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0F, 0.05F);
  // One script entry per 1280 samples, plus one so that the division never rounds the length down:
  // 1050 samples ask for one entry and 17920 for 15. The resize then sets the exact length.
  auto audio = testsupport::scriptedAudio(std::vector<int>(samples / 1280 + 1, 3));
  audio.resize(samples);
  // The generator is seeded with a constant, so a given length produces the same audio on each
  // call within a run.
  for (auto& sample : audio) sample += noise(random);
  return audio;
}

// Single precision against a double-precision reference, in the log domain.
constexpr double tolerance = 5e-4;

TEST(StreamingPeer, NemotronMelFeaturesMatchTheNumpyReference) {
  CORVANE_REQUIRE_PEER(testsupport::pythonImports("numpy"),
                       "/usr/bin/python3 with numpy is not installed");
  // One extractor serves both lengths, so the second result also shows that nothing from the first
  // call remains in it.
  NemotronMelExtractor extractor(128);
  // 17920 is a whole number of 160-sample hops, 112 of them, while 1050 ends in the middle of a
  // hop.
  for (const std::size_t samples : {17920U, 1050U}) {
    SCOPED_TRACE(samples);
    const auto audio = noisyTone(samples);
    std::int64_t frames = 0;
    const auto expected = numpyMel(audio, &frames);
    const auto mel = extractor.melSpectrogram(audio);
    // Asserted before the loops, since the frame count bounds the indexes into both results.
    ASSERT_EQ(mel->shape()[2], frames);
    for (std::int64_t t = 0; t < frames; ++t) {
      for (std::int64_t m = 0; m < 128; ++m) {
        // The two layouts are transposed: the extractor gives [1, band, frame], the reference
        // lists 128 bands per frame, so frame 2, band 3 is element 2 × 128 + 3 = 259.
        ASSERT_NEAR(mel->value(std::vector<std::int64_t>{0, m, t}), expected[t * 128 + m], tolerance) << t << " " << m;
      }
    }
  }
}

TEST(StreamingPeer, UnifiedFeaturesMatchTheNumpyReference) {
  CORVANE_REQUIRE_PEER(testsupport::pythonImports("numpy"),
                       "/usr/bin/python3 with numpy is not installed");
  // The 320-ms variant's window (94,720 samples, 593 frames) holding some audio and zero padding.
  UnifiedMelExtractor extractor(128, 94720);
  // Audio that fills part of the window, all of it, and a length that is not a multiple of the
  // hop.
  for (const std::int64_t valid : {33280, 94720, 5000}) {
    SCOPED_TRACE(valid);
    auto window = noisyTone(static_cast<std::size_t>(valid));
    window.resize(94720, 0.0F);
    // Whole hops of real audio: 33280 gives 208 frames and 5000 gives 31, rounded down. A full
    // window gives 592, one fewer than the 593 frames computed, so the last frame lies outside the
    // valid ones even then.
    const std::int64_t validFrames = std::min<std::int64_t>(593, valid / 160);
    std::int64_t frames = 0;
    // The reference receives the same valid frame count, because the per-feature normalisation
    // depends on which frames count as audio.
    const auto expected =
        numpyMel(window, &frames, R"("frames": 593, "perFeatureValidFrames": )" + std::to_string(validFrames));
    ASSERT_EQ(frames, 593);
    // The extractor gets the zero-padded window and the number of real samples separately, and
    // works out the valid frames itself.
    const auto [mel, length] = extractor.features(window, valid);
    ASSERT_EQ(length->value(0), validFrames);
    for (std::int64_t t = 0; t < frames; ++t) {
      for (std::int64_t m = 0; m < 128; ++m) {
        // Normalised values: the log-domain tolerance over a deviation of at least about 1.
        ASSERT_NEAR(mel->value(std::vector<std::int64_t>{0, m, t}), expected[t * 128 + m], 2e-3) << t << " " << m;
      }
    }
  }
}

TEST(StreamingPeer, EndOfUtteranceChunkFeaturesMatchTheNumpyReference) {
  CORVANE_REQUIRE_PEER(testsupport::pythonImports("numpy"),
                       "/usr/bin/python3 with numpy is not installed");
  testsupport::TempDir dir("eou-mel");
  testsupport::writeEouModels(dir / "models", 17, 2, 16, 2, false);
  StreamingEouAsrManager manager({}, StreamingChunkSize::ms160, 1280, true);
  manager.loadModels(dir / "models");
  // 2560 samples are 160 ms at 16 kHz, one chunk of the size chosen above.
  const auto audio = noisyTone(2560);
  manager.process(testsupport::monoBuffer(audio));
  // The features are read back through the debug file, so process() has to run first.
  manager.saveDebugFeatures(dir / "features.json");
  const auto saved = nlohmann::json::parse(testsupport::readFile(dir / "features.json"));
  std::int64_t frames = 0;
  const auto expected = numpyMel(audio, &frames);
  // With centre padding, 2560 samples at a hop of 160 give 2560 / 160 + 1 = 17 frames.
  ASSERT_EQ(frames, 17);
  ASSERT_EQ(saved["count"], 17 * 128);
  // The recognizer's features are band-major: band m, frame t at m × 17 + t.
  for (std::int64_t t = 0; t < frames; ++t) {
    for (std::int64_t m = 0; m < 128; ++m) {
      // Band 2 of frame 3 is element 2 × 17 + 3 = 37 in the saved list and 3 × 128 + 2 = 386 in
      // the reference.
      ASSERT_NEAR(saved["mel_features"][m * 17 + t].get<double>(), expected[t * 128 + m], tolerance) << t << " " << m;
    }
  }
}

}  // namespace
