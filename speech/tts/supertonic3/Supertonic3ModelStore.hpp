#pragma once
// Loads the Supertonic-3 configuration and models once and hands them to the synthesizer: the
// text encoder, duration predictor and vocoder, and the vector estimator of the chosen variant
// (one flexible-length model, or the fixed-length models of 128, 256 and 512 latent frames, each
// loaded on its first use and kept).
//
// A model that fails to open is treated as a damaged download: the repository folder (for a
// bucket model, that model's folder) is deleted, downloaded again and the load tried once more
// (LoadRecovery; never in offline mode, on a cancellation or a transient network failure).
//
// Compute units: text encoder, duration predictor and vocoder take the store's choice; the dynamic
// quantised estimator runs on CPU and GPU, the bucketed ones on CPU and Neural Engine (CPU only when
// the store's choice is CPU only); the fp16 estimator takes the store's choice.
//
// Thread safety: an actor. Every member takes the store's lock for its whole run (loading and
// downloading included), so calls run one at a time; the models handed out are shared and may
// run predictions on any thread.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/tts/supertonic3/Supertonic3Config.hpp"

namespace vocastrand::tts::supertonic3 {

class Supertonic3ModelStore {
 public:
  using ComputeUnits = platform::ml::MLComputeUnits;
  using ModelPtr = platform::ml::MLModelPtr;

  struct EstimatorChoice {
    ModelPtr model;
    std::int64_t paddedLength = 0;  // the frames the model works on (the request, or its bucket)
  };

  // Loads nothing. An absent directory means the default models root.
  Supertonic3ModelStore(std::optional<std::filesystem::path> directory, ComputeUnits computeUnits,
                        Supertonic3VectorEstimator vectorEstimator);

  // Returns at once when the text encoder is loaded. Otherwise: makes the repository present
  // (Supertonic3ResourceDownloader::ensureModels), reads "tts.json" (a file that does not decode
  // logs a warning and keeps the defaults), loads the three shared models and, for the flexible
  // variants, the estimator. Throws the downloader's errors, modelFileNotFound(<file>) and
  // corruptedModel(<file>, <the error as text>) after the recovery's second attempt.
  void loadIfNeeded(std::stop_token stop = {});

  // The loaded model, or Supertonic3Error::notInitialized.
  ModelPtr textEncoder() const;
  ModelPtr durationPredictor() const;
  ModelPtr vocoder() const;

  // Flexible variants: their model with the requested length. Bucketed: the first of 128, 256, 512
  // at least as long (loaded on first use); a length above 512 throws inferenceFailed
  // ("vector_estimator", "latent length <n> exceeds largest ANE bucket 512; use a dynamic
  // VectorEstimator"). notInitialized without a loaded model or repository folder.
  EstimatorChoice vectorEstimator(std::int64_t latentLength, std::stop_token stop = {});

  // The repository folder (kept by unload()), or notInitialized.
  std::filesystem::path repoDir() const;
  std::filesystem::path unicodeIndexerURL() const;
  Supertonic3Config config() const;

  // Drops every model; the folder and configuration stay.
  void unload();

  // The buckets whose models are loaded, ascending.
  std::vector<std::int64_t> loadedBuckets() const;
  const std::optional<std::filesystem::path>& directory() const noexcept { return directory_; }
  ComputeUnits computeUnits() const noexcept { return computeUnits_; }
  const Supertonic3VectorEstimator& vectorEstimatorOption() const noexcept { return veOption_; }

 private:
  void loadFromFolder(const std::filesystem::path& repo);
  ModelPtr loadModel(const std::filesystem::path& repo, const std::string& fileName, ComputeUnits units) const;
  ModelPtr loaded(const ModelPtr& model) const;
  std::filesystem::path ensureFiles(std::stop_token stop) const;
  ComputeUnits estimatorUnits() const;

  const std::optional<std::filesystem::path> directory_;
  const ComputeUnits computeUnits_;
  const Supertonic3VectorEstimator veOption_;

  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> repoDirectory_;
  ModelPtr textEncoderModel_;
  ModelPtr durationPredictorModel_;
  ModelPtr vocoderModel_;
  ModelPtr vectorEstimatorModel_;
  std::map<std::int64_t, ModelPtr> bucketModels_;
  Supertonic3Config config_;
};

}  // namespace vocastrand::tts::supertonic3
