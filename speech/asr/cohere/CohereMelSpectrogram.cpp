#include "speech/asr/cohere/CohereMelSpectrogram.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <string>

#include "platform/dsp/Blas.hpp"
#include "platform/dsp/Fft.hpp"
#include "platform/dsp/VectorMath.hpp"
#include "speech/asr/cohere/CohereAsrConfig.hpp"

namespace vocastrand::asr::cohere {

namespace {

// Slaney's mel scale in single precision: 200/3 Hz per mel below 1 kHz, ln(6.4) / 27 per mel above.
constexpr float hertzPerMel = 66.666664f;
constexpr float logStep = 0.06875177f;
constexpr float melAtKnee = 15.0f;

float hertzToMel(float hertz) {
  if (hertz < 1000.0f) return hertz / hertzPerMel;
  return melAtKnee + std::log(hertz / 1000.0f) / logStep;
}

float melToHertz(float mel) {
  if (mel < melAtKnee) return mel * hertzPerMel;
  return 1000.0f * std::exp((mel - melAtKnee) * logStep);
}

int smallestPowerOfTwoAtLeast(int length) {
  if (length < 2) return 1;
  int size = 2;
  while (size < length) size *= 2;
  return size;
}

void require(bool condition, const std::string& message) {
  if (!condition) throw std::invalid_argument("Cohere mel front end: " + message);
}

// Buffers of calls up to this many frames (a 35-s window has 3501) are kept for the next call.
constexpr std::size_t retainedFrames = 4096;

// The sum of term(values[i]) in double precision over eight independent partial sums, so that the
// additions need not wait for each other (the order differs from a plain loop only in the last
// bits of a double).
template <class Term>
double laneSum(const float* values, std::size_t count, Term term) {
  double lanes[8] = {};
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    for (std::size_t k = 0; k < 8; ++k) lanes[k] += term(static_cast<double>(values[i + k]));
  }
  for (; i < count; ++i) lanes[i % 8] += term(static_cast<double>(values[i]));
  return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
}

std::unique_ptr<platform::dsp::RealDft> makeDft(int size) {
  try {
    // Estimated plans: features are bit-identical in every process.
    return std::make_unique<platform::dsp::RealDft>(static_cast<std::size_t>(size), platform::dsp::PlanEffort::estimate);
  } catch (const std::invalid_argument& error) {
    throw std::invalid_argument("Cohere mel front end: DFT setup failed for n=" + std::to_string(size) + ": " + error.what());
  } catch (const std::runtime_error& error) {
    throw std::runtime_error("Cohere mel front end: DFT setup failed for n=" + std::to_string(size) + ": " + error.what());
  }
}

}  // namespace

// The prepared DFT and the buffers of one call (padded signal, power matrix, energies), kept with
// their capacity from call to call so that a window's megabytes are not allocated, zeroed and
// faulted in again each time. A call that finds them busy (calls on several threads at once) makes
// its own.
struct CohereMelSpectrogram::Plan {
  struct Scratch {
    std::unique_ptr<platform::dsp::RealDft> dft;
    std::vector<float> padded;
    std::vector<float> power;
    std::vector<float> energy;
  };
  std::mutex busy;
  Scratch scratch;
};

CohereMelSpectrogram::Config CohereMelSpectrogram::defaultConfig() {
  namespace MelSpec = CohereAsrConfig::MelSpec;
  Config config;
  config.sampleRate = CohereAsrConfig::sampleRate;
  config.winLength = 400;
  config.hopLength = MelSpec::hopLength;
  config.nMels = MelSpec::nMels;
  config.fMin = MelSpec::fMin;
  config.fMax = MelSpec::fMax;
  config.preemph = MelSpec::preemphasis;
  config.magPower = 2.0f;
  config.logZeroGuard = 5.9604645e-8f;  // 2^-24
  config.cmvnEpsilon = 1e-5f;
  return config;
}

