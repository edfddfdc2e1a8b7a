#pragma once
// Loads the StyleTTS2 stage models and hands them to the synthesizer: the eight default models at
// loadIfNeeded(), the BERT and sampler models of the token-axis buckets 64, 128 and 256 on first
// demand (downloaded then, when missing). Token counts up to 57 use the default models.
//
// Compute units per stage (recorded only on Linux): text encoder, duration predictor, F0 source
// and upsampling decoder always cpuOnly; BERT, sampler and bucket models `all`, reference encoder
// `cpuAndGPU`, decoder front `cpuAndNeuralEngine`, each cpuOnly when the store's choice is cpuOnly.
//
// Thread safety: an actor; every member takes the store's lock for its whole run (loading and
// downloading included). The models handed out are shared and may run on any thread.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/ml/MLModel.hpp"

namespace vocastrand::tts::styletts2 {

class StyleTTS2ModelStore {
 public:
  using ComputeUnits = platform::ml::MLComputeUnits;
  using ModelPtr = platform::ml::MLModelPtr;

  // Loads nothing. An absent directory means the default cache root.
  StyleTTS2ModelStore(std::optional<std::filesystem::path> directory, ComputeUnits computeUnits);

  // Returns at once when loaded; otherwise makes the default files present
  // (StyleTTS2ResourceDownloader::ensureDefaultModels) and loads the eight models in stage order.
  // Throws the downloader's errors, modelFileNotFound(<file>) and corruptedModel(<file>, <error>);
  // models loaded before a failure stay.
  void loadIfNeeded(std::stop_token stop = {});

  // The loaded model, or StyleTTS2Error::notInitialized.
  ModelPtr textEncoder() const;
  ModelPtr bert() const;
  ModelPtr refEncoder() const;
  ModelPtr fusedDiffusionSampler() const;
  ModelPtr durationPredictor() const;
  ModelPtr fusedF0nHarSource() const;
  ModelPtr decoderPre() const;
  ModelPtr decoderUpsample() const;

  // The default model for up to 57 tokens, else the bucket's (loaded once, downloaded when
  // missing). Throws noBucketAvailable above 256, notInitialized without a loaded default model or
  // a repository folder, and the downloader's and loader's errors.
  ModelPtr bertModel(long tokenCount, std::stop_token stop = {});
  ModelPtr samplerModel(long tokenCount, std::stop_token stop = {});

  // The smallest of 64, 128, 256 that is at least the count; noBucketAvailable above 256.
  static int resolveBucket(long tokenCount);

  // The repository folder (kept by unload()), or notInitialized.
  std::filesystem::path repoDir() const;
  // Drops every model; the repository folder stays.
  void unload();

  // The buckets whose BERT (resp. sampler) model is loaded, ascending.
  std::vector<int> loadedBertBuckets() const;
  std::vector<int> loadedSamplerBuckets() const;
  ComputeUnits computeUnits() const noexcept { return computeUnits_; }

 private:
  enum class Stage { bert, sampler };
  ModelPtr bucketModel(Stage stage, long tokenCount, std::stop_token stop);
  ModelPtr loadModel(const std::filesystem::path& repo, const std::string& fileName, ComputeUnits units) const;
  ComputeUnits unitsIfAllowed(ComputeUnits wanted) const;
  ModelPtr loaded(const ModelPtr& model) const;

  const std::optional<std::filesystem::path> directory_;
  const ComputeUnits computeUnits_;

  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> repoDirectory_;
  ModelPtr textEncoderModel_;
  ModelPtr bertModel_;
  ModelPtr refEncoderModel_;
  ModelPtr fusedDiffusionSamplerModel_;
  ModelPtr durationPredictorModel_;
  ModelPtr fusedF0nHarSourceModel_;
  ModelPtr decoderPreModel_;
  ModelPtr decoderUpsampleModel_;
  std::map<int, ModelPtr> bucketBertModels_;
  std::map<int, ModelPtr> bucketSamplerModels_;
};

}  // namespace vocastrand::tts::styletts2
