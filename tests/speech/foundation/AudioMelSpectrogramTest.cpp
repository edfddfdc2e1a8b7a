#include "speech/foundation/AudioMelSpectrogram.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using vocastrand::AudioMelSpectrogram;
using Mode = AudioMelSpectrogram::PaddingMode;
using FloorMode = AudioMelSpectrogram::LogFloorMode;

// Speech-like test audio: a few tones with vibrato over noise, so that every band has energy.
std::vector<float> testAudio(std::size_t n, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  std::vector<float> audio(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    audio[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t + 3 * std::sin(2 * M_PI * 5 * t)) +
                                  0.2 * std::sin(2 * M_PI * 1870 * t) + 0.1 * std::sin(2 * M_PI * 6100 * t)) +
               noise(rng);
  }
  return audio;
}

TEST(AudioMelSpectrogramTest, WindowAndFilterbankFollowTheStandardSettings) {
  AudioMelSpectrogram mel;
  EXPECT_EQ(mel.fMax(), 8000.0f);
  const auto window = mel.getHannWindow();
  ASSERT_EQ(window.size(), 400u);
  EXPECT_EQ(window.front(), 0.0f);
  EXPECT_NEAR(window.back(), 0.0f, 1e-6);  // symmetric: both ends at zero
  EXPECT_NEAR(window[200], 1.0f, 1e-4);
  EXPECT_TRUE(AudioMelSpectrogram::createHannWindow(0, false).empty());
  const auto periodic = AudioMelSpectrogram::createHannWindow(4, true);
  EXPECT_EQ(periodic[0], 0.0f);
  EXPECT_NEAR(periodic[2], 1.0f, 1e-6);

  // Mel scale: linear to 1 kHz, logarithmic above; the knee at 15.000001, not 15.
  EXPECT_FLOAT_EQ(AudioMelSpectrogram::hertzToMel(500.0f), 7.5f);
  EXPECT_NEAR(AudioMelSpectrogram::melToHertz(AudioMelSpectrogram::hertzToMel(4000.0f)), 4000.0f, 0.01f);
  EXPECT_FLOAT_EQ(AudioMelSpectrogram::melToHertz(15.0f), 15.0f * 66.666664f);

  const auto bank = mel.getFilterbank();
  ASSERT_EQ(bank.size(), 128u);
  for (const auto& row : bank) {
    ASSERT_EQ(row.size(), 257u);
    float peak = 0.0f;
    for (float w : row) {
      EXPECT_GE(w, 0.0f);
      peak = std::max(peak, w);
    }
    EXPECT_GT(peak, 0.0f);  // no empty band at these settings
  }
}

TEST(AudioMelSpectrogramTest, RejectsSettingsThatWouldReadOutsideTheFrame) {
  EXPECT_THROW(AudioMelSpectrogram(16000, 128, 512, 0), std::invalid_argument);
  EXPECT_THROW(AudioMelSpectrogram(16000, 128, 256, 160, 400), std::invalid_argument);
  EXPECT_THROW(AudioMelSpectrogram(16000, -1), std::invalid_argument);
  EXPECT_THROW(AudioMelSpectrogram(0), std::invalid_argument);
  EXPECT_THROW(AudioMelSpectrogram(16000, 128, 512, 160, 1), std::invalid_argument);
  EXPECT_NO_THROW(AudioMelSpectrogram(16000, 128, 512, 160, 1, 0.97f, 1, 1e-5f, FloorMode::additive, true));
}

