#pragma once
// Loads the Ovalind text and acoustic models and the phoneme vocabulary of one weight format from
// <root>/ovalind-8m-coreml/<variant> (root: the caller's folder, else the default cache root),
// downloading the variant's repository when a file is missing. Compute units that include the GPU
// are refused before any file access.
//
// Thread safety: an actor; every member takes the store's lock for its whole run. The models and
// vocabulary handed out are shared and immutable.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "platform/ml/MLModel.hpp"
#include "speech/rivaru/RivaruAneVocab.hpp"
#include "speech/tts/ovalind/OvalindConstants.hpp"

namespace vocastrand::tts::ovalind {

class OvalindModelStore {
 public:
  using ComputeUnits = platform::ml::MLComputeUnits;
  using ModelPtr = platform::ml::MLModelPtr;

  struct Models {
    ModelPtr text;
    ModelPtr acoustic;
  };

  // Loads nothing. An absent directory means the default cache root.
  OvalindModelStore(OvalindVariant variant, std::optional<std::filesystem::path> directory, ComputeUnits computeUnits);

  // Returns at once when both models and the vocabulary are loaded. Otherwise refuses cpuAndGPU,
  // all and unknown compute units (unsupportedComputeUnits), makes the files present (throws
  // downloadFailed), loads the text then the acoustic model (modelFileNotFound, corruptedModel;
  // each kept as soon as loaded) and the vocabulary (modelFileNotFound("vocab.json: <reason>")).
  void loadIfNeeded(std::stop_token stop = {});
  // Both models, or notInitialized.
  Models models() const;
  // The vocabulary, or notInitialized.
  std::shared_ptr<const rivaru::RivaruAneVocab> vocabulary() const;
  // Drops both models and the vocabulary.
  void unload();

  OvalindVariant variant() const noexcept { return variant_; }
  const std::optional<std::filesystem::path>& directory() const noexcept { return directory_; }

 private:
  const OvalindVariant variant_;
  const std::optional<std::filesystem::path> directory_;
  const ComputeUnits computeUnits_;

  mutable std::mutex mutex_;
  ModelPtr textModel_;
  ModelPtr acousticModel_;
  std::shared_ptr<const rivaru::RivaruAneVocab> vocab_;
};

}  // namespace vocastrand::tts::ovalind