CohereMelSpectrogram::CohereMelSpectrogram(Config config) : config_(config) {
  require(config.sampleRate >= 1, "sample rate must be at least 1, got " + std::to_string(config.sampleRate));
  require(config.hopLength >= 1, "hop length must be at least 1, got " + std::to_string(config.hopLength));
  require(config.nMels >= 1, "band count must be at least 1, got " + std::to_string(config.nMels));
  require(config.winLength >= 2, "window length must be at least 2, got " + std::to_string(config.winLength));
  nFFT_ = smallestPowerOfTwoAtLeast(config.winLength);
  const int win = config.winLength;
  paddedWindow_.assign(static_cast<std::size_t>(nFFT_), 0.0f);
  const int offset = (nFFT_ - win) / 2;
  const float divisor = static_cast<float>(win - 1);
  for (int n = 0; n < win; ++n) {
    const float phase = 2.0f * std::numbers::pi_v<float> * static_cast<float>(n) / divisor;
    paddedWindow_[static_cast<std::size_t>(offset + n)] = 0.5f * (1.0f - std::cos(phase));
  }
  melFilter_ = slaneyMelFilter(config.sampleRate, nFFT_, config.nMels, config.fMin, config.fMax);
  for (const auto& row : melFilter_) melFilterFlat_.insert(melFilterFlat_.end(), row.begin(), row.end());
  plan_ = std::make_unique<Plan>();
  plan_->scratch.dft = makeDft(nFFT_);
}

CohereMelSpectrogram::~CohereMelSpectrogram() = default;

int CohereMelSpectrogram::validFrameCount(std::int64_t samples) const noexcept {
  return static_cast<int>(std::max<std::int64_t>(samples, 0) / config_.hopLength);
}

std::vector<std::vector<float>> CohereMelSpectrogram::slaneyMelFilter(int sampleRate, int nFFT, int nMels, float fMin,
                                                                      float fMax) {
  const auto bins = static_cast<std::size_t>(nFFT / 2 + 1);
  std::vector<float> binHertz(bins);
  for (std::size_t k = 0; k < bins; ++k) {
    binHertz[k] = static_cast<float>(sampleRate) * static_cast<float>(k) / static_cast<float>(nFFT);
  }
  const float melLow = hertzToMel(fMin);
  const float melHigh = hertzToMel(fMax);
  std::vector<float> points(static_cast<std::size_t>(nMels) + 2);
  for (std::size_t i = 0; i < points.size(); ++i) {
    points[i] = melToHertz(melLow + static_cast<float>(i) * (melHigh - melLow) / static_cast<float>(nMels + 1));
  }
  std::vector<std::vector<float>> filter(static_cast<std::size_t>(nMels), std::vector<float>(bins, 0.0f));
  for (std::size_t j = 0; j < filter.size(); ++j) {
    const float lower = points[j];
    const float centre = points[j + 1];
    const float upper = points[j + 2];
    const float rising = std::max(centre - lower, 1e-10f);
    const float falling = std::max(upper - centre, 1e-10f);
    const float area = upper - lower <= 1e-10f ? 2e10f : 2.0f / (upper - lower);
    for (std::size_t k = 0; k < bins; ++k) {
      const float f = binHertz[k];
      if (f < lower || f > upper) continue;
      const float weight = f > centre ? (upper - f) / falling : (f - lower) / rising;
      filter[j][k] = weight * area;
    }
  }
  return filter;
}

