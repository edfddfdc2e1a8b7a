/*
 * Converts audio samples into log-mel frames, one vector of band values per hop. extract() pads
 * the signal, windows each frame, takes its magnitude spectrum, weights all frames with the
 * filterbank in one matrix product and takes the logarithm. The window and filterbank are built
 * once and shared by all extractors, while each extractor has its own transform. extract() writes
 * into that transform's input buffer, so calls on one extractor must not overlap.
 */
#include "speech/tts/luxtts/LuxTtsMelExtractor.hpp"

#include <algorithm>
#include <cmath>

#include "platform/dsp/Blas.hpp"
#include "platform/dsp/Fft.hpp"
#include "platform/dsp/VectorMath.hpp"
#include "speech/tts/common/ReflectPad.hpp"
#include "speech/tts/luxtts/LuxTtsConstants.hpp"

namespace vocastrand::luxtts {

namespace {

namespace C = LuxTtsConstants;
// A transform of real input has this many distinct bins, from 0 Hz to the Nyquist frequency
// inclusive; 1024 points would give 513.
constexpr int kBins = C::nFFT / 2 + 1;

struct SharedTables {
  std::shared_ptr<const std::vector<float>> window;
  std::shared_ptr<const std::vector<float>> filterbank;
};

// The function-local static is initialised once, on first use, even when several threads arrive
// together. Its tables are const, so they can be shared without a lock.
const SharedTables& sharedTables() {
  static const SharedTables tables{
      std::make_shared<const std::vector<float>>(LuxTtsMelExtractor::periodicHannWindow(C::nFFT)),
      std::make_shared<const std::vector<float>>(
          LuxTtsMelExtractor::htkMelFilterbank(C::nFFT, C::nMels, C::melSampleRate))};
  return tables;
}

// The HTK form of the mel scale, the inverse of the formula used for the edges below; 700 Hz maps
// to about 781 mel.
double hzToMel(double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); }

}  // namespace

LuxTtsMelExtractor::LuxTtsMelExtractor()
    : window_(sharedTables().window),
      filterbank_(sharedTables().filterbank),
      dft_(std::make_unique<platform::dsp::RealDft>(static_cast<std::size_t>(C::nFFT))) {}

LuxTtsMelExtractor::~LuxTtsMelExtractor() = default;

// Rounds to the nearest whole number of hops. With a hop of 256, 1000 samples give 4 frames and
// 1152 give 5. LuxTtsManager plans its spans with the same function, so a change here also moves
// its length estimates.
int LuxTtsMelExtractor::frameCount(long sampleCount) {
  return static_cast<int>((sampleCount + C::hopLength / 2) / C::hopLength);
}

// Divides by length, not length - 1, so the window repeats seamlessly and its last value is not
// zero: length 4 gives about 0, 0.5, 1, 0.5. A negative length gives an empty window.
std::vector<float> LuxTtsMelExtractor::periodicHannWindow(int length) {
  std::vector<float> window(static_cast<std::size_t>(std::max(length, 0)));
  constexpr float twoPi = 6.283185F;
  for (int i = 0; i < length; ++i) {
    window[static_cast<std::size_t>(i)] =
        0.5F * (1.0F - std::cos(twoPi * static_cast<float>(i) / static_cast<float>(length)));
  }
  return window;
}

