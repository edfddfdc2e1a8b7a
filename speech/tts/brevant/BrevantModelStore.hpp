#pragma once
// Gets the Brevant models onto the machine and into memory. BrevantResourceDownloader makes the
// variant's nine compiled models present in <root>/brevant-v2-coreml/<variant> (root: the
// caller's folder, else the default cache root), downloading the variant's repository when any is
// missing. BrevantModelStore loads the encoder at loadIfNeeded() and each decoder bucket on the
// first request for a frame count it fits, and keeps them until unload().
//
// Thread safety: the store is an actor; every member takes its lock for its whole run (loading
// and downloading included). The models handed out are shared and may run on any thread.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/ml/MLModel.hpp"
#include "speech/models/DownloadTypes.hpp"
#include "speech/tts/brevant/BrevantConstants.hpp"

namespace vocastrand::tts::brevant {

namespace BrevantResourceDownloader {
// The variant's model folder, downloaded unless every required name exists there (files are not
// validated further). Throws BrevantError::downloadFailed(<the error>); a cancellation passes on.
std::filesystem::path ensureModels(BrevantVariant variant, const std::optional<std::filesystem::path>& directory,
                                   const models::ProgressHandler& progressHandler = {}, std::stop_token stop = {});
}  // namespace BrevantResourceDownloader

class BrevantModelStore {
 public:
  using ComputeUnits = platform::ml::MLComputeUnits;
  using ModelPtr = platform::ml::MLModelPtr;

  struct Synthesizer {
    ModelPtr model;
    int bucket;
  };

  // Loads nothing. An absent directory means the default cache root.
  BrevantModelStore(BrevantVariant variant, std::optional<std::filesystem::path> directory, ComputeUnits computeUnits);

  // Returns at once when the encoder is loaded; otherwise makes the models present and loads the
  // encoder. Throws the downloader's errors, modelFileNotFound(<file>) and corruptedModel.
  void loadIfNeeded(std::stop_token stop = {});
  // The loaded encoder, or notInitialized.
  ModelPtr encoder() const;
  // The decoder of the smallest bucket of at least `frames` frames, loaded once. Throws
  // durationOverflow(frames, 2048) above 2048 (before any file access), notInitialized before
  // loadIfNeeded(), and the loader's errors (nothing cached on failure).
  Synthesizer synthesizer(long long frames);
  // The smallest bucket of at least `frames`; durationOverflow above 2048.
  static int bucketFor(long long frames);
  // Drops every loaded model; the model folder stays known.
  void unload();

  BrevantVariant variant() const noexcept { return variant_; }
  const std::optional<std::filesystem::path>& directory() const noexcept { return directory_; }
  // The buckets whose decoder is loaded, ascending.
  std::vector<int> loadedBuckets() const;

 private:
  const BrevantVariant variant_;
  const std::optional<std::filesystem::path> directory_;
  const ComputeUnits computeUnits_;

  mutable std::mutex mutex_;
  ModelPtr encoderModel_;
  std::map<int, ModelPtr> bucketModels_;
  std::optional<std::filesystem::path> repoDirectory_;
};

}  // namespace vocastrand::tts::brevant
