/*
 * Turns model names into loaded models, downloading their files first when the cache lacks them.
 * loadModels runs loadModelsOnce under the policy built by detail::recoveryFor, so one failure may
 * purge the repository folder and repeat the whole pass, cache check and download included.
 * ensureFilesForLoad does the check and download alone, with a stricter completeness test. Both
 * treat a folder whose marker does not match the wanted revision as holding nothing. After a
 * second failure, logLoadFailureSizeDiagnosis compares sizes with the hub's listing to tell a
 * truncated cache from a model that will not load.
 */
#include "speech/models/ModelLoading.hpp"

#include <algorithm>
#include <chrono>

#include "platform/core/DomainError.hpp"
#include "platform/paths/Paths.hpp"
#include "speech/catalog/ModelNames.hpp"
#include "speech/foundation/MLModelConfigurationUtils.hpp"
#include "speech/foundation/NumberText.hpp"
#include "speech/models/FileSystem.hpp"
#include "speech/models/HFTreeLister.hpp"
#include "speech/models/ModelCache.hpp"
#include "speech/models/RepositoryDownload.hpp"
#include "speech/models/TextUtilities.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::models::ModelHub {

namespace fs = std::filesystem;
using catalog::Repo;

namespace {

// ["a", "b"]: how the log lines show a list of names.
std::string listText(const std::vector<std::string>& names) {
  std::string text = "[";
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k > 0) text += ", ";
    text += "\"" + names[k] + "\"";
  }
  return text + "]";
}

// Whether the files in the repository folder count for `revision`: its marker names it, or it has
// none (or an unreadable one) and the revision is "main".
bool markerMatches(const fs::path& repoFolder, const std::string& revision) {
  std::optional<std::string> marker;
  try {
    marker = readFileIfPresent(repoFolder / ModelCache::revisionMarkerName);
  } catch (const std::exception&) {
    marker.reset();
  }
  // A marker naming another revision fails even for "main", in step with
  // ModelCache::prepareForDownload, which would empty such a folder.
  if (!marker) return revision == "main";
  return text::isValidUtf8(*marker) && trimmed(*marker) == revision;
}

std::vector<std::string> sortedNames(const std::set<std::string>& names) { return {names.begin(), names.end()}; }

std::set<std::string> requiredNames(Repo repo, const std::optional<std::string>& variant) {
  return catalog::ModelNames::getRequiredModelNames(repo, variant ? std::optional<std::string_view>(*variant) : std::nullopt);
}

void report(const ProgressHandler& handler, double fraction, DownloadPhase phase) {
  // Calling an empty std::function throws, so the test sits here and callers can pass their
  // handler on unchecked.
  if (handler) handler(DownloadProgress{fraction, std::move(phase)});
}

