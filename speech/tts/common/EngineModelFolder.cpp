/*
 * Returns the folder of a model repository, downloading it first when a required file is missing.
 * Exactly one path is taken per call, announced by onFound or onDownload if set.
 */
#include "speech/tts/common/EngineModelFolder.hpp"

#include "speech/frontend/TTS/Shared/TtsCacheDirectory.hpp"
#include "speech/models/RepositoryDownload.hpp"
#include "speech/models/RetryPolicy.hpp"

namespace vocastrand::tts {

namespace fs = std::filesystem;

// An empty set of names gives true, so a request without required files never downloads.
bool allFilesPresent(const fs::path& folder, const std::set<std::string>& names) {
  for (const auto& name : names) {
    if (!fs::exists(folder / name)) return false;
  }
  return true;
}

fs::path ensureEngineRepository(const EngineRepositoryRequest& request, const models::ProgressHandler& progressHandler,
                                std::stop_token stop) {
  const fs::path root = frontend::TtsCacheDirectory::ensureModelsRoot(request.directory);
  const fs::path folder = root / catalog::Repo(request.repo).folderName();
  if (allFilesPresent(folder, request.requiredFiles)) {
    if (request.onFound) request.onFound(folder);
    return folder;
  }
  if (request.onDownload) request.onDownload();
  try {
    models::ModelHub::download(request.repo, root, std::nullopt, {}, models::DownloadConfig::defaultConfig(),
                               progressHandler, std::nullopt, stop);
  } catch (...) {
    // Tested before the error is wrapped, so callers can still tell a cancelled download from a
    // failed one.
    if (models::RetryPolicy::isCancellation(std::current_exception())) throw;
    // Unlike the two notifications, downloadFailed is called without a test and must be set.
    std::rethrow_exception(request.downloadFailed(currentErrorText()));
  }
  return folder;
}

}  // namespace vocastrand::tts
