#pragma once
// Log-mel features for the recognition and diarization models: a Hann window, a Slaney-style mel
// filterbank and a forward DFT are built once; every frame then runs in preallocated scratch. The
// band energies of a frame take their logarithm together, eight lanes at a time where the CPU
// allows (platform::dsp::vectorLog, within a few units in the last place of the C library's).
//
// Three output forms:
//   compute            offline: no padding, no preemphasis, window at the start of each frame;
//                      nested 1 x nMels x T.
//   computeFlat        streaming: centre padding and preemphasis; flat and mel-major
//                      (nMels rows of numFrames values).
//   computeFlatTransposed  streaming: centre or pre-padded input, optional frame count; flat and
//                      frame-major (numFrames rows of nMels values).
// The flat forms allocate nothing per frame (the padded signal and the output are the only
// allocations of a call, and the padded-signal scratch keeps its capacity between calls).
//
// Not thread-safe: the flat forms write the object's scratch, so one instance serves one caller
// at a time. compute() only reads the configuration and may run concurrently with anything.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace platform::dsp {
class RealDft;
}

namespace vocastrand {

class AudioMelSpectrogram {
 public:
  // center: the signal is padded by nFFT/2 zeros at each end; prePadded: the caller did it.
  enum class PaddingMode { center, prePadded };
  // additive: ln(v + logFloor); clamped: ln(max(v, logFloor)).
  enum class LogFloorMode { additive, clamped };

  static constexpr float defaultPreemph = 0.97f;
  static constexpr float defaultLogFloor = 5.9604645e-8f;  // 2^-24

  struct Features {
    std::vector<std::vector<std::vector<float>>> mel;  // 1 x nMels x melLength
    std::int64_t melLength = 0;
  };
  struct FlatFeatures {
    std::vector<float> mel;
    std::int64_t melLength = 0;  // frames computed
    std::int64_t numFrames = 0;  // frames in `mel` (melLength rounded up to padTo)
  };

  // Throws std::invalid_argument for settings that would read outside the frame: a hop below 1,
  // negative sizes, a window longer than the DFT, a sample rate below 1, a symmetric window of
  // length 1 (its divisor would be 0).
  explicit AudioMelSpectrogram(std::int64_t sampleRate = 16000, std::int64_t nMels = 128, std::int64_t nFFT = 512,
                               std::int64_t hopLength = 160, std::int64_t winLength = 400,
                               float preemph = defaultPreemph, std::int64_t padTo = 1,
                               float logFloor = defaultLogFloor, LogFloorMode logFloorMode = LogFloorMode::additive,
                               bool windowPeriodic = false);
  ~AudioMelSpectrogram();
  AudioMelSpectrogram(const AudioMelSpectrogram&) = delete;
  AudioMelSpectrogram& operator=(const AudioMelSpectrogram&) = delete;

  std::int64_t sampleRate() const noexcept { return sampleRate_; }
  std::int64_t nFFT() const noexcept { return nFFT_; }
  std::int64_t hopLength() const noexcept { return hopLength_; }
  std::int64_t winLength() const noexcept { return winLength_; }
  std::int64_t nMels() const noexcept { return nMels_; }
  std::int64_t padTo() const noexcept { return padTo_; }
  float fMin() const noexcept { return fMin_; }
  float fMax() const noexcept { return fMax_; }
  float preemph() const noexcept { return preemph_; }
  float logFloor() const noexcept { return logFloor_; }
  LogFloorMode logFloorMode() const noexcept { return logFloorMode_; }
  bool windowPeriodic() const noexcept { return windowPeriodic_; }
  float padValue() const noexcept { return 0.0f; }