TEST(AudioMelSpectrogramTest, FrameCountsAndPadding) {
  AudioMelSpectrogram mel;
  const auto second = testAudio(16000);
  EXPECT_EQ(mel.computeFlat(second).melLength, 101);
  EXPECT_EQ(mel.computeFlatTransposed(second).melLength, 101);
  EXPECT_EQ(mel.compute(second).melLength, 98);
  EXPECT_EQ(mel.computeFlat(testAudio(16048)).melLength, 102);

  // Empty input: nMels zeros, no frame, one padded frame.
  for (const auto& result : {mel.computeFlat({}), mel.computeFlatTransposed({})}) {
    EXPECT_EQ(result.mel, std::vector<float>(128, 0.0f));
    EXPECT_EQ(result.melLength, 0);
    EXPECT_EQ(result.numFrames, 1);
  }
  EXPECT_EQ(mel.compute({}).melLength, 0);
  EXPECT_TRUE(mel.compute({}).mel.empty());

  // Pre-padded frames count against nFFT: 400 samples give one frame, 352 none.
  EXPECT_EQ(mel.computeFlatTransposed(testAudio(400), 0, Mode::prePadded).melLength, 1);
  const auto none = mel.computeFlatTransposed(testAudio(352), 0, Mode::prePadded);
  EXPECT_EQ(none.melLength, 0);
  EXPECT_EQ(none.numFrames, 1);
  EXPECT_EQ(mel.computeFlatTransposed(testAudio(352), 0, Mode::prePadded, 3).melLength, 3);

  // padTo 0 and negative behave as 1; padTo 16 rounds 101 up to 112 with zero padding.
  for (std::int64_t padTo : {0, -4}) {
    AudioMelSpectrogram unpadded(16000, 128, 512, 160, 400, 0.97f, padTo);
    EXPECT_EQ(unpadded.padTo(), 1);
    EXPECT_EQ(unpadded.computeFlat(second).numFrames, 101);
  }
  AudioMelSpectrogram padded(16000, 80, 512, 160, 400, 0.97f, 16);
  const auto melMajor = padded.computeFlat(second);
  const auto frameMajor = padded.computeFlatTransposed(second);
  for (const auto& result : {melMajor, frameMajor}) {
    EXPECT_EQ(result.melLength, 101);
    EXPECT_EQ(result.numFrames, 112);
    ASSERT_EQ(result.mel.size(), 80u * 112u);
  }
  for (int m = 0; m < 80; ++m) {
    for (int t = 0; t < 112; ++t) {
      const float a = melMajor.mel[m * 112 + t];
      const float b = frameMajor.mel[t * 80 + m];
      if (t >= 101) {
        EXPECT_EQ(a, 0.0f);
        EXPECT_EQ(b, 0.0f);
      } else {
        EXPECT_EQ(a, b) << "band " << m << " frame " << t;  // the two layouts hold the same values
        EXPECT_LT(a, 0.0f + 30.0f);
      }
    }
  }
}

TEST(AudioMelSpectrogramTest, LastSampleAndFloorBehaviour) {
  const auto audio = testAudio(3200);
  AudioMelSpectrogram mel;
  const auto fresh = mel.computeFlatTransposed(audio, 0.0f);
  const auto continued = mel.computeFlatTransposed(audio, 0.9f);
  // Only the first padded sample changes, so only the frames that cover it (the first two).
  for (std::int64_t t = 0; t < fresh.melLength; ++t) {
    bool same = true;
    for (int m = 0; m < 128; ++m) same = same && fresh.mel[t * 128 + m] == continued.mel[t * 128 + m];
    EXPECT_EQ(same, t >= 2) << "frame " << t;
  }
  // Without a transform (nFFT 0) every power is 0, so every value is ln(logFloor).
  AudioMelSpectrogram noTransform(16000, 8, 0, 160, 0);
  const auto floorOnly = noTransform.computeFlat(audio);
  EXPECT_EQ(floorOnly.melLength, 21);
  for (float v : floorOnly.mel) EXPECT_EQ(v, std::log(AudioMelSpectrogram::defaultLogFloor));

  AudioMelSpectrogram plain(16000, 128, 512, 160, 400, 0.0f);
  EXPECT_EQ(plain.computeFlatTransposed(audio, 0.0f).mel, plain.computeFlatTransposed(audio, 0.9f).mel);

  // Silence gives ln(logFloor) in every band, in both floor modes; so do frames asked for
  // beyond the end of the signal.
  const float lnFloor = std::log(AudioMelSpectrogram::defaultLogFloor);
  for (FloorMode mode : {FloorMode::additive, FloorMode::clamped}) {
    AudioMelSpectrogram floored(16000, 64, 512, 160, 400, 0.97f, 1, AudioMelSpectrogram::defaultLogFloor, mode);
    for (float v : floored.computeFlat(std::vector<float>(1600, 0.0f)).mel) EXPECT_EQ(v, lnFloor);
    const auto beyond = floored.computeFlatTransposed(audio, 0.0f, Mode::prePadded, 40);
    EXPECT_EQ(beyond.melLength, 40);
    for (int t = 0; t < 40; ++t) {
      const bool startsPastEnd = t * 160 + 56 >= 3200;
      for (int m = 0; m < 64; ++m) {
        if (startsPastEnd) {
          EXPECT_EQ(beyond.mel[t * 64 + m], lnFloor);
        } else {
          EXPECT_GT(beyond.mel[t * 64 + m], lnFloor);
        }
      }
    }
  }
}

