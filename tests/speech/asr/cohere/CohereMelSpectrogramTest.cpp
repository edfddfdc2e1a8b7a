// The Cohere mel front end: frame counts, window placement, normalisation rules, refused settings,
// and the features of the reference settings against an independent NumPy computation.
#include "speech/asr/cohere/CohereMelSpectrogram.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/SpeechLikeSignal.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using vocastrand::asr::cohere::CohereMelSpectrogram;

CohereMelSpectrogram::Config referenceConfig() { return CohereMelSpectrogram::defaultConfig(); }

// Speech-like syllables and pauses over a faint noise floor, as a microphone records them.
std::vector<float> speechLike(std::size_t samples, unsigned seed) {
  auto audio = testsupport::speechLikeSignal(static_cast<double>(samples) / 16000.0 + 0.01, seed, 16000);
  audio.resize(samples);
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, 1e-3f);
  for (float& sample : audio) sample += noise(random);
  return audio;
}

// Loud white noise: every band of every frame carries energy of the same order.
std::vector<float> loudNoise(std::size_t samples, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
  std::vector<float> audio(samples);
  for (float& sample : audio) sample = noise(random);
  return audio;
}

TEST(CohereMelSpectrogram, WindowOf400PointsSitsAtOffset56OfA512PointFrame) {
  const CohereMelSpectrogram mel(referenceConfig());
  EXPECT_EQ(mel.config().sampleRate, 16000);
  EXPECT_EQ(mel.config().hopLength, 160);
  EXPECT_EQ(mel.config().nMels, 128);
  EXPECT_EQ(mel.config().fMax, 8000.0f);
  EXPECT_EQ(mel.config().preemph, 0.97f);
  EXPECT_EQ(mel.nFFT(), 512);
  const auto& window = mel.paddedWindow();
  ASSERT_EQ(window.size(), 512u);
  for (int n = 0; n < 56; ++n) EXPECT_EQ(window[n], 0.0f) << n;
  for (int n = 456; n < 512; ++n) EXPECT_EQ(window[n], 0.0f) << n;
  EXPECT_EQ(window[56], 0.0f);                   // the symmetric window's first point
  EXPECT_NEAR(window[56 + 1], 0.5f * (1.0f - std::cos(2.0f * 3.14159265f / 399.0f)), 1e-7f);
  EXPECT_NEAR(window[56 + 199], 0.5f * (1.0f - std::cos(2.0f * 3.14159265f * 199.0f / 399.0f)), 1e-6f);
  EXPECT_NEAR(window[455], 0.0f, 1e-6f);          // its last point
  EXPECT_EQ(mel.melFilter().size(), 128u);
  EXPECT_EQ(mel.melFilter().front().size(), 257u);

  auto config = referenceConfig();
  config.winLength = 512;
  EXPECT_EQ(CohereMelSpectrogram(config).nFFT(), 512);
  config.winLength = 257;
  EXPECT_EQ(CohereMelSpectrogram(config).nFFT(), 512);
  config.winLength = 256;
  EXPECT_EQ(CohereMelSpectrogram(config).nFFT(), 256);
}

TEST(CohereMelSpectrogram, ThirtyFiveSecondsGive3501FramesOfWhich3500HoldAudio) {
  const CohereMelSpectrogram mel(referenceConfig());
  const auto output = mel.compute(speechLike(560000, 1));
  EXPECT_EQ(output.validFrames, 3500);
  ASSERT_EQ(output.mel.bands, 128u);
  ASSERT_EQ(output.mel.frames, 3501u);
  ASSERT_EQ(output.mel.values.size(), 128u * 3501u);
  for (std::size_t m = 0; m < 128; ++m) EXPECT_EQ(output.mel.at(m, 3500), 0.0f) << m;
  // Normalised over the 3500 valid frames: mean 0 and (divisor V - 1) deviation 1 per band.
  for (std::size_t m : {0u, 60u, 127u}) {
    double sum = 0;
    double squares = 0;
    for (int t = 0; t < 3500; ++t) sum += output.mel.at(m, t);
    for (int t = 0; t < 3500; ++t) squares += output.mel.at(m, t) * output.mel.at(m, t);
    EXPECT_NEAR(sum / 3500, 0.0, 1e-4) << m;
    EXPECT_NEAR(std::sqrt(squares / 3499), 1.0, 1e-3) << m;
  }
  EXPECT_EQ(mel.validFrameCount(560000), 3500);
  EXPECT_EQ(mel.validFrameCount(-5), 0);
}

