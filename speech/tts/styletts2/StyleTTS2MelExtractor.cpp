/*
 * Turns reference audio into a normalised log-mel matrix. The constructor checks the sizes and
 * works out the window and the filterbank once; compute() then pads the signal, fills one row of
 * power values per frame, multiplies the rows by the filterbank in a single matrix product and
 * takes logarithms. The two tables are read-only after construction. The transform and its power
 * buffer are the only state that changes, and a try-lock decides whether a call borrows the shared
 * pair or builds its own.
 */
#include "speech/tts/styletts2/StyleTTS2MelExtractor.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "platform/dsp/Blas.hpp"
#include "platform/dsp/Fft.hpp"
#include "platform/dsp/VectorMath.hpp"
#include "speech/tts/common/ReflectPad.hpp"
#include "speech/tts/styletts2/StyleTTS2Constants.hpp"

namespace vocastrand::tts::styletts2 {

namespace {

void require(bool condition, const std::string& message) {
  if (!condition) throw std::invalid_argument("StyleTTS2 mel extractor: " + message);
}

// The HTK mel scale and, below, its inverse. For example, 700 Hz gives 2595 * log10(2), about 781
// mel, and 8000 Hz gives about 2840 mel.
double hzToMel(double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); }
double melToHz(double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); }

}  // namespace

// The transform of nFFT points with its power rows, kept between calls.
struct StyleTTS2MelExtractor::Scratch {
  explicit Scratch(int nFFT) : dft(static_cast<std::size_t>(nFFT), platform::dsp::PlanEffort::estimate) {}
  platform::dsp::RealDft dft;
  std::vector<float> power;  // frames x nFreqBins
};

// The checks run through the comma operator inside the first initialiser. Members are initialised
// in declaration order and nFFT_ is declared first, so bad sizes throw before the window and
// filterbank are built from them. scratch_ comes last and reads nFFT_ through makeScratch().
StyleTTS2MelExtractor::StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate,
                                             float mean, float std, float logEpsilon)
    : nFFT_((require(nFFT >= 1, "nFFT must be at least 1, got " + std::to_string(nFFT)),
             require(winLength >= 1 && winLength <= nFFT,
                     "window length must lie in 1 ... nFFT, got " + std::to_string(winLength)),
             require(hopLength >= 1, "hop length must be at least 1, got " + std::to_string(hopLength)),
             require(nMels >= 1, "band count must be at least 1, got " + std::to_string(nMels)),
             require(filterSampleRate >= 1, "filter sample rate must be at least 1"), nFFT)),
      winLength_(winLength),
      hopLength_(hopLength),
      nMels_(nMels),
      mean_(mean),
      std_(std),
      logEps_(logEpsilon),
      nFreqBins_(nFFT / 2 + 1),
      window_(hannWindowPadded(winLength, nFFT)),
      melFilterbankFlat_(htkMelFilterbank(nMels, nFFT, static_cast<float>(filterSampleRate), 0.0F,
                                          static_cast<float>(filterSampleRate) * 0.5F)),
      scratch_(makeScratch()) {}

// Defined here, where Scratch is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
StyleTTS2MelExtractor::~StyleTTS2MelExtractor() = default;

std::unique_ptr<StyleTTS2MelExtractor> StyleTTS2MelExtractor::makeDefault() {
  namespace C = StyleTTS2Constants;
  return std::make_unique<StyleTTS2MelExtractor>(C::melNFFT, C::melWinLength, C::melHopLength, C::melNMels,
                                                 C::melFilterSampleRate, C::melLogMean, C::melLogStd,
                                                 C::melLogEpsilon);
}

std::unique_ptr<StyleTTS2MelExtractor::Scratch> StyleTTS2MelExtractor::makeScratch() const {
  return std::make_unique<Scratch>(nFFT_);
}

std::vector<float> StyleTTS2MelExtractor::hannWindowPadded(int winLength, int nFFT) {
  std::vector<float> window(static_cast<std::size_t>(nFFT), 0.0F);
  // For 1200 in 2048 this is 424, so the window fills indices 424 to 1623. compute() derives the
  // same offset again, and the two must agree.
  const int offset = (nFFT - winLength) / 2;
  constexpr float twoPi = 6.2831855F;
  for (int i = 0; i < winLength; ++i) {
    // Dividing by winLength, not winLength - 1, makes the window periodic: with 1200 points, index
    // 0 is 0, the peak lies at 600, and the closing zero at 1200 is left out.
    const float angle = static_cast<float>(i) * twoPi / static_cast<float>(winLength);
    window[static_cast<std::size_t>(offset + i)] = 0.5F * (1.0F - std::cos(angle));
  }
  return window;
}

