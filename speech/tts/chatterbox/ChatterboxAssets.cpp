/*
 * Checks, fetches and loads the files of one repository folder. anythingMissing() tells whether
 * work is needed, ensureAuxAssets() fills in absent auxiliary files one at a time, and
 * loadAuxRefetchingOnce() recovers from files that exist but do not load. Auxiliary files are
 * judged by presence alone, so a damaged one is noticed only when it is loaded.
 */
#include "speech/tts/chatterbox/ChatterboxAssets.hpp"

#include <system_error>

#include "speech/models/AssetDownloader.hpp"
#include "speech/models/FileSystem.hpp"
#include "speech/models/HFClient.hpp"
#include "speech/models/ModelCache.hpp"
#include "speech/models/ModelRegistry.hpp"
#include "speech/models/RepositoryDownload.hpp"
#include "speech/models/RetryPolicy.hpp"
#include "speech/models/URLText.hpp"

namespace vocastrand::tts::chatterbox::ChatterboxAssets {

namespace fs = std::filesystem;

namespace {

bool present(const fs::path& path) {
  std::error_code error;
  // The error_code overload does not throw on a failed query; it returns false, so a path that
  // cannot be examined counts as absent.
  return fs::exists(path, error);
}

}  // namespace

bool anythingMissing(const fs::path& repoDir, const std::set<std::string>& requiredModels,
                     const std::vector<std::string>& auxFiles) {
  if (!models::ModelCache::incompleteFiles(repoDir, requiredModels).empty()) return true;
  for (const auto& file : auxFiles) {
    if (!present(repoDir / file)) return true;
  }
  return false;
}

void ensureAuxAssets(const fs::path& repoDir, catalog::Repo repo, std::string_view labelPrefix,
                     const std::vector<std::string>& auxFiles, const AppLogger& logger, std::stop_token stop) {
  for (const auto& file : auxFiles) {
    const fs::path destination = repoDir / file;
    // Files already there are skipped, so a call after a failure part way through continues with
    // those still absent.
    if (present(destination)) continue;
    // An auxiliary name may contain subfolders, which must exist before the write.
    fs::create_directories(destination.parent_path());
    const std::string url = models::ModelRegistry::baseURL() + "/" +
                            models::ModelRegistry::mapRepoPath(repo.remotePath()) + "/resolve/main/" + file;
    if (!models::URLText::parse(url)) throw models::ModelRegistry::Error::invalidURL(url);
    const std::string body = models::AssetDownloader::fetchData(url, std::string(labelPrefix) + " " + file,
                                                                models::HFClient::session(), logger, stop);
    // Writing atomically matters because presence is the only check: a half-written file would be
    // taken as complete by the next call.
    models::writeFileAtomically(destination, body);
  }
}

platform::ml::MLModelPtr loadModel(const fs::path& repoDir, std::string_view bundle) {
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = platform::ml::MLComputeUnits::cpuAndGPU;
  return platform::ml::MLModel::load(repoDir / std::string(bundle), configuration);
}

void loadAuxRefetchingOnce(const fs::path& repoDir, const std::vector<std::string>& auxFiles, const AppLogger& logger,
                           const std::function<void()>& loadAux, const std::function<void()>& refetch) {
  try {
    loadAux();
    return;
  } catch (const std::exception& error) {
    // Tested before anything is deleted, because offline the removed files could not be replaced.
    if (models::ModelHub::offlineMode()) {
      logger.warning(std::string("Offline mode: aux assets failed to load and re-fetch blocked. ") + error.what());
      throw;
    }
    if (models::RetryPolicy::isCancellation(error)) throw;
    logger.warning(std::string("Aux assets failed to load (") + error.what() + "); re-fetching");
  }
  // The files must go first, since a refetch through ensureAuxAssets() would skip those still
  // present. Removal errors are ignored, as some files may never have existed.
  for (const auto& file : auxFiles) {
    std::error_code ignored;
    fs::remove(repoDir / file, ignored);
  }
  refetch();
  // This second attempt is outside the try block, so its error goes straight to the caller and
  // there is no further retry.
  loadAux();
}

}  // namespace vocastrand::tts::chatterbox::ChatterboxAssets