LoadedModels loadModelsOnce(Repo repo, const std::vector<std::string>& modelNames, const fs::path& directory,
                            platform::ml::MLComputeUnits computeUnits, const std::optional<std::string>& variant,
                            const DownloadConfig& config, const ProgressHandler& progressHandler,
                            std::stop_token stop) {
  SystemInfo::logOnce(logger());
  fs::create_directories(directory);
  const fs::path repoFolder = directory / repo.folderName();
  const std::string revision = revisionFor(repo);
  const auto required = requiredNames(repo, variant);
  std::set<std::string> extra;
  for (const auto& name : modelNames) {
    // Names the catalogue does not require for this variant are handed to download() separately.
    if (!required.count(name)) extra.insert(name);
  }
  std::set<std::string> all = required;
  all.insert(extra.begin(), extra.end());

  // Under a marker that does not match, every name counts as missing whatever lies on disk,
  // because those files belong to another revision.
  const auto missing = markerMatches(repoFolder, revision) ? ModelCache::missingModels(repoFolder, all) : sortedNames(all);
  // Throws before any download starts. LoadRecovery::run then finds offline mode on and rethrows
  // without purging, so the files that are present survive.
  if (!missing.empty() && offlineMode()) {
    logger().error("Offline mode: required models missing at " + repoFolder.string() + ": " + listText(missing));
    throw DownloadError::modelMissing(repo.folderName(), missing);
  }
  if (!missing.empty()) {
    logger().info("Models not found in cache at " + repoFolder.string());
    download(repo, directory, variant, extra, config, progressHandler, std::nullopt, stop);
  } else {
    logger().info("Found " + repo.folderName() + " locally, no download needed");
    // With nothing to download, progress goes straight to 0.5, where the loading half begins.
    report(progressHandler, 0.5, DownloadPhase::downloading(0, 0));
  }

  const auto configuration = MLModelConfigurationUtils::defaultConfiguration(computeUnits);
  LoadedModels models;
  const auto count = modelNames.size();
  for (std::size_t i = 0; i < count; ++i) {
    // Checked once per model, because load() is not given the token and a load under way runs to
    // its end.
    platform::throwIfCancelled(stop.stop_requested());
    const std::string& name = modelNames[i];
    // Names the faulty model in a clear error before the expensive load is tried.
    ModelCache::validateCompiledModelLayout(repoFolder / name, name);
    // Reports the start of each model: with four models the values are 0.5, 0.625, 0.75 and 0.875,
    // and 1.0 follows after the loop. An empty list never reaches the division.
    report(progressHandler, 0.5 + 0.5 * static_cast<double>(i) / static_cast<double>(count), DownloadPhase::compiling(name));
    const auto started = std::chrono::steady_clock::now();
    auto model = platform::ml::MLModel::load(repoFolder / name, configuration);
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
    models[name] = std::move(model);
    logger().info("Compiled model " + name + " in " + fixedDecimals(elapsed.count(), 2) + " ms :: " + SystemInfo::summary());
  }
  report(progressHandler, 1.0, DownloadPhase::compiling(""));
  return models;
}

}  // namespace

namespace detail {

void ensureFilesForLoad(Repo repo, const fs::path& directory, const std::set<std::string>& requiredFiles,
                        const std::optional<std::string>& variant, const DownloadConfig& config,
                        const ProgressHandler& progressHandler, std::stop_token stop) {
  const fs::path repoFolder = directory / repo.folderName();
  // Uses incompleteFiles rather than missingModels, so a model folder that exists but still holds
  // a partial file is fetched again.
  const auto needed = markerMatches(repoFolder, revisionFor(repo)) ? ModelCache::incompleteFiles(repoFolder, requiredFiles)
                                                                   : sortedNames(requiredFiles);
  if (needed.empty()) {
    logger().info("Found " + repo.folderName() + " locally, no download needed");
    return;
  }
  if (offlineMode()) {
    logger().error("Offline mode: required models missing or incomplete at " + repoFolder.string() + ": " +
                   listText(needed));
    throw DownloadError::modelMissing(repo.folderName(), needed);
  }
  logger().info("Models missing or incomplete in cache at " + repoFolder.string() + ": " + listText(needed));
  std::set<std::string> additional;
  const auto known = requiredNames(repo, variant);
  for (const auto& name : requiredFiles) {
    if (!known.count(name)) additional.insert(name);
  }
  download(repo, directory, variant, additional, config, progressHandler, std::nullopt, stop);
}

LoadRecovery recoveryFor(Repo repo, const fs::path& directory, std::set<std::string> diagnosisFiles,
                         std::function<void()> beforeSecondAttempt) {
  // The initialisers are positional and must follow the field order of LoadRecovery. Three of the
  // fields have the same function type, so swapping them would compile. The [=] lambdas hold their
  // own copies of the repository, path and names, so the result can outlive the arguments.
  return LoadRecovery{
      logger(),
      [] { return offlineMode(); },
      [=] { ModelCache::purgeCorruptedCache(directory / repo.folderName()); },
      std::move(beforeSecondAttempt),
      [=] { logLoadFailureSizeDiagnosis(repo, directory, diagnosisFiles); },
  };
}

}  // namespace detail