TEST(CohereMelSpectrogram, ShortAudioIsZeroAndTwoFramesNormaliseWithDivisorOne) {
  const CohereMelSpectrogram mel(referenceConfig());
  for (const std::size_t samples : {0u, 1u, 159u}) {
    const auto output = mel.compute(speechLike(samples, 2));
    EXPECT_EQ(output.validFrames, 0) << samples;
    ASSERT_EQ(output.mel.bands, 128u);
    EXPECT_EQ(output.mel.frames, samples / 160 + 1);
    for (float v : output.mel.values) EXPECT_EQ(v, 0.0f) << samples;
  }
  // 320 samples, silence then loud noise: V = 2, and each band's two values become ∓(d/2) / (eps +
  // |d| / sqrt 2) = ∓0.7071 (the variance divides by V - 1 = 1; by V they would be ∓1), the quieter
  // first frame below, and the third frame zero.
  std::vector<float> audio(160, 0.0f);
  const auto noise = loudNoise(160, 3);
  audio.insert(audio.end(), noise.begin(), noise.end());
  const auto output = mel.compute(audio);
  EXPECT_EQ(output.validFrames, 2);
  ASSERT_EQ(output.mel.frames, 3u);
  for (std::size_t m = 0; m < output.mel.bands; ++m) {
    const auto row = output.mel.row(m);
    EXPECT_NEAR(row[0], -std::sqrt(0.5f), 1e-4f);
    EXPECT_NEAR(row[1], std::sqrt(0.5f), 1e-4f);
    EXPECT_EQ(row[2], 0.0f);
  }
}

TEST(CohereMelSpectrogram, BandsThatNeverChangeBecomeZeroOverTheValidFrames) {
  // Silence: every frame's energy is 0, so every log is ln(guard), sigma is 0 and the divisor is
  // the epsilon alone.
  const CohereMelSpectrogram mel(referenceConfig());
  const auto output = mel.compute(std::vector<float>(16000, 0.0f));
  EXPECT_EQ(output.validFrames, 100);
  for (float v : output.mel.values) ASSERT_EQ(v, 0.0f);
}

CohereMelSpectrogram::Matrix counting(std::size_t bands, std::size_t frames) {
  CohereMelSpectrogram::Matrix matrix{std::vector<float>(bands * frames), bands, frames};
  for (std::size_t i = 0; i < matrix.values.size(); ++i) matrix.values[i] = static_cast<float>(i + 1);
  return matrix;
}

TEST(CohereMelSpectrogram, AFrontEndGivesTheSameFeaturesWhateverItComputedBefore) {
  // One front end keeps its buffers from call to call (and drops those of very long calls): after
  // longer and shorter audio it computes what a fresh one does, bit for bit (960 samples: the last
  // valid frame reaches 40 samples into the zeros after the audio, where longer audio stood before).
  const CohereMelSpectrogram reused(referenceConfig());
  const std::vector<std::size_t> lengths{960000, 32000, 560000, 960, 560000};
  for (std::size_t k = 0; k < lengths.size(); ++k) {
    const auto audio = k % 2 == 0 ? speechLike(lengths[k], 20 + k) : loudNoise(lengths[k], 20 + k);
    const auto again = reused.compute(audio);
    const auto fresh = CohereMelSpectrogram(referenceConfig()).compute(audio);
    EXPECT_EQ(again.validFrames, fresh.validFrames) << k;
    EXPECT_EQ(again.mel.frames, fresh.mel.frames) << k;
    EXPECT_TRUE(again.mel.values == fresh.mel.values) << k;
  }
}