CohereMelSpectrogram::Output CohereMelSpectrogram::compute(std::span<const float> audio) const {
  const auto samples = static_cast<std::int64_t>(audio.size());
  const std::int64_t fftSize = nFFT_;
  const std::int64_t hop = config_.hopLength;
  const std::int64_t pad = fftSize / 2;
  const std::int64_t paddedLength = samples + 2 * pad;
  const std::int64_t span = paddedLength - fftSize;
  const std::int64_t frames = span < 0 ? 0 : span / hop + 1;
  const auto bins = static_cast<std::size_t>(fftSize / 2 + 1);
  const auto bands = static_cast<std::size_t>(config_.nMels);
  const auto frameCount = static_cast<std::size_t>(frames);

  std::unique_lock lock(plan_->busy, std::try_to_lock);
  Plan::Scratch own;
  Plan::Scratch& scratch = lock.owns_lock() ? plan_->scratch : own;
  if (!scratch.dft) scratch.dft = makeDft(nFFT_);

  // Pre-emphasised signal with the centring zeros around it.
  std::vector<float>& padded = scratch.padded;
  padded.resize(static_cast<std::size_t>(paddedLength));
  std::fill_n(padded.begin(), pad, 0.0f);
  std::fill(padded.end() - pad, padded.end(), 0.0f);
  float* signal = padded.data() + pad;
  if (config_.preemph != 0.0f && samples >= 2) {
    signal[0] = audio[0];
    const float coefficient = config_.preemph;
    for (std::int64_t i = 1; i < samples; ++i) signal[i] = audio[i] - coefficient * audio[i - 1];
  } else {
    std::copy(audio.begin(), audio.end(), signal);
  }

  // One row of |X[k]|^2 per frame.
  std::vector<float>& power = scratch.power;
  power.resize(frameCount * bins);
  platform::dsp::RealDft& dft = *scratch.dft;
  float* input = dft.input().data();
  // Only the window's own span changes from frame to frame: the transform leaves its input as it
  // is, so the zeros around the span are written once.
  const std::int64_t first = (fftSize - config_.winLength) / 2;
  const std::int64_t last = first + std::min<std::int64_t>(config_.winLength, fftSize);
  std::fill_n(input, fftSize, 0.0f);
  const float* window = paddedWindow_.data();
  for (std::size_t t = 0; t < frameCount; ++t) {
    const float* frame = padded.data() + static_cast<std::int64_t>(t) * hop;
    for (std::int64_t n = first; n < last; ++n) input[n] = frame[n] * window[n];
    dft.powerSpectrum(power.data() + t * bins);
  }
  if (config_.magPower != 2.0f) {
    if (config_.magPower == 1.0f) {
      platform::dsp::vectorSqrt(power.data(), power.data(), power.size());
    } else {
      const float exponent = config_.magPower / 2.0f;
      for (float& value : power) value = std::pow(value, exponent);
    }
  }

  // Energies, band-major: filter (bands x bins) times the power matrix transposed (bins x frames).
  std::vector<float>& energy = scratch.energy;
  energy.resize(bands * frameCount);
  if (frameCount > 0) {
    platform::dsp::matrixMultiply(platform::dsp::Transpose::no, platform::dsp::Transpose::yes, bands, frameCount,
                                  bins, 1.0f, melFilterFlat_.data(), bins, power.data(), bins, 0.0f, energy.data(),
                                  frameCount);
  }
  const float guard = config_.logZeroGuard;
  for (float& value : energy) value += guard;
  platform::dsp::vectorLog(energy.data(), energy.data(), energy.size());

  Output output;
  output.validFrames = validFrameCount(samples);
  const auto valid = std::min(static_cast<std::size_t>(output.validFrames), frameCount);
  Matrix& features = output.mel;
  features.bands = bands;
  features.frames = frameCount;
  features.values.assign(bands * frameCount, 0.0f);
  for (std::size_t m = 0; m < bands; ++m) {
    const float* logs = energy.data() + m * frameCount;
    float* row = features.values.data() + m * frameCount;
    if (valid > 1) {
      const double mean = laneSum(logs, valid, [](double x) { return x; }) / static_cast<double>(valid);
      const double squares = laneSum(logs, valid, [mean](double x) { return (x - mean) * (x - mean); });
      double deviation = std::sqrt(squares / static_cast<double>(valid - 1));
      if (!std::isfinite(deviation)) deviation = 0.0;
      const auto meanF = static_cast<float>(mean);
      const float divisor = config_.cmvnEpsilon + static_cast<float>(deviation);
      for (std::size_t t = 0; t < valid; ++t) row[t] = (logs[t] - meanF) / divisor;
    } else {
      std::copy(logs, logs + valid, row);
    }
  }
  // A recording much longer than one window (transcribe keeps only its first window, but takes
  // the statistics of all of it) leaves no buffers of its size behind.
  if (frameCount > retainedFrames) scratch = Plan::Scratch{std::move(scratch.dft), {}, {}, {}};
  return output;
}

CohereMelSpectrogram::Fitted CohereMelSpectrogram::padOrTruncate(Matrix mel, int validFrames, int fixedFrames) {
  Fitted fitted;
  if (mel.bands == 0) return fitted;
  fitted.featureLength = std::min(fixedFrames, validFrames);
  const auto fixed = static_cast<std::size_t>(std::max(fixedFrames, 0));
  const std::size_t frames = mel.frames;
  if (fixed < frames) {
    // Rows move toward the front in place: row m's new start never passes its old one.
    for (std::size_t m = 1; m < mel.bands; ++m) {
      std::copy_n(mel.values.begin() + static_cast<std::ptrdiff_t>(m * frames), fixed,
                  mel.values.begin() + static_cast<std::ptrdiff_t>(m * fixed));
    }
    mel.values.resize(mel.bands * fixed);
    mel.frames = fixed;
  } else if (fixed > frames) {
    Matrix padded;
    padded.bands = mel.bands;
    padded.frames = fixed;
    padded.values.assign(mel.bands * fixed, 0.0f);
    for (std::size_t m = 0; m < mel.bands; ++m) std::copy_n(mel.row(m).begin(), frames, padded.row(m).begin());
    mel = std::move(padded);
  }
  fitted.mel = std::move(mel);
  return fitted;
}

}  // namespace vocastrand::asr::cohere
