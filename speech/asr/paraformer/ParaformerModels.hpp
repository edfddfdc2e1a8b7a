#pragma once
// The Paraformer model bundle: preprocessor (waveform to feature frames), encoder, CIF-alphas
// predictor and decoder, with the id-to-piece vocabulary. The bundle lives in
// <models root>/paraformer-large-zh (Repo::paraformerLargeZh) and follows the shared offline
// bundle procedure (OfflineBundle.hpp): a model is its compiled folder, else its package compiled
// at every load; the preprocessor runs on the CPU only, the others on CPU and Neural Engine.
// Logging is under "ParaformerModels". Every call blocks the caller; nothing is kept between calls.
#include <filesystem>
#include <set>
#include <stop_token>
#include <string>

#include "platform/ml/MLModel.hpp"
#include "speech/asr/common/OfflineBundle.hpp"
#include "speech/asr/paraformer/ParaformerConfig.hpp"

namespace vocastrand::asr::paraformer {

struct ParaformerModels {
  platform::ml::MLModelPtr preprocessor;
  platform::ml::MLModelPtr encoder;
  platform::ml::MLModelPtr cifAlphas;
  platform::ml::MLModelPtr decoder;
  OfflineVocabulary vocabulary;

  // The five files of a precision: preprocessor, encoder, CIF alphas, decoder (".mlmodelc") and
  // "vocab.json"; int8 names the "_int8" encoder and decoder.
  static std::set<std::string> requiredFiles(ParaformerPrecision precision);
  // The shared family description (display name "Paraformer", the repository, the logger).
  static const OfflineBundleFamily& family();
  // <models root>/paraformer-large-zh. Nothing is created.
  static std::filesystem::path bundleDirectory();

  // Ensures the bundle is cached (downloading what is missing or incomplete) and loads it, with
  // one purge-and-download-again when a load fails in a way a fresh download may cure.
  static ParaformerModels downloadAndLoad(ParaformerPrecision precision = ParaformerPrecision::fp16,
                                          const models::ProgressHandler& progressHandler = {},
                                          std::stop_token stop = {});
  // Returns the bundle folder once the bundle is cached; `force` deletes it and downloads again.
  static std::filesystem::path download(ParaformerPrecision precision = ParaformerPrecision::fp16, bool force = false,
                                        const models::ProgressHandler& progressHandler = {},
                                        std::stop_token stop = {});
  // Loads the four models (in the order above, stopping at the first failure) and the vocabulary
  // from `folder`. Throws ASRError::processingFailed "Paraformer model not found: <name>" for a
  // model with neither form, the vocabulary errors of loadOfflineVocabulary, and the model
  // runtime's errors unchanged.
  static ParaformerModels load(const std::filesystem::path& folder, ParaformerPrecision precision = ParaformerPrecision::fp16);
  // Whether `folder` holds a complete bundle of the precision.
  static bool modelsExist(const std::filesystem::path& folder, ParaformerPrecision precision = ParaformerPrecision::fp16);
};

}  // namespace vocastrand::asr::paraformer
