/*
 * Checks which files are present under a cache root and calls the hub or Rivaru downloader to
 * fetch what is missing. The functions hold no state between calls; what connects them is the
 * folder layout, with cacheRoot fixing the root that the others build on and ensureBucket working
 * back to it from the repository folder. Download errors pass through one helper that adds a
 * prefix naming the asset, while errors from preparing the root are left as they are.
 */
#include "speech/tts/styletts2/StyleTTS2ResourceDownloader.hpp"

#include <set>
#include <string>

#include "speech/catalog/ModelNames.hpp"
#include "speech/catalog/Repo.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/frontend/TTS/Shared/LexiconAssetCache.hpp"
#include "speech/frontend/TTS/Shared/TtsCacheDirectory.hpp"
#include "speech/models/RepositoryDownload.hpp"
#include "speech/models/RetryPolicy.hpp"
#include "speech/rivaru/RivaruAneResourceDownloader.hpp"
#include "speech/tts/common/EngineModelFolder.hpp"
#include "speech/tts/styletts2/StyleTTS2Error.hpp"

namespace vocastrand::tts::styletts2::StyleTTS2ResourceDownloader {

namespace {

namespace fs = std::filesystem;
using catalog::Repo;

const AppLogger& logger() {
  static const AppLogger instance("StyleTTS2ResourceDownloader");
  return instance;
}

// The error in flight as a download failure; a cancellation passes on unchanged.
[[noreturn]] void rethrowAsDownloadFailure(const std::string& prefix) {
  // Works only inside a catch block: a bare throw with no exception in flight ends the program.
  // Cancellation is sorted out first, so callers can still tell a stop request from a failed
  // download.
  if (models::RetryPolicy::isCancellation(std::current_exception())) throw;
  try {
    // Throwing again lets the handlers below pick the error by type and read its message.
    throw;
  } catch (const std::exception& error) {
    throw StyleTTS2Error::downloadFailed(prefix + error.what());
  } catch (...) {
    throw StyleTTS2Error::downloadFailed(prefix + "unknown error");
  }
}

}  // namespace

fs::path cacheRoot(const std::optional<fs::path>& directory) {
  return frontend::TtsCacheDirectory::ensureModelsRoot(directory);
}

fs::path ensureDefaultModels(const std::optional<fs::path>& directory, const models::ProgressHandler& progressHandler,
                             std::stop_token stop) {
  const fs::path root = cacheRoot(directory);
  const fs::path repo = root / Repo(Repo::styletts2).folderName();
  // One missing name is enough to start the download for the whole set.
  if (allFilesPresent(repo, catalog::ModelNames::StyleTTS2::requiredModels())) {
    logger().info("StyleTTS2 default models found in cache at " + repo.string());
    return repo;
  }
  logger().info("Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace\u2026");
  try {
    // The absent third argument selects the default models; ensureBucket passes its variant name
    // in the same place.
    models::ModelHub::download(Repo::styletts2, root, std::nullopt, {}, models::DownloadConfig::defaultConfig(),
                               progressHandler, std::nullopt, stop);
  } catch (...) {
    rethrowAsDownloadFailure("");
  }
  return repo;
}

// Expects the folder returned by ensureDefaultModels, since the cache root is derived from it.
void ensureBucket(int bucketSize, const fs::path& repoDirectory, std::stop_token stop) {
  const auto names = catalog::ModelNames::StyleTTS2::bucketModels(bucketSize);
  // An empty name list is how an unsupported size shows itself, so it is rejected before the disk
  // or the network is touched.
  if (names.empty()) throw StyleTTS2Error::noBucketAvailable(bucketSize);
  std::size_t missing = 0;
  for (const auto& name : names) missing += fs::exists(repoDirectory / name) ? 0 : 1;
  if (missing == 0) return;
  const std::string size = std::to_string(bucketSize);
  logger().info("Fetching StyleTTS2 bucket T=" + size + " (" + std::to_string(missing) + " bundles)");
  // The repository folder's parent is the cache root (the cache folder name is one component).
  const fs::path root = repoDirectory.parent_path();
  try {
    // Bucket 64 is requested as variant "t64". The empty handler means that no progress is
    // reported for buckets.
    models::ModelHub::download(Repo::styletts2, root, "t" + size, {}, models::DownloadConfig::defaultConfig(), {},
                               std::nullopt, stop);
  } catch (...) {
    rethrowAsDownloadFailure("bucket T=" + size + " \u2014 ");
  }
}

void ensureG2PAssets(const std::optional<fs::path>& directory, const models::ProgressHandler& progressHandler,
                     std::stop_token stop) {
  const fs::path root = cacheRoot(directory);
  try {
    // The resolved root is handed on rather than the optional directory, so both downloaders work
    // in the same cache.
    rivaru::RivaruAneResourceDownloader::ensureG2PAssets(root, progressHandler, stop);
  } catch (...) {
    rethrowAsDownloadFailure("rivaru G2P assets: ");
  }
}

fs::path ensureLexiconCache(const std::optional<fs::path>& directory, std::stop_token stop) {
  const fs::path root = cacheRoot(directory);
  const fs::path folder = rivaru::RivaruAneResourceDownloader::sharedRivaruDirectory(root);
  // An existing folder is no error. The call stands outside the try block, so a file system error
  // is not reported as a failed download.
  fs::create_directories(folder);
  try {
    rivaru::RivaruAneResourceDownloader::ensureLexiconCache(frontend::LexiconAssetCache::fileName, root, stop);
  } catch (...) {
    rethrowAsDownloadFailure(std::string(frontend::LexiconAssetCache::fileName) + ": ");
  }
  return folder;
}

}  // namespace vocastrand::tts::styletts2::StyleTTS2ResourceDownloader