  Features compute(std::span<const float> audio) const;
  // `lastAudioSample` is the last sample of the previous chunk of the same stream (0 at first).
  // `advanceSamples`, for chunks of a stream that overlap: how far this call's audio starts after
  // the previous call's. A frame whose padded window holds, bit for bit, the samples of the frame
  // that many samples later in the previous call is copied from it instead of computed again (the
  // same computation on the same numbers: the result is identical); every other frame, and every
  // frame when the advance is not given or not a whole number of hops, is computed.
  FlatFeatures computeFlat(std::span<const float> audio, float lastAudioSample = 0.0f,
                           std::optional<std::int64_t> advanceSamples = std::nullopt);
  // How many frames the last computeFlat call copied from the call before it.
  std::int64_t lastCopiedFrames() const noexcept { return lastCopiedFrames_; }
  FlatFeatures computeFlatTransposed(std::span<const float> audio, float lastAudioSample = 0.0f,
                                     PaddingMode paddingMode = PaddingMode::center,
                                     std::optional<std::int64_t> expectedFrameCount = std::nullopt);

  std::vector<std::vector<float>> getFilterbank() const { return melFilterbank_; }
  std::vector<float> getHannWindow() const { return hannWindow_; }

  static std::vector<float> createHannWindow(std::int64_t length, bool periodic);
  static std::vector<std::vector<float>> createMelFilterbank(std::int64_t nFFT, std::int64_t nMels,
                                                             std::int64_t sampleRate, float fMin, float fMax);
  // Slaney mel scale in single precision.
  static float hertzToMel(float hertz);
  static float melToHertz(float mel);

 private:
  // Where a band's non-zero weights lie: bins [firstBin, firstBin + count), whose weights start at
  // melFilterbankFlat_[weights].
  struct BandSpan {
    std::size_t weights = 0;
    std::size_t firstBin = 0;
    std::size_t count = 0;
  };

  std::int64_t binCount() const noexcept { return nFFT_ / 2 + 1; }
  // The logarithm of each band energy in place, with the floor applied (eight lanes at a time).
  void logInPlace(float* energies, std::size_t count) const noexcept;
  // Fills padded_ with `audio` at offset `pad`, zeros around it, preemphasis applied.
  void preparePadded(std::span<const float> audio, float lastAudioSample, std::int64_t pad, bool alwaysPreemph);
  // Frames 0 ... frames-1 of padded_, written to out[m * bandStride + t * frameStride]. Frames
  // for which `copied(t)` returns true were written by it and are not computed.
  void computeFrames(std::int64_t frames, float* out, std::int64_t bandStride, std::int64_t frameStride,
                     const std::function<bool(std::int64_t)>& copied = {});
  std::vector<float> computePowerSpectrum(const std::vector<float>& frame, platform::dsp::RealDft* dft) const;
  std::vector<float> applyMelFilterbank(const std::vector<float>& powerSpec) const;

  std::int64_t sampleRate_;
  std::int64_t nFFT_;
  std::int64_t hopLength_;
  std::int64_t winLength_;
  float fMin_ = 0.0f;
  float fMax_;
  float preemph_;
  float logFloor_;
  LogFloorMode logFloorMode_;
  std::int64_t nMels_;
  std::int64_t padTo_;
  bool windowPeriodic_;
  std::vector<float> hannWindow_;
  std::vector<std::vector<float>> melFilterbank_;
  std::vector<float> melFilterbankFlat_;  // nMels x bins, row-major
  std::vector<BandSpan> bandSpans_;
  std::unique_ptr<platform::dsp::RealDft> dft_;  // absent when nFFT is 0
  std::vector<float> powerSpec_;
  std::vector<float> padded_;
  std::vector<float> bandEnergies_;  // one frame's nMels energies, then their logarithms
  // computeFlat's previous call, for frames the next call can copy: its padded signal, its output
  // (mel-major, previousStride_ values per band) and its computed frames (0: nothing to copy).
  std::vector<float> previousPadded_;
  std::vector<float> previousMel_;
  std::int64_t previousStride_ = 0;
  std::int64_t previousFrames_ = 0;
  std::int64_t lastCopiedFrames_ = 0;
};

}  // namespace vocastrand
