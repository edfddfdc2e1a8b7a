/*
 * Turns mono samples into log-mel energies: each frame is windowed, transformed to a power
 * spectrum, weighted by the mel filterbank and put through a floored logarithm. The constructor
 * builds the window, the filterbank, the transform and the scratch that the later calls rely on.
 * The offline form works on local buffers and a transform of its own, while the two flat forms
 * first fill the shared padded signal and then run one common frame loop over it, differing in
 * padding and output strides. The streaming mel-major form also keeps its last padded signal and
 * output, so that overlapping chunks can reuse frames whose input has not changed.
 */
#include "speech/foundation/AudioMelSpectrogram.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "platform/dsp/Fft.hpp"
#include "platform/dsp/VectorMath.hpp"

namespace vocastrand {

namespace {
// Single-precision constants of the window and the Slaney mel scale (2*pi one ulp low, 200/3,
// 1000/(200/3) and ln(6.4)/27, each rounded to float).
constexpr float twoPi = 6.283185f;
constexpr float hertzPerMelBelow1k = 66.666664f;
constexpr float melAt1k = 15.000001f;
constexpr float logStep = 0.068751775f;
}  // namespace

// The upper band edge is half the sample rate, so the filters reach up to the highest frequency
// the DFT can represent. A padTo below 1 is raised to 1, which keeps the rounding of frame counts
// in the flat forms from dividing by zero.
AudioMelSpectrogram::AudioMelSpectrogram(std::int64_t sampleRate, std::int64_t nMels, std::int64_t nFFT,
                                         std::int64_t hopLength, std::int64_t winLength, float preemph,
                                         std::int64_t padTo, float logFloor, LogFloorMode logFloorMode,
                                         bool windowPeriodic)
    : sampleRate_(sampleRate),
      nFFT_(nFFT),
      hopLength_(hopLength),
      winLength_(winLength),
      fMax_(static_cast<float>(sampleRate) / 2.0f),
      preemph_(preemph),
      logFloor_(logFloor),
      logFloorMode_(logFloorMode),
      nMels_(nMels),
      padTo_(std::max<std::int64_t>(padTo, 1)),
      windowPeriodic_(windowPeriodic) {
  if (sampleRate < 1) throw std::invalid_argument("mel spectrogram: sample rate must be at least 1");
  if (hopLength < 1) throw std::invalid_argument("mel spectrogram: hop length must be at least 1");
  if (nMels < 0 || nFFT < 0 || winLength < 0) throw std::invalid_argument("mel spectrogram: negative size");
  if (winLength > nFFT) throw std::invalid_argument("mel spectrogram: window longer than the DFT");
  if (!windowPeriodic && winLength == 1) {
    throw std::invalid_argument("mel spectrogram: a symmetric window needs at least 2 samples");
  }
  hannWindow_ = createHannWindow(winLength, windowPeriodic);
  melFilterbank_ = createMelFilterbank(nFFT, nMels, sampleRate, fMin_, fMax_);
  const auto bins = static_cast<std::size_t>(binCount());
  // Rows are laid end to end in one array, so a band's weights are reached by an offset from the
  // start and the frame loop does not chase a separate vector for each band.
  melFilterbankFlat_.reserve(static_cast<std::size_t>(nMels) * bins);
  bandSpans_.reserve(static_cast<std::size_t>(nMels));
  for (const auto& row : melFilterbank_) {
    const std::size_t rowStart = melFilterbankFlat_.size();
    melFilterbankFlat_.insert(melFilterbankFlat_.end(), row.begin(), row.end());
    // The band's weights are zero outside [first, last]; summing only that stretch in bin order
    // gives bitwise the same result as the full row (adding +0 changes no finite sum).
    auto first = std::find_if(row.begin(), row.end(), [](float w) { return w != 0.0f; });
    // The reverse search stops at the last non-zero bin, and its distance to rend() is that bin's
    // index plus one. With weights in bins 3 to 5, the distance is 6 and the count is 6 - 3 = 3.
    auto last = std::find_if(row.rbegin(), row.rend(), [](float w) { return w != 0.0f; });
    BandSpan span;
    // A triangle that falls between two DFT bins has no weight at all. Its span keeps a count of
    // 0, so the band's energy is 0 and its output is the logarithm of the floor.
    if (first != row.end()) {
      span.firstBin = static_cast<std::size_t>(first - row.begin());
      span.weights = rowStart + span.firstBin;
      span.count = static_cast<std::size_t>(row.rend() - last) - span.firstBin;
    }
    bandSpans_.push_back(span);
  }
  // Estimated plans: features are bit-identical in every process, so recognition and
  // diarization results are reproducible (timed plans differ from run to run in the last bits).
  if (nFFT > 0) dft_ = std::make_unique<platform::dsp::RealDft>(static_cast<std::size_t>(nFFT), platform::dsp::PlanEffort::estimate);
  // Both scratch vectors get their final size here, since computeFrames writes through raw
  // pointers and does not resize them. Without a transform the power spectrum stays at these
  // zeros.
  powerSpec_.assign(bins, 0.0f);
  bandEnergies_.assign(static_cast<std::size_t>(nMels), 0.0f);
}

AudioMelSpectrogram::~AudioMelSpectrogram() = default;

// The divisor decides where the window closes. For length 4 the periodic form divides by 4 and
// gives about 0, 0.5, 1, 0.5; the symmetric form divides by 3 and gives about 0, 0.75, 0.75, 0. A
// symmetric length of 1 would divide by zero; the constructor rejects it, but a direct caller has
// to avoid it.
std::vector<float> AudioMelSpectrogram::createHannWindow(std::int64_t length, bool periodic) {
  std::vector<float> window(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)));
  if (window.empty()) return window;
  const float divisor = static_cast<float>(periodic ? length : length - 1);
  for (std::size_t n = 0; n < window.size(); ++n) {
    window[n] = 0.5f * (1.0f - std::cos((static_cast<float>(n) * twoPi) / divisor));
  }
  return window;
}

