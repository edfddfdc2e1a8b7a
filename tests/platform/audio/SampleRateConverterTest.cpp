/*
 * Checks a sample rate converter through its two uses: a one-shot convert of a whole signal, and
 * an instance that is fed blocks with process and then finished with drain. Pure sines serve as
 * input because their level and exact samples at the output rate can be computed independently.
 * The one-shot result is first checked for length and content, then serves as the reference for
 * streaming.
 */
#include "platform/audio/SampleRateConverter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/core/DomainError.hpp"

namespace {

using platform::audio::SampleRateConverter;

// The phase is zero at sample 0 for every rate, so signals made at different rates line up in
// time: sample 3i at 48000 and sample i at 16000 are the same instant. The filter test compares
// converted audio with a directly generated sine on that basis.
std::vector<float> sine(double hertz, double rate, std::size_t n, double amplitude = 0.5) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * hertz * i / rate));
  return v;
}

// Covers the half-open range [from, to), which must be non-empty and lie within v.
double rms(const std::vector<float>& v, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += double(v[i]) * v[i];
  return std::sqrt(sum / double(to - from));
}

TEST(SampleRateConverterTest, LengthsFollowTheRatio) {
  struct Case {
    double from, to;
    std::size_t in, out;
  };
  // Fractional lengths end up at the next whole sample here: 100000 * 24000 / 44100 is about
  // 54421.8 and gives 54422, 3 samples at 1.5 times the rate give 5, and a single sample still
  // yields one.
  for (const Case& c : {Case{48000, 16000, 48000, 16000}, Case{44100, 16000, 44100, 16000},
                        Case{44100, 24000, 100000, 54422}, Case{16000, 24000, 3, 5}, Case{22050, 16000, 1, 1}}) {
    EXPECT_EQ(SampleRateConverter::convert(std::vector<float>(c.in, 0.1f), c.from, c.to).size(), c.out)
        << c.from << " -> " << c.to << " of " << c.in;
  }
  EXPECT_TRUE(SampleRateConverter::convert({}, 48000, 16000).empty());
}

TEST(SampleRateConverterTest, KeepsThePassbandAndRemovesWhatCannotBeRepresented) {
  // 1 kHz passes at full level; 10 kHz lies above the 8 kHz Nyquist limit of 16 kHz audio.
  const auto kept = SampleRateConverter::convert(sine(1000, 48000, 48000), 48000, 16000);
  // The first and last 1000 of 16000 samples are left out, since the filter meets the signal's
  // abrupt edges there. The remaining 14000 hold 875 whole periods of 16 samples, so a sine's RMS
  // of amplitude / sqrt(2) applies, about 0.354.
  EXPECT_NEAR(rms(kept, 1000, 15000), 0.5 / std::sqrt(2.0), 1e-3);
  const auto expected = sine(1000, 16000, 16000);
  // A shift of a single sample would be 22.5 degrees at 1 kHz, an error of up to about 0.195, far
  // beyond this tolerance.
  for (std::size_t i = 1000; i < 15000; ++i) ASSERT_NEAR(kept[i], expected[i], 2e-3) << i;  // no delay
  const auto removed = SampleRateConverter::convert(sine(10000, 48000, 48000), 48000, 16000);
  // About 71 dB below the level of the input sine.
  EXPECT_LT(rms(removed, 1000, 15000), 1e-4);
}

TEST(SampleRateConverterTest, StreamingInBlocksEqualsOneShot) {
  const auto input = sine(440, 44100, 44100);
  const auto whole = SampleRateConverter::convert(input, 44100, 24000);
  SampleRateConverter streaming(44100, 24000);
  std::vector<float> output;
  for (std::size_t at = 0; at < input.size(); at += 1000) {
    // 44100 samples make 44 full blocks and a last one of 100, which the min keeps within the
    // input.
    streaming.process(std::span<const float>(input).subspan(at, std::min<std::size_t>(1000, input.size() - at)), output);
  }
  // Without this the samples still held back for the filter would be missing from the end.
  streaming.drain(output);
  // Must stop the test on a mismatch, as the loop below indexes both vectors by one size.
  ASSERT_EQ(output.size(), whole.size());
  for (std::size_t i = 0; i < output.size(); ++i) ASSERT_NEAR(output[i], whole[i], 1e-6) << i;
}

// The output grows only by what is produced: a whole conversion fills exactly what it reserved,
// and a caller's reserved vector is written in place, never reallocated.
TEST(SampleRateConverterTest, OutputIsWrittenIntoWhatWasReserved) {
  struct Case {
    double from, to;
    std::size_t in;
  };
  for (const Case& c : {Case{48000, 16000, 48000 * 60}, Case{16000, 24000, 16000 * 5}, Case{44100, 16000, 44100 * 3},
                        Case{22050, 24000, 7}}) {
    const auto input = sine(440, c.from, c.in);
    const auto whole = SampleRateConverter::convert(input, c.from, c.to);
    const auto expected = SampleRateConverter::expectedOutputLength(c.in, c.from, c.to);
    EXPECT_EQ(whole.size(), expected) << c.from << " -> " << c.to;
    EXPECT_EQ(whole.capacity(), expected) << c.from << " -> " << c.to;

    SampleRateConverter streaming(c.from, c.to);
    std::vector<float> output;
    output.reserve(expected);
    const float* const storage = output.data();
    for (std::size_t at = 0; at < input.size(); at += 4096) {
      streaming.process(std::span<const float>(input).subspan(at, std::min<std::size_t>(4096, input.size() - at)), output);
      // Checked after each block so that a failure names the first one that outgrew the
      // reservation.
      ASSERT_EQ(output.data(), storage) << "reallocated after " << at;
    }
    streaming.drain(output);
    EXPECT_EQ(output.data(), storage);
    EXPECT_EQ(output, whole);
  }
}

TEST(SampleRateConverterTest, RejectsImpossibleRates) {
  EXPECT_THROW(SampleRateConverter(0, 16000), platform::DomainError);
  EXPECT_THROW(SampleRateConverter(16000, -1), platform::DomainError);
  // NaN compares false with everything, so a plain "rate <= 0" test would let it through.
  EXPECT_THROW(SampleRateConverter(NAN, 16000), platform::DomainError);
  // Rates more than 1,024 times apart are refused at once (soxr would design a filter for minutes).
  EXPECT_THROW(SampleRateConverter(1e15, 16000), platform::DomainError);
  // The limit is inclusive: a ratio of 1025 throws, 1024 is accepted.
  EXPECT_THROW(SampleRateConverter(16000, 16000 * 1025), platform::DomainError);
  EXPECT_NO_THROW(SampleRateConverter(16000, 16000 * 1024));
  try {
    SampleRateConverter(44100, 0);
    FAIL();
  } catch (const platform::DomainError& error) {
    EXPECT_EQ(error.domain(), platform::audio::sampleRateConverterErrorDomain);
    EXPECT_EQ(error.code(), platform::audio::sampleRateConverterErrors::invalidRates);
  }
}

}  // namespace
