/*
 * Downloads a repository, or one folder of it, into the local cache. Both entry points refuse to
 * run offline, list the remote tree at the mapped revision, let ModelCache adopt and prepare the
 * folder, and work out every destination before the first transfer. download() then fetches files
 * one by one and checks the required models at the end; downloadSubdirectory() shares its list
 * among worker threads and rethrows the first failure. Both transfer through transferFile(), which
 * holds a lock per destination, and both skip items already in place, so a repeated call continues
 * where an earlier one ended.
 */
#include "speech/models/RepositoryDownload.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "speech/catalog/ModelNames.hpp"
#include "speech/models/FileDownloader.hpp"
#include "speech/models/FileSystem.hpp"
#include "speech/models/HFClient.hpp"
#include "speech/models/HFTreeLister.hpp"
#include "speech/models/ModelCache.hpp"
#include "speech/models/ModelRegistry.hpp"
#include "speech/models/ProgressReporter.hpp"
#include "speech/models/RepositorySelection.hpp"

namespace vocastrand::models::ModelHub {
namespace fs = std::filesystem;
using catalog::Repo;

namespace {

constexpr int fileAttempts = 4;
constexpr double fileMinBackoff = 1.0;

// One mutex per destination in flight, so two downloads in this process never share a partial file.
std::shared_ptr<std::mutex> destinationLock(const fs::path& destination) {
  static std::mutex registryMutex;
  static std::map<std::string, std::weak_ptr<std::mutex>> registry;
  std::lock_guard guard(registryMutex);
  // The registry holds weak pointers only, so a mutex lives as long as some transfer uses it;
  // dropping expired entries here keeps the map from growing with every file downloaded.
  std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
  // Normalising is textual: "a/./b" and "a/b" share one mutex, but two routes through a symbolic
  // link do not.
  const std::string key = destination.lexically_normal().string();
  // For a new key, operator[] inserts an empty weak pointer whose lock() is null, and the code
  // falls through to create the mutex.
  if (auto existing = registry[key].lock()) return existing;
  auto created = std::make_shared<std::mutex>();
  registry[key] = created;
  return created;
}

bool itemExists(const fs::path& location) {
  std::error_code error;
  // The link itself is examined, not its target, so a dangling symbolic link counts as existing,
  // as does a folder. When the status cannot be read the item counts as absent.
  return fs::exists(fs::symlink_status(location, error));
}

// Percent-encodes what a URL path cannot hold; "/" stays.
std::string encodedPath(const std::string& path) {
  static constexpr std::string_view allowed = "-._~!$&'()*+,;=:@/";
  std::string result;
  // Bytes are taken as unsigned because std::isalnum is undefined for negative values. Each byte
  // of a UTF-8 character is escaped on its own, and "%", "?" and "#" are escaped too: "a b#1.bin"
  // becomes "a%20b%231.bin".
  for (unsigned char c : path) {
    if (std::isalnum(c) || allowed.find(static_cast<char>(c)) != std::string_view::npos) {
      result += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      result += escaped;
    }
  }
  return result;
}

int64_t byteTotal(const std::vector<RemoteFile>& files) {
  int64_t total = 0;
  // A negative size counts as zero. download() clamps the same way when it adds up finished files,
  // so its running sum can reach this total exactly.
  for (const auto& file : files) total += std::max<int64_t>(file.size, 0);
  return total;
}

void createEmptyFile(const fs::path& destination) {
  std::error_code ignored;
  FILE* file = std::fopen(destination.c_str(), "wb");
  if (file != nullptr) std::fclose(file);
}

// Transfers one file and moves it into place, unless a concurrent download already did.
void transferFile(Repo repo, const RemoteFile& file, const fs::path& destination, const std::string& revision,
                  const DownloadConfig& config, const std::optional<platform::net::SessionConfiguration>& configuration,
                  const ByteProgressCallback& onProgress, std::stop_token stop) {
  // The shared pointer is declared before the guard, so the mutex is unlocked before this owner
  // lets go of it.
  const auto lock = destinationLock(destination);
  std::lock_guard guard(*lock);
  // Checked again under the lock: a caller that waited here while another transfer finished the
  // same file has nothing left to do.
  if (itemExists(destination)) return;
  const std::string url = ModelRegistry::resolveModel(repo.remotePath(), encodedPath(file.path), revision);
  const auto request = HFClient::authorizedRequest(url, config.timeout);
  // The bytes go to a ".partial" file beside the destination, and the final name is used only once
  // the download has returned. The existence checks rely on this, since they look at the name and
  // not at the size.
  const auto finished =
      FileDownloader::download(request, file.path, file.size, fs::path(destination.string() + ".partial"), onProgress,
                               fileAttempts, fileMinBackoff, config, configuration, stop);
  std::error_code ignored;
  // A folder may have appeared here during the transfer, and a file cannot be renamed over a
  // folder. A symbolic link to a folder is not treated as one, so its target is not emptied.
  if (fs::is_directory(fs::symlink_status(destination, ignored))) fs::remove_all(destination, ignored);
  replaceFileAtomically(finished, destination);
}

std::vector<RemoteFile> keepListed(std::vector<RemoteFile> files, const std::set<std::string>& listedPaths) {
  std::erase_if(files, [&](const RemoteFile& file) { return !listedPaths.contains(file.path); });
  return files;
}

std::set<std::string> pathsOf(const std::vector<RemoteFile>& files) {
  std::set<std::string> paths;
  for (const auto& file : files) paths.insert(file.path);
  return paths;
}

}  // namespace

// An override for the repository's remote path wins over the revision the repository itself names.
// Listing, cache adoption and transfers all take this value, so they refer to the same revision.
std::string revisionFor(Repo repo) { return ModelRegistry::mapRevision(repo.remotePath(), repo.revision()); }

void download(Repo repo, const fs::path& modelsFolder, const std::optional<std::string>& variant,
              const std::set<std::string>& additionalModelNames, const DownloadConfig& config,
              const ProgressHandler& progressHandler,
              const std::optional<platform::net::SessionConfiguration>& configuration, std::stop_token stop) {
  // A relative models folder is resolved once: every folder is created and checked below it.
  const fs::path modelsRoot = fs::absolute(modelsFolder);
  const std::string label = "download(" + repo.folderName() + ")";
  if (offlineMode()) throw DownloadError::networkDisabled(label);
  logger().info("Downloading " + repo.folderName() + " from HuggingFace...");

  // Declared at function level because `session` may refer to it until the listing and adoption
  // are done. Transfers get the configuration instead of this session.
  std::optional<platform::net::Session> own;
  if (configuration) own.emplace(*configuration);
  platform::net::Session& session = own ? *own : HFClient::session();
  const fs::path repoFolder = modelsRoot / repo.folderName();
  const std::string revision = revisionFor(repo);

  std::set<std::string> required = catalog::ModelNames::getRequiredModelNames(
      repo, variant ? std::optional<std::string_view>(*variant) : std::nullopt);
  required.insert(additionalModelNames.begin(), additionalModelNames.end());
  const auto subPath = repo.subPath();
  const auto include = repoIncludeRule(subPath, requiredNamePatterns(required, subPath), repo != Repo::rivaru);

  if (progressHandler) progressHandler(DownloadProgress{0.0, DownloadPhase::listing()});
  const auto fetch = HFTreeLister::fetch(session, stop);
  auto files = HFTreeLister::listTree(repo.remotePath(), revision, subPath.value_or(""), include, fetch);
  // Required names that the sub-path listing lacks are looked for at the repository root, and what
  // is found there joins the same file list.
  if (subPath) {
    const auto missing = missingRootNames(required, files);
    if (!missing.empty()) {
      const auto rootFiles = HFTreeLister::listTree(repo.remotePath(), revision, "", rootFileRule(missing), fetch);
      files.insert(files.end(), rootFiles.begin(), rootFiles.end());
      // Root files land beside the sub-path's own: together they must still fit on disk.
      std::vector<std::string> localPaths;
      for (const auto& file : files) localPaths.push_back(ModelCache::localPath(file.path, subPath));
      HFTreeLister::refuseFileAndFolderOfOneName(localPaths);
    }
  }
  // Taken before the adoption step and applied after it by keepListed(), so only paths from the
  // listing can be downloaded.
  const auto listedPaths = pathsOf(files);
  const auto adoption = filesForLegacyAdoption(files, repoFolder, repo, revision, subPath, true, fetch);
  ModelCache::adoptLegacyCache(repoFolder, revision, adoption, subPath, stop);
  ModelCache::prepareForDownload(repoFolder, revision);
  files = keepListed(std::move(files), listedPaths);
  logger().info("Found " + std::to_string(files.size()) + " files to download");

  // Every destination is checked before anything is written.
  std::vector<fs::path> destinations;
  // destinations[i] belongs to files[i], so `files` must not be reordered or filtered after this
  // point.
  for (const auto& file : files) destinations.push_back(ModelCache::safeJoin(repoFolder, ModelCache::localPath(file.path, subPath)));

  const int64_t total = byteTotal(files);
  const int count = static_cast<int>(files.size());
  // Downloading fills the first half of the bar and leaves the rest for loading the models. With
  // files of 300 and 100 bytes, the reports after each are 0.5 · 300/400 = 0.375 and then 0.5.
  const ProgressReporter reporter{progressHandler, 0.5};
  int64_t completedBytes = 0;
  for (int i = 0; i < count; ++i) {
    const auto& file = files[i];
    const auto& destination = destinations[i];
    const auto onProgress = reporter.liveBytesCallback(completedBytes, total, i, count);
    // A file already present adds its size without a report of its own; the next transfer starts
    // from the larger base. If everything is present, no downloading report is made.
    if (itemExists(destination)) {
      completedBytes += std::max<int64_t>(file.size, 0);
      continue;
    }
    ModelCache::createDirectoryRobustly(repoFolder, destination.parent_path());
    // Only a size of exactly 0 skips the network. A negative size goes through transferFile() like
    // any other file.
    if (file.size == 0) {
      createEmptyFile(destination);
      continue;
    }
    transferFile(repo, file, destination, revision, config, configuration, onProgress, stop);
    completedBytes += std::max<int64_t>(file.size, 0);
    // With 23 files to transfer, this logs after the 10th, the 20th and the 23rd.
    if ((i + 1) % 10 == 0 || i + 1 == count) {
      logger().info("Downloaded " + std::to_string(i + 1) + "/" + std::to_string(count) + " files");
    }
    reporter.reportFileProgress(i + 1, count, completedBytes, total);
  }
  // Runs even when nothing was transferred, and covers the caller's additional names, which were
  // merged into `required` above.
  ModelCache::verifyModelsPresent(repoFolder, required);
  logger().info("Downloaded all required models for " + repo.folderName());
}

void downloadSubdirectory(Repo repo, const std::string& subdirectory, const fs::path& modelsFolder,
                          const DownloadConfig& config, const ProgressHandler& progressHandler,
                          const std::function<bool(const std::string&)>& shouldSkip,
                          const std::optional<platform::net::SessionConfiguration>& configuration,
                          std::stop_token stop) {
  // The name becomes part of a local path, so it is checked before anything else; a bad one throws
  // std::invalid_argument even in offline mode.
  if (!HFTreeLister::isSafeRelativePath(subdirectory)) {
    throw std::invalid_argument("downloadSubdirectory: \"" + subdirectory +
                                "\" does not name a folder inside the repository (expected a plain relative path)");
  }
  const std::string label = "download(" + repo.folderName() + "/" + subdirectory + ")";
  if (offlineMode()) throw DownloadError::networkDisabled(label);
  const fs::path root = fs::absolute(modelsFolder);
  std::optional<platform::net::Session> own;
  if (configuration) own.emplace(*configuration);
  platform::net::Session& session = own ? *own : HFClient::session();
  if (progressHandler) progressHandler(DownloadProgress{0.0, DownloadPhase::listing()});

  const std::string revision = revisionFor(repo);
  const auto fetch = HFTreeLister::fetch(session, stop);
  auto files = HFTreeLister::listTree(repo.remotePath(), revision, subdirectory, subdirectorySkipRule(shouldSkip), fetch);
  const fs::path cacheFolder = ModelCache::safeJoin(root, subdirectory);
  const auto listedPaths = pathsOf(files);
  const auto adoption = filesForLegacyAdoption(files, cacheFolder, repo, revision, subdirectory, false, fetch);
  ModelCache::adoptLegacyCache(cacheFolder, revision, adoption, subdirectory, stop);
  ModelCache::prepareForDownload(cacheFolder, revision);
  files = keepListed(std::move(files), listedPaths);
  const int count = static_cast<int>(files.size());
  logger().info("Found " + std::to_string(count) + " files in " + subdirectory);

  std::vector<fs::path> destinations;
  // Paths are joined to the root as listed, without the repository's folder name that download()
  // puts in between.
  for (const auto& file : files) destinations.push_back(ModelCache::safeJoin(root, file.path));

  const ProgressReporter reporter{progressHandler, 1.0};
  const auto progress = ConcurrentProgress::make(reporter, byteTotal(files), count);
  // Announces the start of the transfers. For an empty listing downloadRatio() gives 1.0, so the
  // bar is complete at once.
  reporter.reportFileProgress(0, count, 0, progress->totalBytes());

  // At least one worker and no more than there are files: 3 files with a limit of 8 give 3, a
  // limit of 0 gives 1. With no files there are no workers.
  const int window = std::min(count, std::max(config.maxConcurrentFiles, 1));
  std::atomic<int> nextIndex{0};
  std::mutex failureMutex;
  std::exception_ptr firstFailure;
  std::atomic<bool> failed{false};
  // A separate stop source lets one failed file cancel its siblings without touching the caller's
  // token. The callback forwards the caller's request, at once if it was already made.
  std::stop_source cancelOthers;
  std::stop_callback forward(stop, [&cancelOthers] { cancelOthers.request_stop(); });

  // Runs on the worker threads and captures locals by reference, which holds because the workers
  // are joined before those locals go away.
  const auto child = [&](int i) {
    const auto& file = files[i];
    const auto& destination = destinations[i];
    const auto onProgress = file.size >= 1 ? progress->liveBytesCallback(i) : ByteProgressCallback{};
    const bool existed = itemExists(destination);
    if (!existed) {
      fs::create_directories(destination.parent_path());
      if (file.size == 0) {
        createEmptyFile(destination);
      } else {
        transferFile(repo, file, destination, revision, config, configuration, onProgress, cancelOthers.get_token());
      }
    }
    // Files that already existed are counted as well, otherwise the completed count would never
    // reach `count`. The number reflects the order of finishing, not the index.
    const int completed = progress->fileCompleted(i, file.size);
    if (!existed && (completed % 5 == 0 || completed == count)) {
      logger().info("Downloaded " + std::to_string(completed) + "/" + std::to_string(count) + " " + subdirectory +
                    " files");
    }
  };
  {
    // The inner block matters: leaving it destroys the jthreads, which joins them. After that
    // firstFailure can be read without its mutex.
    std::vector<std::jthread> workers;
    for (int w = 0; w < window; ++w) {
      workers.emplace_back([&] {
        for (;;) {
          if (failed) return;
          // The atomic increment gives each index to one worker. Going past `count` is harmless,
          // as that worker simply ends.
          const int i = nextIndex.fetch_add(1);
          if (i >= count) return;
          // An exception leaving a thread's function would end the process, so it is stored here
          // and rethrown on the caller's thread.
          try {
            child(i);
          } catch (...) {
            std::lock_guard guard(failureMutex);
            // Only the first failure is kept; errors that siblings raise because they were
            // cancelled must not hide the cause.
            if (!firstFailure) firstFailure = std::current_exception();
            // The flag keeps workers from taking another file, while the stop request reaches
            // transfers already under way.
            failed = true;
            cancelOthers.request_stop();
            return;
          }
        }
      });
    }
  }
  if (firstFailure) std::rethrow_exception(firstFailure);
  logger().info("Downloaded " + subdirectory + " from " + repo.folderName());
}

}  // namespace vocastrand::models::ModelHub
