#pragma once
// Tiny offline-diarizer models for tests and benchmarks, written with ModelForge with the real
// feature names, shapes and data types, and arithmetic a test can plan. The models hear tones:
// a "speaker" is a sine at 300 Hz (local speaker 0) or 1200 Hz (local speaker 1).
//
// Segmentation ("audio" float32 [n, 1, 160000], n from 1 to 32 → "segments" [n, 589, 7]): frame f
// reads the 270 samples from 270·f and measures the amplitude of both tones (quadrature
// projection); each tone counts as present in proportion to its amplitude up to 0.1 (present =
// clamp(amplitude / 0.1, 0, 1)). The scores are 10 × the chance of each class: class 0 (neither)
// (1 − a)(1 − b), class 1 (300 Hz) a(1 − b), class 2 (1200 Hz) (1 − a)b, class 4 (both) ab, the
// other classes 0. A tone of amplitude ≥ 0.1 thus wins its class by a wide margin.
//   `scripted`: the class of frame f is instead the value of sample 270·f rounded to an integer
//   (clamped to the classes); scores are 10 for that class and 0 elsewhere, so a test writes the
//   class it wants into the audio. `classes` sets C (9 gives a class the powerset lacks).
//   `null`: zeros of the output shape, whatever the audio (for measuring the code around it).
//   `twoDimensional`: answers [589, C], the scores of the first window only.
//   `outputName`: the output's name ("segments"; "log_probs" and others for the fallbacks).
//
// FBANK ("audio" float32 [1, 1, 160000] → "fbank_features" [1, 1, 80, 998]): band log-energies of
// torch.stft (n_fft 400, hop 160, Hann window, no centring): band b = ln(power of bins 2b + 1 and
// 2b + 2 + 1e-6), 40 Hz per bin, so a 300-Hz tone lights band 3 and a 1200-Hz tone band 14.
//
// Embedding ("fbank_features" [1, 1, 80, 998] + "weights" [1, 589] → "embedding" [1, 256]): the
// weights are spread over the 998 FBANK frames by nearest index (frame t takes weight
// ⌊t · n / 998⌋ of n); m = the weighted mean band profile, Σ_t w_t F[b, t] / (Σ_t w_t + 1e-6),
// less its mean over the bands (so that only the profile's shape counts); element
// k = Σ_b m_b · sin(0.05 (k + 1) b + k). Tones of different pitch thus point in different directions. The weights input's declared shape, enumerated
// shapes or ranges can be changed to exercise the extractor's binding.
//
// PLDA rho ("embeddings" float32 [n, 256], n from 1 to 32 → "rho" [n, 128]): embeddings ×
// pldaRhoMatrix(). Faulty variants answer fewer values per row or another element type.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/ml/MLModelDescription.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace testsupport {

class FakeHub;

inline constexpr std::int64_t diarizationWindowSamples = 160000;
inline constexpr std::int64_t segmentationFrames = 589;
inline constexpr std::int64_t segmentationHop = 270;
inline constexpr std::int64_t fbankBins = 80;
inline constexpr std::int64_t fbankFrames = 998;

struct SegmentationForgeOptions {
  std::int64_t classes = 7;
  bool scripted = false;
  bool null = false;
  bool twoDimensional = false;
  std::string outputName = "segments";
};

struct FbankForgeOptions {
  std::vector<std::int64_t> audioShape{1, 1, diarizationWindowSamples};
  std::string outputName = "fbank_features";
  bool omitAudioInput = false;  // names the input "waveform" instead of "audio"
};

struct EmbeddingForgeOptions {
  std::vector<std::int64_t> weightsShape{1, segmentationFrames};
  std::vector<std::vector<std::int64_t>> weightsEnumerated;  // non-empty: an enumerated input
  std::vector<platform::ml::MLShapeRange> weightsRanges;     // non-empty: a ranged input
  std::string outputName = "embedding";
  bool omitWeightsInput = false;  // names the input "mask" instead of "weights"
};

struct PldaRhoForgeOptions {
  std::int64_t rhoValues = 128;  // values per row (fewer makes a faulty model)
  platform::ml::MLMultiArrayDataType outputType = platform::ml::MLMultiArrayDataType::float32;
  std::string outputName = "rho";
};

std::filesystem::path writeOfflineSegmentationModel(const std::filesystem::path& folder,
                                                    const SegmentationForgeOptions& options = {});
std::filesystem::path writeOfflineFbankModel(const std::filesystem::path& folder, const FbankForgeOptions& options = {});
std::filesystem::path writeOfflineEmbeddingModel(const std::filesystem::path& folder,
                                                 const EmbeddingForgeOptions& options = {});
std::filesystem::path writeOfflinePldaRhoModel(const std::filesystem::path& folder,
                                               const PldaRhoForgeOptions& options = {});

// The 256 × 128 matrix of the PLDA rho model, row-major: cos(0.01 (i + 1)(j + 1)) / 16.
const std::vector<float>& pldaRhoMatrix();

// "plda-parameters.json" with `psi` as little-endian float32 bytes in tensors.psi.data_base64
// (standard base64, wrapped every `lineLength` characters when above 0).
std::string pldaParametersJSON(const std::vector<float>& psi, std::size_t lineLength = 0);
std::string base64Encoded(const std::string& bytes, std::size_t lineLength = 0);

// Writes the four compiled models ("Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc",
// "PldaRho.mlmodelc") and "plda-parameters.json" (psi: 128 ones) into `folder`; returns it.
std::filesystem::path writeOfflineDiarizerSet(const std::filesystem::path& folder);
// Publishes a set written by writeOfflineDiarizerSet as the repository of the diarizer models.
void publishOfflineDiarizerSet(const FakeHub& hub, const std::filesystem::path& folder);

// Mono 16-kHz audio of `seconds` seconds holding, in each [start, end) span, a sine of `hertz`
// with `amplitude` (overlapping spans add up).
struct ToneSpan {
  double start;
  double end;
  double hertz;
  float amplitude = 0.5F;
};
std::vector<float> toneAudio(double seconds, const std::vector<ToneSpan>& spans);

}  // namespace testsupport