TEST(CohereMelSpectrogram, PadOrTruncateCutsOrPadsEveryRowToTheFixedFrameCount) {
  auto cut = CohereMelSpectrogram::padOrTruncate(counting(3, 5001), 5000, 3500);
  EXPECT_EQ(cut.featureLength, 3500);
  ASSERT_EQ(cut.mel.frames, 3500u);
  ASSERT_EQ(cut.mel.values.size(), 3u * 3500u);
  for (std::size_t m = 0; m < 3; ++m) {
    EXPECT_EQ(cut.mel.at(m, 0), static_cast<float>(m * 5001 + 1)) << m;
    EXPECT_EQ(cut.mel.at(m, 3499), static_cast<float>(m * 5001 + 3500)) << m;
  }

  auto padded = CohereMelSpectrogram::padOrTruncate(counting(3, 101), 100, 3500);
  EXPECT_EQ(padded.featureLength, 100);
  ASSERT_EQ(padded.mel.frames, 3500u);
  for (std::size_t m = 0; m < 3; ++m) {
    EXPECT_EQ(padded.mel.at(m, 100), static_cast<float>(m * 101 + 101));
    EXPECT_EQ(padded.mel.at(m, 101), 0.0f);
    EXPECT_EQ(padded.mel.at(m, 3499), 0.0f);
  }
  auto same = CohereMelSpectrogram::padOrTruncate(counting(2, 3500), 3500, 3500);
  EXPECT_EQ(same.mel.values, counting(2, 3500).values);
  EXPECT_EQ(same.featureLength, 3500);

  auto empty = CohereMelSpectrogram::padOrTruncate({}, 7, 3500);
  EXPECT_TRUE(empty.mel.values.empty());
  EXPECT_EQ(empty.featureLength, 0);
}

TEST(CohereMelSpectrogram, RefusesSettingsItCannotComputeWith) {
  struct Case {
    const char* what;
    void (*spoil)(CohereMelSpectrogram::Config&);
    const char* message;
  };
  const std::vector<Case> cases = {
      {"hop 0", [](auto& c) { c.hopLength = 0; }, "hop length must be at least 1, got 0"},
      {"negative hop", [](auto& c) { c.hopLength = -160; }, "hop length must be at least 1, got -160"},
      {"no bands", [](auto& c) { c.nMels = 0; }, "band count must be at least 1, got 0"},
      {"window of 1", [](auto& c) { c.winLength = 1; }, "window length must be at least 2, got 1"},
      {"window of 0", [](auto& c) { c.winLength = 0; }, "window length must be at least 2, got 0"},
      {"sample rate 0", [](auto& c) { c.sampleRate = 0; }, "sample rate must be at least 1, got 0"},
  };
  for (const Case& c : cases) {
    auto config = referenceConfig();
    c.spoil(config);
    try {
      CohereMelSpectrogram mel(config);
      ADD_FAILURE() << c.what << " was accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), std::string("Cohere mel front end: ") + c.message) << c.what;
    }
  }
}

// --- Against NumPy -------------------------------------------------------------------------------

bool numpyAvailable() {
  static const bool available = testsupport::programAvailable("/usr/bin/python3") &&
                                testsupport::runProcess({"/usr/bin/python3", "-c", "import numpy"}).exitStatus == 0;
  return available;
}

struct Reference {
  std::vector<double> values;  // nMels x T, band-major
  long frames = 0;
  long valid = 0;
};