// The scale is linear below 1,000 Hz and logarithmic from there on, and the two parts meet at
// about 15 mel. For example, 500 Hz gives about 7.5 mel and 2,000 Hz gives 15 + ln(2) / 0.06875,
// about 25.08.
float AudioMelSpectrogram::hertzToMel(float hertz) {
  if (hertz < 1000.0f) return hertz / hertzPerMelBelow1k;
  return melAt1k + std::log(hertz / 1000.0f) / logStep;
}

// Inverse of hertzToMel, with the branch taken at the mel value of 1,000 Hz; both must use the
// same constants or the band edges would shift.
float AudioMelSpectrogram::melToHertz(float mel) {
  if (mel >= melAt1k) return 1000.0f * std::exp((mel - melAt1k) * logStep);
  return mel * hertzPerMelBelow1k;
}

// Places nMels + 2 points evenly on the mel scale and converts them back to hertz. Band b rises
// from point b to point b + 1 and falls to point b + 2, so neighbouring triangles overlap by half
// in mel.
std::vector<std::vector<float>> AudioMelSpectrogram::createMelFilterbank(std::int64_t nFFT, std::int64_t nMels,
                                                                         std::int64_t sampleRate, float fMin,
                                                                         float fMax) {
  const auto bins = static_cast<std::size_t>(nFFT / 2 + 1);
  const float melMin = hertzToMel(fMin);
  const float melMax = hertzToMel(fMax);
  std::vector<float> hertz(static_cast<std::size_t>(nMels + 2));
  for (std::size_t i = 0; i < hertz.size(); ++i) {
    const float mel = melMin + (melMax - melMin) * static_cast<float>(i) / static_cast<float>(nMels + 1);
    hertz[i] = melToHertz(mel);
  }
  std::vector<float> binHertz(bins);
  for (std::size_t j = 0; j < bins; ++j) {
    // With a 512-point DFT at 16,000 Hz the bins lie 31.25 Hz apart. For an nFFT of 0 the single
    // bin becomes 0/0, a NaN that fails both range tests below and leaves the weights at zero.
    binHertz[j] = static_cast<float>(sampleRate) * static_cast<float>(j) / static_cast<float>(nFFT);
  }
  std::vector<std::vector<float>> filterbank(static_cast<std::size_t>(nMels), std::vector<float>(bins, 0.0f));
  for (std::size_t band = 0; band < filterbank.size(); ++band) {
    const float lower = hertz[band];
    const float centre = hertz[band + 1];
    const float upper = hertz[band + 2];
    // Dividing by the width gives each triangle unit area over hertz, so wide high bands do not
    // outweigh narrow low ones. With edges 100, 200 and 300 Hz the scale is 0.01, and a bin at 150
    // Hz weighs 0.005.
    const float scale = 2.0f / (upper - lower);
    for (std::size_t j = 0; j < bins; ++j) {
      const float b = binHertz[j];
      // A bin exactly on the centre belongs to the falling side, where it receives the full peak
      // weight.
      if (lower <= b && b < centre) {
        filterbank[band][j] = scale * (b - lower) / (centre - lower);
      } else if (centre <= b && b <= upper) {
        filterbank[band][j] = scale * (upper - b) / (upper - centre);
      }
    }
  }
  return filterbank;
}

