/*
 * Checks the real and complex Fourier transforms against a direct double-precision sum, and
 * against each other where results must match bit for bit. Real transforms own their buffers: a
 * test constructs one, copies seeded noise into its input, runs it and reads the output or the
 * power. Complex transforms take separate real and imaginary arrays on each call. All plans go
 * through FFTW's process-wide planner, so the order in which plans are made can matter.
 */
#include "platform/dsp/Fft.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <thread>
#include <vector>

namespace {

using platform::dsp::ComplexDft;
using platform::dsp::PlanEffort;
using platform::dsp::RealDft;

// The textbook DFT in double precision.
std::vector<std::complex<double>> referenceDft(const std::vector<float>& re, const std::vector<float>& im) {
  const std::size_t n = re.size();
  std::vector<std::complex<double>> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    std::complex<double> sum = 0;
    for (std::size_t t = 0; t < n; ++t) {
      // The factor repeats every n steps, so reducing k * t first keeps the angle within one turn
      // and its rounding error small. For n = 512 and k = t = 511 the product 261121 reduces to 1.
      const double angle = -2.0 * M_PI * static_cast<double>(k * t % n) / static_cast<double>(n);
      sum += std::complex<double>(re[t], im[t]) * std::polar(1.0, angle);
    }
    out[k] = sum;
  }
  return out;
}

// A fixed seed gives the same samples on every call, so a failure can be repeated; different seeds
// keep two signals of one length distinct.
std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (auto& x : v) x = dist(rng);
  return v;
}

TEST(RealDftTest, MatchesTheTextbookDftForEvenAndOddLengths) {
  for (std::size_t n : {1u, 2u, 7u, 400u, 512u}) {
    for (PlanEffort effort : {PlanEffort::estimate, PlanEffort::measure}) {
      RealDft dft(n, effort);
      // Real input makes the upper bins conjugates of the lower ones, so n / 2 + 1 suffice: 4 for
      // n = 7, 257 for n = 512.
      ASSERT_EQ(dft.binCount(), n / 2 + 1);
      const auto x = noise(n, static_cast<unsigned>(n));
      // Filled only after construction, since FFTW's measuring planner overwrites the arrays it
      // plans for.
      std::copy(x.begin(), x.end(), dft.input().begin());
      const auto expected = referenceDft(x, std::vector<float>(n, 0.0f));
      std::vector<float> power(dft.binCount());
      // This call also runs the transform, which is why output() can be read below without
      // execute().
      dft.powerSpectrum(power.data());
      EXPECT_TRUE(std::equal(x.begin(), x.end(), dft.input().begin())) << "the input is left as it was, n=" << n;
      for (std::size_t k = 0; k < dft.binCount(); ++k) {
        const auto got = dft.output()[k];
        // The allowance grows with the square root of the length, as the typical size of a noise
        // bin does: 0.002 for n = 400.
        EXPECT_NEAR(got.real(), expected[k].real(), 1e-4 * std::sqrt(double(n))) << "n=" << n << " k=" << k;
        EXPECT_NEAR(got.imag(), expected[k].imag(), 1e-4 * std::sqrt(double(n))) << "n=" << n << " k=" << k;
        EXPECT_NEAR(power[k], std::norm(expected[k]), 1e-4 * (1 + std::norm(expected[k])));
      }
    }
  }
}

// Transforms planned without timing give the same bits in every process; a default transform is
// one of them. (The estimated plan comes first: FFTW would reuse what a timed plan found.)
TEST(RealDftTest, DefaultPlansAreTheReproducibleOnes) {
  for (std::size_t n : {256u, 400u, 512u, 640u, 1024u, 1200u, 2048u, 4096u}) {
    RealDft estimated(n, PlanEffort::estimate);
    RealDft byDefault(n);
    const auto x = noise(n, static_cast<unsigned>(n) + 1);
    std::copy(x.begin(), x.end(), byDefault.input().begin());
    std::copy(x.begin(), x.end(), estimated.input().begin());
    byDefault.execute();
    estimated.execute();
    for (std::size_t k = 0; k < byDefault.binCount(); ++k) {
      // Exact equality on purpose: a different plan could round differently and still pass a
      // tolerance.
      ASSERT_EQ(byDefault.output()[k], estimated.output()[k]) << "n=" << n << " k=" << k;
    }
    ComplexDft complexEstimated(n, PlanEffort::estimate);
    ComplexDft complexByDefault(n);
    const auto y = noise(n, static_cast<unsigned>(n) + 2);
    std::vector<float> re1(n), im1(n), re2(n), im2(n);
    complexByDefault.execute(x.data(), y.data(), re1.data(), im1.data());
    complexEstimated.execute(x.data(), y.data(), re2.data(), im2.data());
    ASSERT_EQ(re1, re2) << "n=" << n;
    ASSERT_EQ(im1, im2) << "n=" << n;
  }
}

TEST(RealDftTest, IsUnnormalised) {
  RealDft dft(8, PlanEffort::estimate);
  std::fill(dft.input().begin(), dft.input().end(), 1.0f);
  dft.execute();
  // Eight ones add up to 8 in bin 0, not 1, because nothing divides by the length; in bin 1 they
  // cancel.
  EXPECT_FLOAT_EQ(dft.output()[0].real(), 8.0f);
  EXPECT_FLOAT_EQ(dft.output()[1].real(), 0.0f);
}

TEST(RealDftTest, RejectsLengthZero) { EXPECT_THROW(RealDft(0), std::invalid_argument); }

TEST(ComplexDftTest, MatchesTheTextbookDft) {
  for (std::size_t n : {3u, 16u, 512u}) {
    ComplexDft dft(n);
    const auto re = noise(n, 1);
    const auto im = noise(n, 2);
    std::vector<float> outRe(n), outIm(n);
    dft.execute(re.data(), im.data(), outRe.data(), outIm.data());
    const auto expected = referenceDft(re, im);
    // Complex input has no mirrored half, so all n bins are compared.
    for (std::size_t k = 0; k < n; ++k) {
      EXPECT_NEAR(outRe[k], expected[k].real(), 1e-4 * std::sqrt(double(n)));
      EXPECT_NEAR(outIm[k], expected[k].imag(), 1e-4 * std::sqrt(double(n)));
    }
  }
}

// Plans are made and dropped from many threads at once while others execute; the planner lock
// keeps FFTW consistent and every thread still gets the right spectrum.
TEST(RealDftTest, PlansAndRunsFromManyThreadsAtOnce) {
  const auto x = noise(256, 9);
  // Computed before any thread starts, and with the same effort as the threads use, so their
  // results can be compared exactly.
  RealDft reference(256, PlanEffort::estimate);
  std::copy(x.begin(), x.end(), reference.input().begin());
  std::vector<float> expected(reference.binCount());
  reference.powerSpectrum(expected.data());

  // Each thread writes only its own element, so the counters need no lock.
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        // Rounds 0, 3, 6 and so on to 18 use length 256 and are compared. The others, such as 258
        // in round 1, only make and drop a plan to keep the planner busy.
        RealDft dft(256 + (round % 3 == 0 ? 0 : 2 * round), PlanEffort::estimate);
        if (dft.length() != 256) continue;
        std::copy(x.begin(), x.end(), dft.input().begin());
        std::vector<float> power(dft.binCount());
        dft.powerSpectrum(power.data());
        if (power != expected) ++mismatches[t];
      }
    });
  }
  // Joining first makes the counters final before they are read.
  for (auto& thread : threads) thread.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

}  // namespace