// --- NumPy reference ---------------------------------------------------------------------------

bool numpyAvailable() {
  static const bool available = [] {
    if (!testsupport::programAvailable("/usr/bin/python3")) return false;
    return testsupport::runProcess({"/usr/bin/python3", "-c", "import numpy"}).exitStatus == 0;
  }();
  return available;
}

struct ReferenceCase {
  std::string name;
  std::string mode;  // offline, center, prePadded
  std::size_t samples;
  float preemph = 0.97f;
  float last = 0.0f;
  bool clamped = false;
  std::optional<std::int64_t> frames;
  std::int64_t nMels = 128;
};

// Runs the NumPy reference and returns frames x nMels values, frame-major.
std::vector<double> numpyReference(const ReferenceCase& c, const std::vector<float>& audio, std::int64_t* frames) {
  testsupport::TempDir dir("mel-reference");
  const auto input = dir / "audio.f32";
  const auto output = dir / "mel.f64";
  {
    std::ofstream file(input, std::ios::binary);
    file.write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size() * 4));
  }
  std::ostringstream settings;
  settings << R"({"sampleRate": 16000, "nMels": )" << c.nMels << R"(, "nFFT": 512, "hop": 160, "win": 400, )"
           << R"("preemph": )" << c.preemph << R"(, "last": )" << c.last << R"(, "logFloor": 5.9604644775390625e-08, )"
           << R"("clamped": )" << (c.clamped ? "true" : "false") << R"(, "periodic": false, "mode": ")" << c.mode
           << R"(", "frames": )" << (c.frames ? std::to_string(*c.frames) : "null") << "}";
  const auto script = testsupport::sourceDir() / "tests/speech/foundation/mel_reference.py";
  const auto run = testsupport::runProcess({"/usr/bin/python3", script.string(), settings.str(), input.string(),
                                            output.string()});
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  *frames = std::stoll(run.standardOutput);
  const std::string bytes = testsupport::readFile(output);
  std::vector<double> values(bytes.size() / 8);
  std::memcpy(values.data(), bytes.data(), values.size() * 8);
  return values;
}