void AudioMelSpectrogram::logInPlace(float* energies, std::size_t count) const noexcept {
  // A local copy of the floor: read through `this`, it could alias the energies, and the loops
  // would reload it element by element instead of running in lanes.
  const float floor = logFloor_;
  // A positive floor keeps the logarithm of a silent band finite: with the default 2^-24 both
  // modes give about -16.64 for zero energy.
  if (logFloorMode_ == LogFloorMode::additive) {
    for (std::size_t i = 0; i < count; ++i) energies[i] += floor;
  } else {
    for (std::size_t i = 0; i < count; ++i) energies[i] = std::max(energies[i], floor);
  }
  platform::dsp::vectorLog(energies, energies, count);
}

// The caller supplies the transform, whose input buffer is overwritten here, so two threads must
// not pass the same one. A null transform yields an all-zero spectrum.
std::vector<float> AudioMelSpectrogram::computePowerSpectrum(const std::vector<float>& frame,
                                                             platform::dsp::RealDft* dft) const {
  std::vector<float> power(static_cast<std::size_t>(binCount()), 0.0f);
  if (dft == nullptr) return power;
  auto input = dft->input();
  std::fill(input.begin(), input.end(), 0.0f);
  std::copy_n(frame.begin(), std::min(input.size(), frame.size()), input.begin());
  dft->powerSpectrum(power.data());
  return power;
}

// Sums whole rows into a fresh vector instead of using the spans and the shared scratch, which
// lets compute() stay const.
std::vector<float> AudioMelSpectrogram::applyMelFilterbank(const std::vector<float>& powerSpec) const {
  std::vector<float> energies(melFilterbank_.size(), 0.0f);
  for (std::size_t band = 0; band < melFilterbank_.size(); ++band) {
    const auto& row = melFilterbank_[band];
    const std::size_t n = std::min(row.size(), powerSpec.size());
    float sum = 0.0f;
    for (std::size_t j = 0; j < n; ++j) sum += row[j] * powerSpec[j];
    energies[band] = sum;
  }
  return energies;
}

AudioMelSpectrogram::Features AudioMelSpectrogram::compute(std::span<const float> audio) const {
  const auto length = static_cast<std::int64_t>(audio.size());
  // Division truncates toward zero, so audio less than one hop short of a window still gives a
  // frame. With the defaults, 1,600 samples give 1200 / 160 + 1 = 8 frames, 300 give 1, and 240
  // give none.
  const std::int64_t frames = (length - winLength_) / hopLength_ + 1;
  Features result;
  if (frames <= 0) return result;
  // A transform of this call's own: compute() may run while a flat form uses dft_.
  std::unique_ptr<platform::dsp::RealDft> dft;
  if (nFFT_ > 0) dft = std::make_unique<platform::dsp::RealDft>(static_cast<std::size_t>(nFFT_), platform::dsp::PlanEffort::estimate);
  std::vector<std::vector<float>> bands(static_cast<std::size_t>(nMels_),
                                        std::vector<float>(static_cast<std::size_t>(frames)));
  for (std::int64_t t = 0; t < frames; ++t) {
    std::vector<float> frame(static_cast<std::size_t>(nFFT_), 0.0f);
    const std::int64_t start = t * hopLength_;
    // The second bound matters for audio shorter than the window; the rest of that frame stays
    // zero.
    for (std::int64_t k = 0; k < winLength_ && start + k < length; ++k) {
      frame[static_cast<std::size_t>(k)] = audio[static_cast<std::size_t>(start + k)] * hannWindow_[static_cast<std::size_t>(k)];
    }
    auto energies = applyMelFilterbank(computePowerSpectrum(frame, dft.get()));
    logInPlace(energies.data(), energies.size());
    for (std::size_t band = 0; band < energies.size(); ++band) bands[band][static_cast<std::size_t>(t)] = energies[band];
  }
  result.mel.push_back(std::move(bands));
  result.melLength = frames;
  return result;
}