std::vector<float> LuxTtsMelExtractor::htkMelFilterbank(int nFFT, int nMels, int sampleRate) {
  const int bins = nFFT / 2 + 1;
  const double nyquist = sampleRate / 2.0;
  const double melMax = hzToMel(nyquist);
  // Each band needs a lower edge, a centre and an upper edge, and neighbours share them, so nMels
  // bands take nMels + 2 points spaced evenly in mel.
  std::vector<double> edges(static_cast<std::size_t>(nMels) + 2);
  for (int i = 0; i < nMels + 2; ++i) {
    edges[static_cast<std::size_t>(i)] =
        700.0 * (std::pow(10.0, (melMax * i / (nMels + 1)) / 2595.0) - 1.0);
  }
  // The outer edges are 0 Hz and the Nyquist frequency exactly (the round trip through the mel
  // scale would leave the top a few ulps off, and the last band a sliver of weight at the top bin).
  edges.back() = nyquist;
  std::vector<float> bank(static_cast<std::size_t>(nMels) * static_cast<std::size_t>(bins));
  for (int m = 0; m < nMels; ++m) {
    const double low = edges[static_cast<std::size_t>(m)];
    const double centre = edges[static_cast<std::size_t>(m) + 1];
    const double high = edges[static_cast<std::size_t>(m) + 2];
    for (int k = 0; k < bins; ++k) {
      const double f = nyquist * k / (nFFT / 2);
      const double rising = (f - low) / (centre - low);
      const double falling = (high - f) / (high - centre);
      // The smaller slope gives a triangle that peaks at 1 on the centre, without scaling by band
      // width. For edges 100, 200 and 400 Hz, both 150 and 300 Hz get 0.5, and 450 Hz is raised
      // from a negative value to 0. Rows are bands and columns are bins, the layout that extract()
      // multiplies with.
      bank[static_cast<std::size_t>(m) * static_cast<std::size_t>(bins) + static_cast<std::size_t>(k)] =
          static_cast<float>(std::max(0.0, std::min(rising, falling)));
    }
  }
  return bank;
}

std::vector<std::vector<float>> LuxTtsMelExtractor::extract(std::span<const float> audio) {
  const long n = static_cast<long>(audio.size());
  // Audio under half a hop rounds to zero frames and returns nothing. Past this check there is at
  // least one frame, which the result.back() call at the end relies on.
  if (n == 0 || n < C::hopLength / 2 || !dft_) return {};
  const std::vector<float> padded = tts::reflectPad(audio, static_cast<std::size_t>(C::nFFT / 2));
  const int frames = frameCount(n);
  const int fitting = static_cast<int>(n / C::hopLength) + 1;
  const int computed = std::min(frames, fitting);

  // Magnitudes of every frame, then one product with the filterbank for all frames.
  std::vector<float> magnitudes(static_cast<std::size_t>(computed) * kBins);
  float* input = dft_->input().data();
  const float* window = window_->data();
  // The input buffer is reused for each frame, so a frame must be transformed before the next is
  // written. The square root turns power into magnitude, the quantity the bands sum.
  for (int t = 0; t < computed; ++t) {
    const float* frame = padded.data() + static_cast<std::size_t>(t) * C::hopLength;
    for (int j = 0; j < C::nFFT; ++j) input[j] = frame[j] * window[j];
    float* row = magnitudes.data() + static_cast<std::size_t>(t) * kBins;
    dft_->powerSpectrum(row);
    platform::dsp::vectorSqrt(row, row, kBins);
  }
  std::vector<float> mel(static_cast<std::size_t>(computed) * C::nMels);
  // Multiplies frames x bins by the transposed bands x bins table, giving one row of nMels values
  // per frame.
  platform::dsp::matrixMultiply(platform::dsp::Transpose::no, platform::dsp::Transpose::yes,
                                static_cast<std::size_t>(computed), C::nMels, kBins, 1.0F, magnitudes.data(), kBins,
                                filterbank_->data(), kBins, 0.0F, mel.data(), C::nMels);
  // Must come before the logarithm: a silent band holds 0, whose logarithm would be minus
  // infinity.
  for (float& value : mel) value = std::max(value, C::logMelFloor);
  platform::dsp::vectorLog(mel.data(), mel.data(), mel.size());

  std::vector<std::vector<float>> result;
  result.reserve(static_cast<std::size_t>(frames));
  for (int t = 0; t < computed; ++t) {
    const float* row = mel.data() + static_cast<std::size_t>(t) * C::nMels;
    result.emplace_back(row, row + C::nMels);
  }
  while (static_cast<int>(result.size()) < frames) result.push_back(result.back());
  return result;
}

}  // namespace vocastrand::luxtts