// Overlapping chunks of a stream, as the end-of-utterance recognizer hands them over (2560
// samples, advancing by 1280): frames whose windows hold the same samples as a frame of the
// previous chunk are copied, and every chunk comes out bit for bit as a fresh computation of it.
// Chunks whose overlap differs from the previous chunk's samples, or an advance that is not a whole
// number of hops, copy nothing they should not.
TEST(AudioMelSpectrogramTest, OverlappingChunksGiveTheFreshFeaturesBitForBit) {
  const std::vector<float> stream = testAudio(16000);
  const auto chunkAt = [&](std::size_t start) {
    return std::vector<float>(stream.begin() + static_cast<std::ptrdiff_t>(start),
                              stream.begin() + static_cast<std::ptrdiff_t>(start + 2560));
  };
  struct Case {
    const char* what;
    std::vector<std::size_t> starts;  // where each chunk begins in the stream
    std::int64_t advance;             // the advance the caller states
    std::vector<std::int64_t> copied;  // frames copied by each call
  };
  const std::vector<Case> cases = {
      // 17 frames a chunk; frames 2..6 lie in the overlap, away from the padding and from the
      // first sample (whose pre-emphasis starts afresh), so they equal frames 10..14 before.
      {"steady stream", {0, 1280, 2560, 3840}, 1280, {0, 5, 5, 5}},
      {"a chunk repeated (a retry)", {0, 0}, 1280, {0, 0}},
      {"a jump in the stream", {0, 4000}, 1280, {0, 0}},
      {"an advance of half a hop", {0, 1280}, 1360, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AudioMelSpectrogram streaming(16000, 128, 512, 160, 400);
    for (std::size_t k = 0; k < c.starts.size(); ++k) {
      const auto chunk = chunkAt(c.starts[k]);
      AudioMelSpectrogram fresh(16000, 128, 512, 160, 400);
      const auto expected = fresh.computeFlat(chunk);
      const auto got = streaming.computeFlat(chunk, 0.0f, c.advance);
      EXPECT_EQ(streaming.lastCopiedFrames(), c.copied[k]) << "chunk " << k;
      ASSERT_EQ(got.numFrames, expected.numFrames);
      EXPECT_EQ(0, std::memcmp(got.mel.data(), expected.mel.data(), got.mel.size() * sizeof(float))) << "chunk " << k;
    }
  }
  // Without an advance nothing is kept or copied.
  AudioMelSpectrogram plain(16000, 128, 512, 160, 400);
  plain.computeFlat(chunkAt(0));
  plain.computeFlat(chunkAt(1280), 0.0f, 1280);
  EXPECT_EQ(plain.lastCopiedFrames(), 0);
}

TEST(AudioMelSpectrogramTest, AgreesWithNumpyInEveryLayout) {
  if (!numpyAvailable()) GTEST_SKIP() << "/usr/bin/python3 with numpy is not installed";
  const std::vector<ReferenceCase> cases = {
      {"offline nested", "offline", 16000, 0.0f, 0.0f, false, std::nullopt, 128},
      {"centre mel-major", "center", 16000, 0.97f, 0.25f, false, std::nullopt, 128},
      {"centre frame-major", "center", 12345, 0.97f, -0.5f, false, std::nullopt, 128},
      {"centre no preemphasis, clamped", "center", 8000, 0.0f, 0.0f, true, std::nullopt, 128},
      {"pre-padded with frames beyond the end", "prePadded", 4000, 0.97f, 0.1f, false, 30, 80},
  };
  // Single-precision features against a double-precision reference: within 5e-4 in the log
  // domain (0.05 % of a band's energy). The largest differences sit in the weakest bands (after
  // preemphasis the lowest bands hold about 1e-7 of a frame's energy, where float rounding of the
  // transform shows); strong bands agree to about 1e-5.
  constexpr double tolerance = 5e-4;
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const auto& c = cases[index];
    SCOPED_TRACE(c.name);
    const auto audio = testAudio(c.samples, static_cast<unsigned>(index));
    AudioMelSpectrogram mel(16000, c.nMels, 512, 160, 400, c.preemph, 1, AudioMelSpectrogram::defaultLogFloor,
                            c.clamped ? FloorMode::clamped : FloorMode::additive);
    std::int64_t frames = 0;
    const auto expected = numpyReference(c, audio, &frames);
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(frames * c.nMels));
    // ours(t, m) for each layout under test
    std::function<float(std::int64_t, std::int64_t)> ours;
    AudioMelSpectrogram::Features nested;
    AudioMelSpectrogram::FlatFeatures flat;
    if (c.mode == "offline") {
      nested = mel.compute(audio);
      ASSERT_EQ(nested.melLength, frames);
      ASSERT_EQ(nested.mel.size(), 1u);
      ASSERT_EQ(nested.mel[0].size(), static_cast<std::size_t>(c.nMels));
      ours = [&](std::int64_t t, std::int64_t m) { return nested.mel[0][m][t]; };
    } else if (index == 1) {
      flat = mel.computeFlat(audio, c.last);
      ASSERT_EQ(flat.melLength, frames);
      ours = [&](std::int64_t t, std::int64_t m) { return flat.mel[m * flat.numFrames + t]; };
    } else {
      flat = mel.computeFlatTransposed(audio, c.last, c.mode == "center" ? Mode::center : Mode::prePadded, c.frames);
      ASSERT_EQ(flat.melLength, frames);
      ours = [&](std::int64_t t, std::int64_t m) { return flat.mel[t * c.nMels + m]; };
    }
    double worst = 0.0;
    std::int64_t worstFrame = 0, worstBand = 0;
    for (std::int64_t t = 0; t < frames; ++t) {
      for (std::int64_t m = 0; m < c.nMels; ++m) {
        const double difference = std::abs(double(ours(t, m)) - expected[t * c.nMels + m]);
        if (difference > worst) {
          worst = difference;
          worstFrame = t;
          worstBand = m;
        }
      }
    }
    EXPECT_LT(worst, tolerance);
    std::printf("%s: largest difference %.3g (frame %lld, band %lld, reference %.4f) over %lld frames\n",
                c.name.c_str(), worst, (long long)worstFrame, (long long)worstBand,
                expected[worstFrame * c.nMels + worstBand], (long long)frames);
  }
}

}  // namespace