// Needs non-empty audio, since the filtered path reads audio[0]; both callers return earlier for
// empty input. Each output is the sample minus preemph times the unfiltered sample before it, and
// lastAudioSample supplies that predecessor at the start, so the filter runs on across chunk
// borders.
void AudioMelSpectrogram::preparePadded(std::span<const float> audio, float lastAudioSample, std::int64_t pad,
                                        bool alwaysPreemph) {
  const std::size_t length = audio.size();
  const auto offset = static_cast<std::size_t>(pad);
  padded_.assign(length + 2 * offset, 0.0f);  // keeps its capacity between calls
  float* s = padded_.data() + offset;
  if (!alwaysPreemph && preemph_ == 0.0f) {
    std::copy(audio.begin(), audio.end(), s);
    return;
  }
  s[0] = audio[0] - preemph_ * lastAudioSample;
  const float negative = -preemph_;
  for (std::size_t n = 1; n < length; ++n) s[n] = audio[n - 1] * negative + audio[n];
}

// The strides select the layout. Mel-major output passes the row length and 1, so band 2 of frame
// 5 in rows of 16 lands at 2 * 16 + 5 = 37; frame-major output passes 1 and nMels.
void AudioMelSpectrogram::computeFrames(std::int64_t frames, float* out, std::int64_t bandStride,
                                        std::int64_t frameStride, const std::function<bool(std::int64_t)>& copied) {
  const auto signalLength = static_cast<std::int64_t>(padded_.size());
  // Centres the window in the DFT frame: a 400-sample window in 512 points leaves 56 zeros on each
  // side. The same offset is applied to the signal position.
  const std::int64_t windowOffset = (nFFT_ - winLength_) / 2;
  const float* window = hannWindow_.data();
  const float* weights = melFilterbankFlat_.data();
  const float* power = powerSpec_.data();
  for (std::int64_t t = 0; t < frames; ++t) {
    if (copied && copied(t)) continue;
    if (dft_) {
      float* frame = dft_->input().data();
      // The product below writes just the covered stretch, so the margins and any uncovered tail
      // have to be cleared for each frame.
      std::fill_n(frame, nFFT_, 0.0f);
      const std::int64_t start = t * hopLength_ + windowOffset;
      // Frames near the end can run past the padded signal. With the defaults and 1,680 samples,
      // the last of 12 frames starts at 1,816 of 2,192 and covers 376 samples; a frame wholly past
      // the end is transformed as silence.
      const std::int64_t covered = std::min(signalLength - start, winLength_);
      if (covered > 0) {
        // Three distinct buffers: said so, the product runs in vector lanes (same values).
        const float* __restrict s = padded_.data() + start;
        const float* __restrict w = window;
        float* __restrict target = frame + windowOffset;
        for (std::int64_t k = 0; k < covered; ++k) target[k] = s[k] * w[k];
      }
      dft_->powerSpectrum(powerSpec_.data());
    }
    float* energies = bandEnergies_.data();
    for (std::size_t band = 0; band < bandSpans_.size(); ++band) {
      const BandSpan span = bandSpans_[band];
      const float* w = weights + span.weights;
      const float* p = power + span.firstBin;
      float sum = 0.0f;
      for (std::size_t j = 0; j < span.count; ++j) sum += w[j] * p[j];
      energies[band] = sum;
    }
    logInPlace(energies, bandSpans_.size());
    float* column = out + t * frameStride;
    for (std::size_t band = 0; band < bandSpans_.size(); ++band) {
      column[static_cast<std::int64_t>(band) * bandStride] = energies[band];
    }
  }
}

