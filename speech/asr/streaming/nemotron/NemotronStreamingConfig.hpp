#pragma once
// The geometry of the Nemotron English streaming models: the three published chunk lengths, the
// model geometry read from a model folder's "metadata.json", and the log-mel front end that turns a
// chunk of 16 kHz samples into the encoder's [1, bands, frames] layout.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"
#include "speech/catalog/Repo.hpp"
#include "speech/foundation/AudioMelSpectrogram.hpp"

namespace vocastrand::asr::streaming {

enum class NemotronChunkSize { ms2240 = 2240, ms1120 = 1120, ms560 = 560 };

namespace NemotronChunkSizes {
const std::vector<NemotronChunkSize>& allCases();
std::optional<NemotronChunkSize> fromRawValue(std::int64_t milliseconds);
catalog::Repo repo(NemotronChunkSize size);
// "nemotron_coreml_" + milliseconds + "ms": the chunk size's subfolder in the published repository.
std::string subdirectory(NemotronChunkSize size);
}  // namespace NemotronChunkSizes

struct NemotronStreamingConfig {
  std::int64_t sampleRate = 16000;
  std::int64_t melFeatures = 128;
  std::int64_t chunkMelFrames = 224;
  std::int64_t chunkMs = 2240;
  std::int64_t preEncodeCache = 9;
  std::int64_t totalMelFrames = 233;
  std::int64_t vocabSize = 1024;
  std::int64_t blankIdx = 1024;
  std::int64_t encoderDim = 1024;
  std::int64_t decoderHidden = 640;
  std::int64_t decoderLayers = 2;
  std::vector<std::int64_t> cacheChannelShape{1, 24, 70, 1024};
  std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};

  // The 2240-ms geometry.
  NemotronStreamingConfig() = default;

  // Reads "metadata.json" (the file itself). A key that is missing or not an integer (224.0 counts,
  // 224.5 and "224" do not) falls back to the 1120-ms value; a shape that is not an array of integers
  // falls back likewise. Throws the file-reading error when unreadable, ASRError::processingFailed
  // "Invalid metadata.json format" when it is not JSON or not an object, and processingFailed naming
  // the key for a geometry the recognizer cannot run (MetadataJson::validateGeometry).
  static NemotronStreamingConfig fromFile(const std::filesystem::path& metadataFile);

  // chunkMelFrames × 160.
  std::int64_t chunkSamples() const noexcept { return chunkMelFrames * 160; }
};

// Log-mel features for one chunk: 512-point DFT, hop 160, symmetric 400-sample Hann window, mel
// bands from 0 to 8000 Hz, pre-emphasis 0.97, additive floor 2^-24, centre padding; every call starts
// afresh (no carried samples), giving 1 + ⌊(N + 112) / 160⌋ frames for N samples.
// Not thread-safe (the front end's scratch is reused): one per recognizer, used under its lock.
class NemotronMelExtractor {
 public:
  explicit NemotronMelExtractor(std::int64_t nMels);
  std::int64_t nMels() const noexcept { return nMels_; }
  // float32 [1, nMels, frames], element [0, m, t] = band m of frame t.
  std::shared_ptr<platform::ml::MLMultiArray> melSpectrogram(const std::vector<float>& samples);

 private:
  std::int64_t nMels_;
  std::shared_ptr<AudioMelSpectrogram> mel_;
};

}  // namespace vocastrand::asr::streaming
