#pragma once
// The loading side of ModelHub: makes sure a repository's files are present and complete in the
// local cache (downloading them when they are not), runs the load, and when the load fails in a
// way a fresh download could cure, deletes the repository folder and tries exactly once more
// (LoadRecovery). Offline mode, cancellations and retryable failures never delete the cache.
// After a second failure the hub's published sizes are compared with the local files and the
// verdict is logged (truncated cache, or a model that cannot run here).
//
// The repository folder is `directory` / Repo::folderName(); its revision marker decides whether
// the files in it count (see ModelCache). A relative `directory` is resolved against the working
// directory once, when the call starts. Everything logs under "DownloadUtils". All calls block
// on the caller's thread; progress handlers may be called from any thread.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/catalog/Repo.hpp"
#include "speech/foundation/SystemInfo.hpp"
#include "speech/models/DownloadTypes.hpp"
#include "speech/models/HFClient.hpp"
#include "speech/models/LoadRecovery.hpp"

namespace vocastrand::models::ModelHub {

using LoadedModels = std::map<std::string, std::shared_ptr<platform::ml::MLModel>>;

namespace detail {
// The cache check before a load: logs what it finds, throws DownloadError::modelMissing when files
// are needed in offline mode, downloads them otherwise (download errors pass through).
void ensureFilesForLoad(catalog::Repo repo, const std::filesystem::path& directory,
                        const std::set<std::string>& requiredFiles, const std::optional<std::string>& variant,
                        const DownloadConfig& config, const ProgressHandler& progressHandler, std::stop_token stop);
// The recovery policy for `repo`: purges its folder, diagnoses with `diagnosisFiles`.
LoadRecovery recoveryFor(catalog::Repo repo, const std::filesystem::path& directory,
                         std::set<std::string> diagnosisFiles, std::function<void()> beforeSecondAttempt);
}  // namespace detail

// Ensures `requiredFiles` (relative to the repository folder) are present and complete, then
// returns what `load` returns, with one purge-and-download-again on a curable failure.
template <class Load>
auto loadWithRecovery(catalog::Repo repo, const std::filesystem::path& directory,
                      const std::set<std::string>& requiredFiles, const std::optional<std::string>& variant,
                      const DownloadConfig& config, const ProgressHandler& progressHandler, Load&& load,
                      std::stop_token stop = {}) -> std::invoke_result_t<Load&> {
  SystemInfo::logOnce(logger());
  const std::filesystem::path root = std::filesystem::absolute(directory);
  auto check = [=] { detail::ensureFilesForLoad(repo, root, requiredFiles, variant, config, progressHandler, stop); };
  check();
  return detail::recoveryFor(repo, root, requiredFiles, check)(load);
}

// Loads the compiled models `modelNames` (folders relative to the repository folder) with the
// given compute units, downloading what is missing, with the same recovery. Reports 0.5 when
// nothing had to be downloaded, 0.5 + 0.5·i/n before the i-th model and 1.0 at the end.
LoadedModels loadModels(catalog::Repo repo, const std::vector<std::string>& modelNames,
                        const std::filesystem::path& directory, platform::ml::MLComputeUnits computeUnits,
                        const std::optional<std::string>& variant = std::nullopt,
                        const DownloadConfig& config = DownloadConfig::defaultConfig(),
                        const ProgressHandler& progressHandler = {}, std::stop_token stop = {});

// Lists the repository on the hub and logs whether local copies of `requiredFiles` are smaller than
// published (truncated cache) or all match (the model cannot run here). Never throws; nothing
// when offline.
void logLoadFailureSizeDiagnosis(catalog::Repo repo, const std::filesystem::path& directory,
                                 const std::set<std::string>& requiredFiles);

// Deletes `directory` / folder of `repo`; failures are ignored.
void clearCache(catalog::Repo repo, const std::filesystem::path& directory);
// Deletes $XDG_DATA_HOME/Vocastrand/Models and the speech engines' cache $XDG_CACHE_HOME/vocastrand;
// failures are ignored. Logs "All model caches cleared".
void clearAllCaches();

}  // namespace vocastrand::models::ModelHub