LoadedModels loadModels(Repo repo, const std::vector<std::string>& modelNames, const fs::path& directory,
                        platform::ml::MLComputeUnits computeUnits, const std::optional<std::string>& variant,
                        const DownloadConfig& config, const ProgressHandler& progressHandler, std::stop_token stop) {
  SystemInfo::logOnce(logger());
  // Made absolute once, so that both attempts, the purge and the diagnosis mean the same folder
  // even if the working directory changes in between.
  const fs::path root = fs::absolute(directory);
  auto diagnosisFiles = requiredNames(repo, variant);
  // The same union of names that loadModelsOnce checks for, so the diagnosis covers each of them.
  diagnosisFiles.insert(modelNames.begin(), modelNames.end());
  // No step is needed between the purge and the second attempt (nullptr), because loadModelsOnce
  // checks the cache and downloads again by itself.
  return detail::recoveryFor(repo, root, std::move(diagnosisFiles), nullptr)([&] {
    return loadModelsOnce(repo, modelNames, root, computeUnits, variant, config, progressHandler, stop);
  });
}

void logLoadFailureSizeDiagnosis(Repo repo, const fs::path& directory, const std::set<std::string>& requiredFiles) {
  // The diagnosis needs the hub's listing, which offline mode rules out.
  if (offlineMode()) return;
  const fs::path repoFolder = fs::absolute(directory) / repo.folderName();
  const auto subPath = repo.subPath();
  std::vector<std::string> wanted;
  // The listing gives paths from the repository root, so a name is prefixed first: "M.mlmodelc"
  // under "v2" becomes "v2/M.mlmodelc".
  for (const auto& name : requiredFiles) wanted.push_back(subPath ? *subPath + "/" + name : name);
  const auto include = [&wanted](const std::string& path, bool isDirectory) {
    for (const auto& w : wanted) {
      if (w == path || path.starts_with(w + "/")) return true;  // the item, or inside a wanted folder
      if (isDirectory && w.starts_with(path + "/")) return true;  // a folder that holds a wanted item
    }
    return false;
  };
  std::vector<RemoteFile> listing;
  try {
    listing = HFTreeLister::listTree(repo.remotePath(), revisionFor(repo), subPath.value_or(""), include,
                                     HFTreeLister::fetch(session()));
  } catch (...) {
    // LoadRecovery requires a diagnosis that does not throw, and the load error matters more to
    // the caller, so a failed listing only leaves a warning.
    logger().warning("Load-failure size diagnosis unavailable: " + platform::describe(std::current_exception()));
    return;
  }
  const auto undersized = ModelCache::undersizedFiles(listing, repoFolder, subPath);
  if (!undersized.empty()) {
    std::string entries;
    for (const auto& entry : undersized) entries += (entries.empty() ? "" : ", ") + entry;
    logger().error("Load still failing and " + std::to_string(undersized.size()) + " " + repo.folderName() +
                   " file(s) are smaller than their published HuggingFace size \u2014 the cache is truncated; clear it "
                   "(ModelHub.clearCache) and re-download: " + entries);
    return;
  }
  // Reached when no listed file is smaller on disk than published. Only sizes are compared;
  // nothing is hashed here.
  logger().error("Load still failing but all " + std::to_string(listing.size()) + " required " + repo.folderName() +
                 " files match their published HuggingFace sizes \u2014 the download is intact and re-downloading "
                 "cannot fix this. The model likely cannot run on this hardware/OS (see issue #828); try a "
                 "different precision or variant.");
}

void clearCache(Repo repo, const fs::path& directory) {
  std::error_code ignored;
  // An absent folder is no error, and other failures are dropped. Other repositories in the same
  // directory stay.
  fs::remove_all(fs::absolute(directory) / repo.folderName(), ignored);
}

// Clears the two fixed locations only; a models directory chosen elsewhere by a caller is left to
// clearCache.
void clearAllCaches() {
  std::error_code ignored;
  fs::remove_all(platform::paths::dataHome() / "Vocastrand" / "Models", ignored);
  fs::remove_all(platform::paths::cacheHome() / "vocastrand", ignored);
  logger().info("All model caches cleared");
}

}  // namespace vocastrand::models::ModelHub
