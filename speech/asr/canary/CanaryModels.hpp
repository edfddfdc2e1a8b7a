#pragma once
// The Canary model set: preprocessor (audio to mel features, CPU only), encoder and decoder of a
// precision (CPU and Neural Engine; CPU only for int8), projection (decoder hidden state to token
// logits, CPU and Neural Engine) and the id-to-piece vocabulary "vocab.json". The set lives in
// <models root>/canary-1b-v2 (Repo::canary1bV2) and follows the shared offline bundle procedure
// (OfflineBundle.hpp): a model is its compiled folder, else its package compiled at every load into
// a temporary folder that is removed afterwards; the folder counts as complete only when
// ModelCache::incompleteFiles finds nothing missing or damaged, and loading through the hub purges a
// set that fails to load and fetches it once more. Logging is under "CanaryModels". Every call
// blocks the caller. Copies share the model objects.
#include <filesystem>
#include <memory>
#include <set>
#include <stop_token>
#include <string>

#include "platform/ml/MLModel.hpp"
#include "speech/asr/canary/CanaryConfig.hpp"
#include "speech/asr/common/OfflineBundle.hpp"
#include "speech/asr/streaming/Tokenizer.hpp"

namespace vocastrand::asr::canary {

struct CanaryModels {
  platform::ml::MLModelPtr preprocessor;
  platform::ml::MLModelPtr encoder;
  platform::ml::MLModelPtr decoder;
  platform::ml::MLModelPtr projection;
  std::shared_ptr<const streaming::Tokenizer> tokenizer;

  // ModelNames::Canary::requiredModels: the four compiled models of the precision and "vocab.json".
  static std::set<std::string> requiredFiles(CanaryPrecision precision);
  static const OfflineBundleFamily& family();
  // <models root>/canary-1b-v2. Nothing is created.
  static std::filesystem::path bundleDirectory();
  // CPU only for int8, CPU and Neural Engine otherwise.
  static platform::ml::MLComputeUnits encoderDecoderComputeUnits(CanaryPrecision precision);

  // Ensures the precision's files are cached (fetching what is missing or incomplete) and loads
  // them, purging and fetching once more when the load fails in a way a fresh download may cure.
  static CanaryModels downloadAndLoad(CanaryPrecision precision = CanaryPrecision::int4,
                                      const models::ProgressHandler& progressHandler = {}, std::stop_token stop = {});
  // Returns the bundle folder once the precision's files are cached; `force` deletes the folder
  // first (a failed deletion is ignored) and always downloads. Hub errors pass through.
  static std::filesystem::path download(CanaryPrecision precision = CanaryPrecision::int4, bool force = false,
                                        const models::ProgressHandler& progressHandler = {},
                                        std::stop_token stop = {});
  // Preprocessor, encoder, decoder, projection (stopping at the first failure), then the
  // vocabulary. Throws ASRError::processingFailed "Canary model not found: <name>" for a model
  // with neither form; the runtime's and the vocabulary's errors pass through.
  static CanaryModels load(const std::filesystem::path& folder, CanaryPrecision precision = CanaryPrecision::int4);
  // Whether every file of the precision is present and complete in `folder`.
  static bool modelsExist(const std::filesystem::path& folder, CanaryPrecision precision = CanaryPrecision::int4);
};

}  // namespace vocastrand::asr::canary