namespace {

// A fingerprint of every feature's bits under two common settings.
std::string featureFingerprint() {
  const auto audio = testAudio(16000 * 3, 11);
  std::uint64_t hash = 1469598103934665603ULL;
  const auto add = [&hash](const std::vector<float>& values) {
    for (float value : values) {
      std::uint32_t bits = 0;
      std::memcpy(&bits, &value, sizeof bits);
      hash = (hash ^ bits) * 1099511628211ULL;
    }
  };
  AudioMelSpectrogram standard;  // 512-point DFT
  add(standard.computeFlat(audio).mel);
  AudioMelSpectrogram whisperLike(16000, 80, 400, 160, 400);  // a length FFTW splits in several ways
  add(whisperLike.computeFlat(audio).mel);
  char text[32];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// Features feed recognition and diarization, whose results must not change from run to run:
// separate processes compute the same bits.
TEST(AudioMelSpectrogramTest, FeaturesAreBitIdenticalInSeparateProcesses) {
  if (std::getenv("CORVANE_MEL_FINGERPRINT_CHILD") != nullptr) {
    std::printf("fingerprint=%s\n", featureFingerprint().c_str());
    return;
  }
  const std::string own = featureFingerprint();
  testsupport::ProcessOptions options;
  options.environment["CORVANE_MEL_FINGERPRINT_CHILD"] = "1";
  for (int run = 0; run < 4; ++run) {
    const auto child = testsupport::runProcess(
        {"/proc/self/exe", "--gtest_filter=AudioMelSpectrogramTest.FeaturesAreBitIdenticalInSeparateProcesses"}, options);
    ASSERT_EQ(child.exitStatus, 0) << child.standardError;
    const auto at = child.standardOutput.find("fingerprint=");
    ASSERT_NE(at, std::string::npos) << child.standardOutput;
    EXPECT_EQ(child.standardOutput.substr(at + 12, 16), own) << "run " << run;
  }
}

}  // namespace
