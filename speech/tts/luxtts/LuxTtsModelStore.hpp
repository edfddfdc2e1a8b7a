#pragma once
// Owns the loaded LuxTTS models: the variant's text encoder and flow-matching decoder with the
// token table (loaded together by loadIfNeeded), and the two vocoders (282 and 555 generated
// frames), each loaded on its first request.
//
// Compute units (recorded only on Linux): the override when given; else the encoder and decoder
// run with cpuAndNeuralEngine for the variant "ane" and cpuAndGPU otherwise, the vocoders with
// cpuAndGPU.
//
// Thread safety: an actor; every member takes the store's lock for its whole run (downloading and
// loading included). Models are handed out as shared pointers, so unload() never frees a model
// under a prediction that is running on it.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/ml/MLModel.hpp"
#include "speech/models/DownloadTypes.hpp"
#include "speech/tts/luxtts/LuxTtsTokenizer.hpp"

namespace vocastrand::luxtts {

class LuxTtsModelStore {
 public:
  using ComputeUnits = platform::ml::MLComputeUnits;
  using ModelPtr = platform::ml::MLModelPtr;

  // Loads nothing. An absent directory means the default cache root.
  LuxTtsModelStore(std::optional<std::filesystem::path> directory, std::string variant,
                   std::optional<ComputeUnits> computeUnitsOverride);

  // Returns at once when the text encoder is loaded; otherwise makes the files present
  // (LuxTtsResourceDownloader::ensureModels, whose errors pass on) and loads the text encoder, the
  // decoder and the token table, in that order. Throws modelFileNotFound(<file>),
  // corruptedModel(<file>, <error>) and the table's tokenizerFailed; what loaded before a failure
  // stays.
  void loadIfNeeded(const models::ProgressHandler& progressHandler = {}, std::stop_token stop = {});

  // The loaded item, or LuxTtsError::notInitialized.
  ModelPtr textEncoder() const;
  ModelPtr fmDecoder() const;
  std::shared_ptr<const LuxTtsTokenizer> tokenizer() const;

  // The bucket's vocoder: "vocoder/Vocoder282.mlmodelc" for 282, "vocoder/Vocoder555.mlmodelc" for
  // any other value; loaded on first request and kept. notInitialized before the repository folder
  // is known; a failed load stores nothing.
  ModelPtr vocoder(int bucket);

  // Forgets every model and the token table; the repository folder stays.
  void unload();

  const std::string& variant() const noexcept { return variant_; }
  // The buckets whose vocoder is loaded, ascending.
  std::vector<int> loadedVocoderBuckets() const;

 private:
  ModelPtr loadModel(const std::filesystem::path& repo, const std::string& fileName, ComputeUnits units) const;

  const std::optional<std::filesystem::path> directory_;
  const std::optional<ComputeUnits> computeUnitsOverride_;
  const std::string variant_;

  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> repoDirectory_;
  ModelPtr textEncoderModel_;
  ModelPtr fmDecoderModel_;
  std::map<int, ModelPtr> vocoderModels_;
  std::shared_ptr<const LuxTtsTokenizer> loadedTokenizer_;
};

}  // namespace vocastrand::luxtts