Reference numpyFeatures(const CohereMelSpectrogram::Config& c, const std::vector<float>& audio) {
  testsupport::TempDir folder;
  const auto input = folder / "audio.f32";
  const auto output = folder / "mel.f64";
  std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(audio.data()),
                                               static_cast<std::streamsize>(audio.size() * sizeof(float)));
  std::ostringstream settings;
  settings.precision(9);
  settings << R"({"sampleRate": )" << c.sampleRate << R"(, "winLength": )" << c.winLength << R"(, "hopLength": )"
           << c.hopLength << R"(, "nMels": )" << c.nMels << R"(, "fMin": )" << c.fMin << R"(, "fMax": )" << c.fMax
           << R"(, "preemph": )" << c.preemph << R"(, "magPower": )" << c.magPower << R"(, "logZeroGuard": )"
           << c.logZeroGuard << R"(, "cmvnEpsilon": )" << c.cmvnEpsilon << "}";
  const auto script = testsupport::sourceDir() / "tests/speech/asr/cohere/cohere_mel_reference.py";
  const auto run = testsupport::runProcess({"/usr/bin/python3", script.string(), settings.str(), input.string(), output.string()});
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  Reference reference;
  std::istringstream(run.standardOutput) >> reference.frames >> reference.valid;
  const std::string bytes = testsupport::readFile(output);
  reference.values.resize(bytes.size() / sizeof(double));
  std::memcpy(reference.values.data(), bytes.data(), reference.values.size() * sizeof(double));
  return reference;
}

TEST(CohereMelSpectrogram, MatchesAnIndependentNumpyComputationWithin1e4) {
  if (!numpyAvailable()) GTEST_SKIP() << "/usr/bin/python3 with numpy is not installed (scripts/setup installs it)";
  // The reference settings on speech follow the double-precision reference to 1e-4 throughout.
  // The other settings run on noise, where a narrow low band now and then dips deep (a value
  // several deviations below the band's mean): the float DFT's rounding is larger there against
  // the little energy left, so those cases allow 1e-4 times the value's size beyond 1.
  struct Case {
    const char* what;
    std::size_t samples;
    bool speech;  // speech at an absolute 1e-4; noise at 1e-4 x max(1, |value|)
    void (*adjust)(CohereMelSpectrogram::Config&);
  };
  const std::vector<Case> cases = {
      {"35 s of speech, reference settings", 560000, true, [](auto&) {}},
      {"3.7 s of noise, magnitude, 512-point window", 59321, false,
       [](auto& c) {
         c.magPower = 1.0f;
         c.winLength = 512;
       }},
      {"1 s of noise, power 1.5, no pre-emphasis, 80 bands from 50 Hz to 7.6 kHz, hop 100", 16000, false,
       [](auto& c) {
         c.magPower = 1.5f;
         c.preemph = 0.0f;
         c.nMels = 80;
         c.fMin = 50.0f;
         c.fMax = 7600.0f;
         c.hopLength = 100;
       }},
      {"320 samples of noise", 320, false, [](auto&) {}},
  };
  for (const Case& c : cases) {
    auto config = referenceConfig();
    c.adjust(config);
    const auto audio = c.speech ? speechLike(c.samples, 7) : loudNoise(c.samples, 7);
    const CohereMelSpectrogram mel(config);
    const auto ours = mel.compute(audio);
    const Reference reference = numpyFeatures(config, audio);
    ASSERT_EQ(ours.validFrames, reference.valid) << c.what;
    ASSERT_EQ(static_cast<long>(ours.mel.bands), config.nMels) << c.what;
    ASSERT_EQ(static_cast<long>(ours.mel.frames), reference.frames) << c.what;
    ASSERT_EQ(reference.values.size(), static_cast<std::size_t>(config.nMels * reference.frames)) << c.what;
    double worst = 0;
    for (int m = 0; m < config.nMels; ++m) {
      for (long t = 0; t < reference.frames; ++t) {
        const double expected = reference.values[m * reference.frames + t];
        const double scale = c.speech ? 1.0 : std::max(1.0, std::fabs(expected));
        worst = std::max(worst, std::fabs(ours.mel.at(m, t) - expected) / scale);
      }
    }
    EXPECT_LE(worst, 1e-4) << c.what;
  }
}

}  // namespace
