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

// The prepared DFT. A call that finds it busy (calls on several threads at once) plans its own.
struct CohereMelSpectrogram::Plan {
  std::mutex busy;
  std::unique_ptr<platform::dsp::RealDft> dft;
};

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
  plan_->dft = makeDft(nFFT_);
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

  // Pre-emphasised signal with the centring zeros around it.
  std::vector<float> padded(static_cast<std::size_t>(paddedLength), 0.0f);
  float* signal = padded.data() + pad;
  if (config_.preemph != 0.0f && samples >= 2) {
    signal[0] = audio[0];
    const float coefficient = config_.preemph;
    for (std::int64_t i = 1; i < samples; ++i) signal[i] = audio[i] - coefficient * audio[i - 1];
  } else {
    std::copy(audio.begin(), audio.end(), signal);
  }

  // One row of |X[k]|^2 per frame.
  std::vector<float> power(frameCount * bins);
  {
    std::unique_lock lock(plan_->busy, std::try_to_lock);
    std::unique_ptr<platform::dsp::RealDft> own;
    platform::dsp::RealDft* dft = plan_->dft.get();
    if (!lock.owns_lock()) {
      own = makeDft(nFFT_);
      dft = own.get();
    }
    float* input = dft->input().data();
    const float* window = paddedWindow_.data();
    for (std::size_t t = 0; t < frameCount; ++t) {
      const float* frame = padded.data() + static_cast<std::int64_t>(t) * hop;
      for (std::int64_t n = 0; n < fftSize; ++n) input[n] = frame[n] * window[n];
      dft->powerSpectrum(power.data() + t * bins);
    }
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
  std::vector<float> energy(bands * frameCount);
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
  output.mel.resize(bands);
  for (std::size_t m = 0; m < bands; ++m) {
    const float* logs = energy.data() + m * frameCount;
    std::vector<float>& row = output.mel[m];
    row.assign(frameCount, 0.0f);
    if (valid > 1) {
      double sum = 0.0;
      for (std::size_t t = 0; t < valid; ++t) sum += logs[t];
      const double mean = sum / static_cast<double>(valid);
      double squares = 0.0;
      for (std::size_t t = 0; t < valid; ++t) {
        const double d = logs[t] - mean;
        squares += d * d;
      }
      double deviation = std::sqrt(squares / static_cast<double>(valid - 1));
      if (!std::isfinite(deviation)) deviation = 0.0;
      const auto meanF = static_cast<float>(mean);
      const float divisor = config_.cmvnEpsilon + static_cast<float>(deviation);
      for (std::size_t t = 0; t < valid; ++t) row[t] = (logs[t] - meanF) / divisor;
    } else {
      std::copy(logs, logs + valid, row.begin());
    }
  }
  return output;
}

CohereMelSpectrogram::Fitted CohereMelSpectrogram::padOrTruncate(std::vector<std::vector<float>> mel, int validFrames,
                                                                 int fixedFrames) {
  Fitted fitted;
  if (mel.empty()) return fitted;
  fitted.featureLength = std::min(fixedFrames, validFrames);
  const auto fixed = static_cast<std::size_t>(std::max(fixedFrames, 0));
  const std::size_t frames = mel.front().size();
  if (fixed < frames) {
    for (auto& row : mel) {
      if (row.size() > fixed) row.resize(fixed);
    }
  } else if (fixed > frames) {
    for (auto& row : mel) row.insert(row.end(), fixed - frames, 0.0f);
  }
  fitted.mel = std::move(mel);
  return fitted;
}

}  // namespace vocastrand::asr::cohere
