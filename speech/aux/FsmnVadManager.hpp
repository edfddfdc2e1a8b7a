#pragma once
// The FSMN voice-activity detector for whole recordings: a preprocessor turns 16 kHz samples into
// 400-value feature frames every 10 ms, a scorer gives each frame a silence probability, and the
// fixed state machine of FsmnVadSegmenter turns them into millisecond segments. No streaming, no
// settings.
//
// Model contract (float32): preprocessor "waveform" [1, N] (samples × 32768) -> "features"
// [1, F, 400]; scorer "feats" [1, B, 400] (the F frames, then zero frames up to B, the smallest of
// 512, 1024, 2048 and 3072 that holds them) -> "scores" [1, B, K], element 0 of each frame the
// silence probability. Audio runs in chunks of at most 488320 samples (30.52 s) that overlap by two
// frames; the first two frames of every later chunk are dropped.
//
// FsmnVadManager is an actor (one lock; detect calls run one at a time). Missing model files and
// missing outputs fail with ASRError::processingFailed.
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/aux/FsmnVadSegmenter.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/models/DownloadTypes.hpp"

namespace vocastrand::aux {

struct FsmnVadModels {
  std::shared_ptr<platform::ml::MLModel> preprocessor;  // "FsmnVadPreprocessor"
  std::shared_ptr<platform::ml::MLModel> scorer;        // "FsmnVad"

  // download(false, …) then load(from:).
  static FsmnVadModels downloadAndLoad(const models::ProgressHandler& progressHandler = {}, std::stop_token stop = {});
  // Makes sure the model folder (<models root>/fsmn-vad) holds both models and returns it; with
  // `force` the folder is deleted first (failures ignored). Download errors pass through.
  static std::filesystem::path download(bool force = false, const models::ProgressHandler& progressHandler = {},
                                        std::stop_token stop = {});
  // Loads the preprocessor (CPU only), then the scorer (CPU and Neural Engine), each compiled or
  // from its package. Throws ASRError::processingFailed("FSMN-VAD model not found: <name>") when a
  // model has neither form.
  static FsmnVadModels load(const std::filesystem::path& folder);
  static bool modelsExist(const std::filesystem::path& folder);
};

class FsmnVadManager {
 public:
  static constexpr std::int64_t maxChunkSamples = 488320;
  static constexpr std::int64_t samplesPerFrame = 160;
  static constexpr std::int64_t featureSize = 400;

  explicit FsmnVadManager(FsmnVadModels models);
  static std::unique_ptr<FsmnVadManager> load(const models::ProgressHandler& progressHandler = {},
                                              std::stop_token stop = {});

  // Converts the file to 16 kHz mono first (conversion errors pass through).
  std::vector<FsmnVadSegment> detect(const std::filesystem::path& audioFile);
  // Segments of 16 kHz mono samples; a failing chunk fails the call (no partial segments).
  std::vector<FsmnVadSegment> detect(std::span<const float> audio);
  // The silence probability of every 10-ms frame of the audio, chunk after chunk.
  std::vector<float> silenceProbabilities(std::span<const float> audio);

 private:
  std::vector<float> silenceProbabilitiesLocked(std::span<const float> audio) const;
  std::vector<float> chunkSilence(std::span<const float> chunk) const;

  FsmnVadModels models_;
  std::mutex lock_;
};

}  // namespace vocastrand::aux