std::vector<float> StyleTTS2MelExtractor::htkMelFilterbank(int nMels, int nFFT, float sampleRate, float fMin,
                                                           float fMax) {
  const int bins = nFFT / 2 + 1;
  // At 16000 Hz and 2048 points the bins are 7.8125 Hz apart, so bin 128 stands at 1000 Hz and the
  // last, 1024, at 8000 Hz.
  const float binHz = sampleRate / static_cast<float>(nFFT);
  std::vector<float> frequencies(static_cast<std::size_t>(bins));
  for (int k = 0; k < bins; ++k) frequencies[static_cast<std::size_t>(k)] = binHz * static_cast<float>(k);
  const double melMin = hzToMel(fMin);
  const double melMax = hzToMel(fMax);
  // nMels triangles share nMels + 2 edges, evenly spaced in mel. Band b uses edges b, b + 1 and b
  // + 2, so its peak lies where the next band starts.
  std::vector<float> edges(static_cast<std::size_t>(nMels) + 2);
  for (int i = 0; i < nMels + 2; ++i) {
    const double m = melMin + (melMax - melMin) * (static_cast<double>(i) / static_cast<double>(nMels + 1));
    edges[static_cast<std::size_t>(i)] = static_cast<float>(melToHz(m));
  }
  std::vector<float> bank(static_cast<std::size_t>(nMels) * static_cast<std::size_t>(bins), 0.0F);
  for (int b = 0; b < nMels; ++b) {
    const float left = edges[static_cast<std::size_t>(b)];
    const float centre = edges[static_cast<std::size_t>(b) + 1];
    const float right = edges[static_cast<std::size_t>(b) + 2];
    float* row = bank.data() + static_cast<std::size_t>(b) * static_cast<std::size_t>(bins);
    for (int k = 0; k < bins; ++k) {
      const float f = frequencies[static_cast<std::size_t>(k)];
      float weight = 0.0F;
      // Edges of 100, 200 and 300 Hz give weight 0.5 at 150 Hz, 1 at 200 Hz and 0.25 at 275 Hz.
      // The width tests avoid dividing by zero when two edges round to the same float.
      if (f < left || f > right) {
        weight = 0.0F;
      } else if (f <= centre) {
        weight = centre - left > 0.0F ? (f - left) / (centre - left) : 0.0F;
      } else {
        weight = right - centre > 0.0F ? (right - f) / (right - centre) : 0.0F;
      }
      row[k] = weight > 0.0F ? weight : 0.0F;
    }
  }
  return bank;
}

std::vector<float> StyleTTS2MelExtractor::reflectPad(std::span<const float> signal, std::size_t pad) {
  // The tts:: prefix is needed: a plain reflectPad here would name this member and call itself.
  return tts::reflectPad(signal, pad);
}

StyleTTS2MelExtractor::Result StyleTTS2MelExtractor::compute(std::span<const float> audio) const {
  const std::vector<float> padded = reflectPad(audio, static_cast<std::size_t>(nFFT_ / 2));
  Result result;
  // An even nFFT gets at least nFFT padded samples, even from empty audio. An odd one can fall
  // short: nFFT 5 with no audio pads to 4 zeros, and the result is empty with 0 frames.
  if (padded.size() < static_cast<std::size_t>(nFFT_)) return result;
  // Counts whole frames only. 24000 samples with nFFT 2048 and hop 300 pad to 26048, which gives
  // 24000 / 300 + 1 = 81 frames. The last frame ends inside the padded signal, so the loop below
  // does not read past it.
  const auto frames = static_cast<std::int64_t>((padded.size() - static_cast<std::size_t>(nFFT_)) /
                                                static_cast<std::size_t>(hopLength_)) + 1;
  result.frames = frames;

  // Held until the function returns, since the matrix product still reads the power rows. A call
  // that finds the lock taken does not wait; own keeps its private scratch alive for the same
  // span.
  std::unique_lock<std::mutex> held(scratchBusy_, std::try_to_lock);
  std::unique_ptr<Scratch> own;
  Scratch& scratch = held.owns_lock() ? *scratch_ : *(own = makeScratch());

  // One row of |X[k]|^2 per frame. Only the window's own span changes from frame to frame: the
  // transform leaves its input as it is, so the zeros around the span are written once.
  const auto bins = static_cast<std::size_t>(nFreqBins_);
  // A reused buffer may still hold rows of an earlier call; the loop overwrites each row that is
  // used here.
  scratch.power.resize(static_cast<std::size_t>(frames) * bins);
  float* input = scratch.dft.input().data();
  std::fill_n(input, nFFT_, 0.0F);
  const int first = (nFFT_ - winLength_) / 2;
  const int last = first + winLength_;
  for (std::int64_t t = 0; t < frames; ++t) {
    const float* frame = padded.data() + t * hopLength_;
    for (int j = first; j < last; ++j) input[j] = frame[j] * window_[static_cast<std::size_t>(j)];
    scratch.dft.powerSpectrum(scratch.power.data() + static_cast<std::size_t>(t) * bins);
  }

  // Band energies: filterbank [nMels, bins] x power^T [bins, frames], band-major as the result.
  result.mel.assign(static_cast<std::size_t>(nMels_) * static_cast<std::size_t>(frames), 0.0F);
  // The transposed second operand lets the power rows stay frame by frame while the result comes
  // out band by band, so no separate transposing step is needed.
  platform::dsp::matrixMultiply(platform::dsp::Transpose::no, platform::dsp::Transpose::yes,
                                static_cast<std::size_t>(nMels_), static_cast<std::size_t>(frames), bins, 1.0F,
                                melFilterbankFlat_.data(), bins, scratch.power.data(), bins, 0.0F, result.mel.data(),
                                static_cast<std::size_t>(frames));
  // Keeps the logarithm finite for silence: an energy of 0 with 1e-5 added gives about -11.51, and
  // a mean of -4 and deviation of 4 turn that into about -1.88.
  for (float& value : result.mel) value += logEps_;
  platform::dsp::vectorLog(result.mel.data(), result.mel.data(), result.mel.size());
  for (float& value : result.mel) value = (value - mean_) / std_;
  return result;
}

}  // namespace vocastrand::tts::styletts2
