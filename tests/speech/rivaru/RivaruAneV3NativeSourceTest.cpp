/*
 * These tests hold a native source to results computed a second way: its waveform against a long
 * double reference, and its spectrum against windowed FFT frames and against sums over the real
 * kernels. Pitch goes in as one F0 value per frame and comes out as 300 samples per frame; a
 * waveform goes into the spectrum and comes out as 22 rows of frames, 11 magnitudes and then 11
 * phases. Most tests build their source from a parameter file in a temporary directory, while one
 * passes altered kernels directly. The rest cover input limits, rejected values and faulty
 * parameter files.
 */
#include "speech/rivaru/RivaruAneV3NativeSource.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>

#include <nlohmann/json.hpp>

#include "platform/dsp/Fft.hpp"
#include "speech/rivaru/RivaruAneV3Error.hpp"
#include "tests/support/RivaruForge.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace vocastrand::rivaru {
namespace {

using Source = RivaruAneV3NativeSource;

// One weight per harmonic, in order: referenceWaveform reads kWeights[h - 1] for h from 1 to 9, so
// the list must keep nine entries.
const std::vector<float> kWeights{0.9f, -0.45f, 0.3f, 0.2f, -0.15f, 0.1f, 0.08f, -0.06f, 0.05f};
constexpr float kBias = 0.01f;

Source hannSource(const testsupport::TempDir& dir) {
  return Source(dir.write("fast/native-source.json", testsupport::nativeSourceJson(kWeights, kBias)));
}

// Runs the body and returns the message of the RivaruAneV3Error it raised, checking the kind on
// the way. With no such error the result is empty, so a caller's comparison with the expected
// message fails.
std::string invalidInput(const std::function<void()>& body) {
  const auto error = testsupport::thrownBy<RivaruAneV3Error>(body);
  if (!error) return {};
  EXPECT_EQ(error->kind(), RivaruAneV3ErrorKind::invalidInput);
  return error->what();
}

// The waveform computed independently: the specified single-precision phase steps, then the sine,
// the weighted merge and tanh in long double.
// `largestPhase`, when given, receives the largest frame phase of the ninth harmonic.
std::vector<long double> referenceWaveform(const std::vector<float>& f0, float* largestPhase = nullptr) {
  const std::size_t frames = f0.size();
  std::vector<long double> merged(frames * 300, kBias);
  for (int h = 1; h <= 9; ++h) {
    std::vector<float> framePhase(frames);
    double sum = 0;
    for (std::size_t j = 0; j < frames; ++j) {
      // At 240 Hz and h = 1, r is 0.01 turns per sample, so a frame advances the phase by 3 turns,
      // about 18.85 radians.
      const float r = (f0[j] * static_cast<float>(h)) / 24000.0f;
      float accumulator = 0;
      // Repeated float addition rounds differently from 300 * r, and that rounding is part of the
      // expected phase. Replacing the loop with a product would shift the reference.
      for (int i = 0; i < 300; ++i) accumulator += r;
      // The running sum stays in double and is narrowed only when a frame phase is read, so float
      // rounding does not build up from frame to frame.
      sum += static_cast<double>(accumulator / 300.0f);
      framePhase[j] = static_cast<float>(sum) * 6.283185f * 300.0f;
    }
    // Each harmonic overwrites the value, which leaves that of the ninth. The frames must not be
    // empty here, since the iterator is dereferenced.
    if (largestPhase) *largestPhase = *std::max_element(framePhase.begin(), framePhase.end());
    for (std::size_t k = 0; k < frames * 300; ++k) {
      // Maps the centre of sample k to a position between frames. Sample 0 gives about -0.498 and
      // is clamped to 0; sample 150 gives about 0.0017, the first to move towards frame 1.
      float t = (static_cast<float>(k) + 0.5f) * 0.0033333334f - 0.5f;
      t = std::min(t, static_cast<float>(frames - 1));
      t = std::max(t, 0.0f);
      const std::size_t i = static_cast<std::size_t>(t);
      // In the last frame the upper neighbour would lie past the end, so it falls back to the
      // frame itself.
      const std::size_t i2 = std::min(i + 1, frames - 1);
      const float fraction = t - static_cast<float>(i);
      const float phase = (1.0f - fraction) * framePhase[i] + fraction * framePhase[i2];
      // Voicing is taken from the sample's own frame and is not interpolated as the phase is.
      // Exactly 10 Hz counts as unvoiced.
      const long double voiced = f0[k / 300] > 10.0f ? 1 : 0;
      // The noise term is a constant, not random: 0.00003 when voiced and about 0.00033333 when
      // unvoiced. This is what makes exact comparison possible.
      const long double noise = (voiced * 0.003L + (1 - voiced) * 0.033333335L) * 0.01L;
      merged[k] += kWeights[h - 1] * (noise + voiced * std::sin(static_cast<long double>(phase)) * 0.1L);
    }
  }
  for (auto& value : merged) value = std::tanh(value);
  return merged;
}

TEST(RivaruAneV3NativeSourceTest, WaveformMatchesALongDoubleReference) {
  testsupport::TempDir dir;
  const Source source = hannSource(dir);
  // A gliding voiced pitch with unvoiced stretches (0, and exactly 10 Hz) in between.
  std::vector<float> f0;
  for (int j = 0; j < 160; ++j) {
    if (j >= 60 && j < 70) {
      f0.push_back(j % 2 == 0 ? 0.0f : 10.0f);
    } else {
      f0.push_back(110.0f + 90.0f * static_cast<float>(std::sin(j * 0.05)) + static_cast<float>(j));
    }
  }
  const std::vector<float> waveform = source.waveform(f0);
  const std::vector<long double> reference = referenceWaveform(f0);
  ASSERT_EQ(waveform.size(), 160u * 300u);
  long double worst = 0;
  for (std::size_t k = 0; k < waveform.size(); ++k) worst = std::max(worst, std::fabs(waveform[k] - reference[k]));
  EXPECT_LT(worst, 2e-6L);
  // Voiced stretches carry a harmonic signal; unvoiced ones are constant.
  EXPECT_GT(*std::max_element(waveform.begin(), waveform.begin() + 300 * 50), 0.05f);
  // These samples fall in frames 61 (10 Hz) and 62 (0 Hz), so equality also shows that both values
  // are treated as unvoiced.
  EXPECT_EQ(waveform[300 * 61], waveform[300 * 62]);
  // The same input gives the same output, bit for bit.
  EXPECT_EQ(source.waveform(f0), waveform);
}

// The phases are never reduced and pass a million radians in a long high-pitched run; every
// sample is still the sine of its exact float phase, to the end.
TEST(RivaruAneV3NativeSourceTest, PhasesOfALongRunStayExact) {
  testsupport::TempDir dir;
  const Source source = hannSource(dir);
  std::vector<float> f0(4000);
  // The pitch stays between 310 and 450 Hz. At 380 Hz the ninth harmonic gains about 269 radians
  // per frame, which takes it past a million within 4000 frames.
  for (std::size_t j = 0; j < f0.size(); ++j) f0[j] = 380.0f + 70.0f * static_cast<float>(std::sin(j * 0.003));
  const std::vector<float> waveform = source.waveform(f0);
  float largestPhase = 0;
  const std::vector<long double> reference = referenceWaveform(f0, &largestPhase);
  // Guards the premise of the test. Near this size neighbouring floats are 0.0625 or more apart,
  // so a single different rounding step in the phase would far exceed the tolerance below.
  EXPECT_GT(largestPhase, 1e6f);
  ASSERT_EQ(waveform.size(), reference.size());
  long double worst = 0;
  std::size_t worstSample = 0;
  for (std::size_t k = 0; k < waveform.size(); ++k) {
    const long double error = std::fabs(waveform[k] - reference[k]);
    if (error > worst) worst = error, worstSample = k;
  }
  EXPECT_LT(worst, 2e-6L) << "at sample " << worstSample;
  // The last second still carries the full harmonic signal.
  const auto lastSecond = waveform.end() - 24000;
  // The spread between peak and trough is used because the bias shifts both alike and cannot
  // imitate a signal.
  EXPECT_GT(*std::max_element(lastSecond, waveform.end()) - *std::min_element(lastSecond, waveform.end()), 0.1f);
}

TEST(RivaruAneV3NativeSourceTest, WaveformEdgeCases) {
  testsupport::TempDir dir;
  const Source source = hannSource(dir);
  // 4000 frames is the longest accepted input, giving 4000 * 300 samples; the loop below starts
  // with one frame more.
  EXPECT_EQ(source.waveform(std::vector<float>(4000, 220.0f)).size(), 1200000u);
  for (const auto& f0 : {std::vector<float>(4001, 220.0f), std::vector<float>{}, std::vector<float>{100.0f, NAN},
                         std::vector<float>{INFINITY}}) {
    EXPECT_EQ(invalidInput([&] { source.waveform(f0); }), "Expected 1...4000 finite F0 frames");
  }

  // Unvoiced everywhere: tanh(bias + n w1 + n w2 + ... + n w9) with n = 0.00033333335.
  float merged = kBias;
  for (float weight : kWeights) merged = merged + weight * 0.00033333335f;
  // A negative pitch is accepted as unvoiced; only the frame count and non-finite values lead to
  // rejection.
  const auto unvoiced = source.waveform({10.0f, -3.0f, 0.0f, 7.5f});
  for (float sample : unvoiced) {
    EXPECT_EQ(sample, unvoiced.front());
    EXPECT_NEAR(sample, std::tanh(merged), 2e-7f);
  }

  // One frame: t is clamped to 0 everywhere, so every sample has the phase P[0] of its harmonic.
  const auto one = source.waveform({180.0f});
  ASSERT_EQ(one.size(), 300u);
  for (float sample : one) EXPECT_EQ(sample, one.front());
}

TEST(RivaruAneV3NativeSourceTest, SpectrumMatchesAnFftOfHannWindowedFrames) {
  testsupport::TempDir dir;
  const Source source = hannSource(dir);
  // The length is not a multiple of the hop of 5: 3001 / 5 + 1 gives 601 frames, the last centred
  // on sample 3000.
  std::vector<float> waveform(3001);
  for (std::size_t i = 0; i < waveform.size(); ++i) {
    waveform[i] = 0.6f * static_cast<float>(std::sin(i * 0.31)) + 0.3f * static_cast<float>(std::sin(i * 1.7 + 0.4)) +
                  0.05f * static_cast<float>((i * 7919) % 13) / 13.0f;
  }
  const std::vector<float> spectrum = source.spectrum(waveform);
  const std::size_t frames = waveform.size() / 5 + 1;
  ASSERT_EQ(spectrum.size(), 22 * frames);

  platform::dsp::RealDft dft(20, platform::dsp::PlanEffort::estimate);
  // Frames are centred, so the signal is extended by 10 samples on each side, repeating the edge
  // value. Index 0 reads sample 0, as does index 10.
  auto padded = [&](long index) {
    return waveform[static_cast<std::size_t>(std::clamp<long>(index - 10, 0, static_cast<long>(waveform.size()) - 1))];
  };
  double worstMagnitude = 0;
  double worstPhase = 0;
  for (std::size_t n = 0; n < frames; ++n) {
    for (int j = 0; j < 20; ++j) {
      // Dividing by 20 rather than 19 gives the periodic Hann window, with its peak of 1 at j =
      // 10.
      const double window = 0.5 - 0.5 * std::cos(2.0 * M_PI * j / 20);
      dft.input()[static_cast<std::size_t>(j)] = static_cast<float>(window * padded(static_cast<long>(5 * n) + j));
    }
    dft.execute();
    for (std::size_t k = 0; k <= 10; ++k) {
      const std::complex<float> bin = dft.output()[k];
      const double re = bin.real();
      // The edge bins of a real signal have no imaginary part; forcing zero makes their phase
      // either 0 or pi.
      const double im = (k == 0 || k == 10) ? 0.0 : bin.imag();
      const double magnitude = std::sqrt(re * re + im * im + 1e-14);
      worstMagnitude = std::max(worstMagnitude, std::fabs(spectrum[k * frames + n] - magnitude));
      // In a nearly empty bin the angle is ruled by rounding, so only the magnitude is compared
      // there.
      if (magnitude > 1e-3) {
        double difference = std::fabs(spectrum[(11 + k) * frames + n] - std::atan2(im, re));
        // Angles wrap: 3.141 and -3.141 differ by 6.282 on paper but by only about 0.0012 on the
        // circle.
        difference = std::min(difference, 2 * M_PI - difference);
        worstPhase = std::max(worstPhase, difference);
      }
    }
  }
  EXPECT_LT(worstMagnitude, 2e-5);
  EXPECT_LT(worstPhase, 1e-3);
}

TEST(RivaruAneV3NativeSourceTest, SpectrumShapeAndRealEdgeBins) {
  // Imaginary kernels of bins 0 and 10 that are far from zero: the edge bins ignore them.
  Source::Parameters parameters{kWeights, kBias, testsupport::hannRealBasis(), testsupport::hannImagBasis()};
  // Kernels are stored as rows of 20, so bin 10 starts at index 200.
  for (int j = 0; j < 20; ++j) {
    parameters.imagBasis[j] = 0.7f;
    parameters.imagBasis[200 + j] = -0.4f;
  }
  const Source source(parameters);
  // Frame counts follow length / 5 + 1, so even a single sample yields one frame.
  for (const auto& [length, frames] : {std::pair{1, 1}, {5, 2}, {300, 61}}) {
    EXPECT_EQ(source.spectrum(std::vector<float>(static_cast<std::size_t>(length), 0.25f)).size(),
              22u * static_cast<std::size_t>(frames));
  }
  std::vector<float> waveform(400);
  for (std::size_t i = 0; i < waveform.size(); ++i) waveform[i] = static_cast<float>(std::sin(i * 0.9) + (i % 40 < 20 ? 0.5 : -0.5));
  const auto spectrum = source.spectrum(waveform);
  const std::size_t frames = 81;
  int positive = 0;
  int negative = 0;
  for (std::size_t k : {std::size_t{0}, std::size_t{10}}) {
    for (std::size_t n = 0; n < frames; ++n) {
      // Recompute the real part of the bin from the kernels.
      double re = 0;
      for (int j = 0; j < 20; ++j) {
        const long index = std::clamp<long>(static_cast<long>(5 * n) + j - 10, 0, 399);
        re += parameters.realBasis[k * 20 + j] * waveform[static_cast<std::size_t>(index)];
      }
      const float phase = spectrum[(11 + k) * frames + n];
      // Values within 1e-4 of zero are left out of the sign checks, as rounding could flip their
      // sign and swap 0 for pi.
      if (re > 1e-4) {
        ++positive;
        EXPECT_EQ(phase, 0.0f);
      } else if (re < -1e-4) {
        ++negative;
        EXPECT_FLOAT_EQ(phase, static_cast<float>(M_PI));
      }
      EXPECT_NEAR(spectrum[k * frames + n], std::sqrt(re * re + 1e-14), 1e-5);
    }
  }
  // Without these counts the phase checks could pass by never running.
  EXPECT_GT(positive, 10);
  EXPECT_GT(negative, 10);
  for (const auto& waveform : {std::vector<float>{}, std::vector<float>{1.0f, NAN}, std::vector<float>{-INFINITY}}) {
    EXPECT_EQ(invalidInput([&] { source.spectrum(waveform); }), "Expected finite nonempty waveform");
  }
}

TEST(RivaruAneV3NativeSourceTest, ParameterFileChecks) {
  testsupport::TempDir dir;
  nlohmann::json good = nlohmann::json::parse(testsupport::nativeSourceJson(kWeights, kBias));
  // All the variants below are copied from this object, so they carry the ignored key too and fail
  // only for their own change.
  good["unknown"] = "ignored";
  EXPECT_NO_THROW(Source(dir.write("good.json", good.dump())));

  nlohmann::json eightWeights = good;
  eightWeights["linear_weights"].erase(8);
  nlohmann::json marked = good;
  // A recognisable number marks the place in the dumped text where the oversized literal goes.
  marked["real_basis"][3] = 12345.5;
  std::string infinite = marked.dump();
  infinite.replace(infinite.find("12345.5"), 7, "1e39");  // a double, but infinite as a float
  nlohmann::json shortImag = good;
  shortImag["imag_basis"].erase(0);
  for (const std::string& text : {eightWeights.dump(), infinite, shortImag.dump()}) {
    EXPECT_EQ(invalidInput([&] { Source(dir.write("bad.json", text)); }), "Invalid native source parameters");
  }
  nlohmann::json tooLongReal = good;
  tooLongReal["real_basis"].push_back(1.0);
  EXPECT_EQ(invalidInput([&] { Source(dir.write("bad.json", tooLongReal.dump())); }), "Invalid native source parameters");

  // Missing keys, wrong types and malformed text surface as the JSON library's own exceptions, not
  // as RivaruAneV3Error. Callers that load a file must expect both families.
  nlohmann::json noBias = good;
  noBias.erase("linear_bias");
  EXPECT_THROW(Source(dir.write("nobias.json", noBias.dump())), nlohmann::json::out_of_range);
  nlohmann::json textBias = good;
  textBias["linear_bias"] = "0.1";
  EXPECT_THROW(Source(dir.write("textbias.json", textBias.dump())), nlohmann::json::type_error);
  EXPECT_THROW(Source(dir.write("notjson.json", "{")), nlohmann::json::parse_error);
  // The path is built but never written, so opening it reports a filesystem error.
  EXPECT_THROW(Source(dir / "absent.json"), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace vocastrand::rivaru
