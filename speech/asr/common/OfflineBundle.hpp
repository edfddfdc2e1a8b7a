#pragma once
// The model-bundle procedure the offline recognizers Paraformer and SenseVoice share: where a
// bundle is cached, how one model of it is found and loaded (the compiled "<name>.mlmodelc", else
// the package "<name>.mlpackage" compiled at every load into a temporary folder that is removed
// afterwards), how its "vocab.json" is read, when a folder holds a complete bundle, and the
// download and download-with-recovery entry points. A family describes itself once
// (OfflineBundleFamily) and calls these with its own files and messages.
//
// Everything blocks the calling thread and keeps no state; progress handlers may be called from
// any thread.
#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "platform/ml/MLModel.hpp"
#include "speech/asr/ctc/CtcTypes.hpp"
#include "speech/catalog/Repo.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/models/DownloadTypes.hpp"
#include "speech/models/ModelLoading.hpp"

namespace vocastrand::asr {

// Token id to text piece.
using OfflineVocabulary = ctc::CtcVocabulary;

struct OfflineBundleFamily {
  std::string displayName;  // "Paraformer", "SenseVoice": the messages' first word
  catalog::Repo repo;
  const AppLogger& logger;  // the family's models logger
};

// The models root: $XDG_DATA_HOME/Vocastrand/Models. Nothing is created.
std::filesystem::path offlineModelsRootDirectory();
// The family's bundle folder: the models root / the repository's folder name.
std::filesystem::path offlineBundleDirectory(const OfflineBundleFamily& family);

// A configuration with the compute units given and nothing else changed.
platform::ml::MLModelConfiguration offlineModelConfiguration(platform::ml::MLComputeUnits units);

// The model `baseName` of `folder` with `configuration`. Throws ASRError::processingFailed with
// "<family> model not found: <baseName>" when neither the compiled model nor the package exists;
// compile and load errors pass through unchanged.
platform::ml::MLModelPtr loadOfflineBundleModel(const OfflineBundleFamily& family, const std::filesystem::path& folder,
                                                const std::string& baseName,
                                                const platform::ml::MLModelConfiguration& configuration);

// "vocab.json" of `folder`: an array of strings (position = id) or an object of strings whose
// decimal keys (optional sign) are the ids (other keys skipped). Anything else, invalid JSON
// included, throws ASRError::processingFailed with "Failed to parse vocab.json (expected array or
// dict)"; a file that cannot be read throws the file layer's error.
OfflineVocabulary loadOfflineVocabulary(const std::filesystem::path& folder);

// True when ModelCache::incompleteFiles finds none of `requiredFiles` absent or incomplete.
bool offlineBundleComplete(const std::filesystem::path& folder, const std::set<std::string>& requiredFiles);

// Makes sure the bundle is in the cache and returns its folder: `force` deletes the folder first
// (a failed deletion is ignored) and always downloads; otherwise a complete folder returns at once
// ("<family> models already present at: <path>"). Downloads with ModelHub::download (the given
// variant, no extra names, the default configuration); download errors pass through.
std::filesystem::path downloadOfflineBundle(const OfflineBundleFamily& family, const std::set<std::string>& requiredFiles,
                                            const std::optional<std::string>& variant, bool force,
                                            const models::ProgressHandler& progressHandler, std::stop_token stop = {});

// ModelHub::loadWithRecovery over the family's bundle folder with `requiredFiles` and `variant`:
// downloads what is missing or incomplete, runs `load` on the folder and, when a load fails in a
// way a fresh download may cure, purges the folder, downloads again and loads once more.
template <class Load>
auto loadOfflineBundleWithRecovery(const OfflineBundleFamily& family, const std::set<std::string>& requiredFiles,
                                   const std::optional<std::string>& variant,
                                   const models::ProgressHandler& progressHandler, Load&& load,
                                   std::stop_token stop = {}) {
  const std::filesystem::path folder = offlineBundleDirectory(family);
  return models::ModelHub::loadWithRecovery(
      family.repo, offlineModelsRootDirectory(), requiredFiles, variant, models::DownloadConfig::defaultConfig(),
      progressHandler, [&] { return load(folder); }, stop);
}

}  // namespace vocastrand::asr