// Pads and filters the chunk, sets up the copy test if an advance is given, runs the frame loop,
// then stores this call's state for the next one. Copying starts with the second call that passes
// an advance, so the first chunk of a stream must pass one too.
AudioMelSpectrogram::FlatFeatures AudioMelSpectrogram::computeFlat(std::span<const float> audio,
                                                                   float lastAudioSample,
                                                                   std::optional<std::int64_t> advanceSamples) {
  const auto length = static_cast<std::int64_t>(audio.size());
  const std::int64_t pad = nFFT_ / 2;
  const std::int64_t frames = (length + 2 * pad - winLength_) / hopLength_ + 1;
  FlatFeatures result;
  lastCopiedFrames_ = 0;
  // Too little audio yields a single all-zero frame with melLength 0. Clearing previousFrames_
  // makes the next call compute all its frames.
  if (frames <= 0 || audio.empty()) {
    previousFrames_ = 0;
    result.mel.assign(static_cast<std::size_t>(nMels_), 0.0f);
    result.numFrames = 1;
    return result;
  }
  // Rounds up to a multiple of padTo: 11 frames with padTo 8 become 8 * (10 / 8 + 1) = 16. The
  // added frames keep the zeros assigned below, not the logarithm of the floor.
  const std::int64_t outputFrames = padTo_ * ((frames - 1) / padTo_ + 1);
  preparePadded(audio, lastAudioSample, pad, true);
  result.mel.assign(static_cast<std::size_t>(nMels_ * outputFrames), 0.0f);
  std::function<bool(std::int64_t)> copied;
  if (!advanceSamples) previousFrames_ = 0;
  if (advanceSamples && *advanceSamples >= 0 && *advanceSamples % hopLength_ == 0 && previousFrames_ > 0) {
    const std::int64_t later = *advanceSamples / hopLength_;
    const std::int64_t windowOffset = (nFFT_ - winLength_) / 2;
    const auto paddedLength = static_cast<std::int64_t>(padded_.size());
    const auto previousLength = static_cast<std::int64_t>(previousPadded_.size());
    // Maps frame t to the earlier frame at the same place in the stream: an advance of 1,600
    // samples with a hop of 160 means frame t + 10. The lambda refers to locals and members, so it
    // is valid only during this call.
    copied = [&, later, windowOffset, paddedLength, previousLength](std::int64_t t) {
      const std::int64_t source = t + later;
      if (source >= previousFrames_) return false;
      const std::int64_t start = t * hopLength_ + windowOffset;
      const std::int64_t sourceStart = source * hopLength_ + windowOffset;
      const std::int64_t covered = std::min(paddedLength - start, winLength_);
      // Both windows must cover equally many samples and match byte for byte. Frames touching the
      // zero padding or the first filtered sample usually differ from the earlier call and are
      // then computed afresh.
      if (covered <= 0 || std::min(previousLength - sourceStart, winLength_) != covered ||
          std::memcmp(padded_.data() + start, previousPadded_.data() + sourceStart,
                      static_cast<std::size_t>(covered) * sizeof(float)) != 0) {
        return false;
      }
      for (std::int64_t band = 0; band < nMels_; ++band) {
        result.mel[static_cast<std::size_t>(band * outputFrames + t)] =
            previousMel_[static_cast<std::size_t>(band * previousStride_ + source)];
      }
      ++lastCopiedFrames_;
      return true;
    };
  }
  computeFrames(frames, result.mel.data(), outputFrames, 1, copied);
  result.melLength = frames;
  result.numFrames = outputFrames;
  if (!advanceSamples) return result;
  // Kept for the next call of the stream (the padded signal's storage is swapped, not copied).
  previousPadded_.swap(padded_);
  // Copied rather than moved because the caller receives the result. The stride is stored with it,
  // as the next call may have a different row length.
  previousMel_ = result.mel;
  previousStride_ = outputFrames;
  previousFrames_ = frames;
  return result;
}

// Shares the padding and frame loop with computeFlat but leaves its stored stream state alone, so
// calls to the two can be mixed.
AudioMelSpectrogram::FlatFeatures AudioMelSpectrogram::computeFlatTransposed(
    std::span<const float> audio, float lastAudioSample, PaddingMode paddingMode,
    std::optional<std::int64_t> expectedFrameCount) {
  const auto length = static_cast<std::int64_t>(audio.size());
  const std::int64_t pad = paddingMode == PaddingMode::center ? nFFT_ / 2 : 0;
  // Pre-padded input is counted in whole DFT frames, centred input in windows over the padded
  // signal. With the defaults, 1,600 samples give 7 frames pre-padded and 11 centred.
  const std::int64_t available = paddingMode == PaddingMode::prePadded
                                     ? std::max<std::int64_t>((length - nFFT_) / hopLength_ + 1, 0)
                                     : (length + 2 * pad - winLength_) / hopLength_ + 1;
  // An expected count replaces the derived one even when it is larger; frames beyond the signal
  // then come out as silence.
  const std::int64_t frames = expectedFrameCount.value_or(available);
  FlatFeatures result;
  if (frames <= 0 || audio.empty()) {
    result.mel.assign(static_cast<std::size_t>(nMels_), 0.0f);
    result.numFrames = 1;
    return result;
  }
  const std::int64_t outputFrames = padTo_ * ((frames + padTo_ - 1) / padTo_);
  preparePadded(audio, lastAudioSample, pad, false);
  result.mel.assign(static_cast<std::size_t>(nMels_ * outputFrames), 0.0f);
  computeFrames(frames, result.mel.data(), 1, nMels_);
  result.melLength = frames;
  result.numFrames = outputFrames;
  return result;
}

}  // namespace vocastrand
