/*
 * Chooses which entries of a repository listing a download fetches, and which further ones an
 * older cache folder may keep. Required names become slash-ended patterns, and repoIncludeRule
 * turns them into a predicate for the tree lister. From a finished listing, missingRootNames finds
 * plain names still absent, in the form rootFileRule accepts. filesForLegacyAdoption also starts
 * from a finished listing: it asks ModelCache what the folder holds, lists again and merges the
 * results. The returned rules own their captured data, so they may outlive the call that built
 * them.
 */
#include "speech/models/RepositorySelection.hpp"

#include "speech/models/ModelCache.hpp"

namespace vocastrand::models::ModelHub {
namespace {

bool isBundleLike(const std::string& path) {
  return path.ends_with(".mlmodelc") || path.ends_with(".mlpackage") || path.find(".mlmodelc/") != std::string::npos ||
         path.find(".mlpackage/") != std::string::npos;
}

std::string lastComponent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<std::string> requiredNamePatterns(const std::set<std::string>& requiredNames,
                                              const std::optional<std::string>& subPath) {
  std::vector<std::string> patterns;
  // The closing slash keeps a name from matching a longer neighbour: "A.mlmodelc/" fits
  // "A.mlmodelc/weights.bin" but not "A.mlmodelc2/weights.bin".
  for (const auto& name : requiredNames) patterns.push_back(subPath ? *subPath + "/" + name + "/" : name + "/");
  return patterns;
}

HFTreeLister::IncludeRule repoIncludeRule(std::optional<std::string> subPath, std::vector<std::string> patterns,
                                          bool sweepsRootMetadata) {
  return [subPath = std::move(subPath), patterns = std::move(patterns), sweepsRootMetadata](const std::string& path,
                                                                                           bool isDirectory) {
    const auto anyPattern = [&](auto&& test) { return std::any_of(patterns.begin(), patterns.end(), test); };
    const auto leadsToOrInside = [&](const std::string& p) {
      return path.starts_with(p) || p.starts_with(path + "/");
    };
    if (!subPath) {
      // Folders above a required name must pass as well as those inside it: for the pattern
      // "v1/A.mlmodelc/" both "v1" and "v1/A.mlmodelc/weights" are admitted.
      if (isDirectory) return patterns.empty() || anyPattern(leadsToOrInside);
      // A required plain file has nothing below it, so a slash is added before comparing:
      // "vocab.json" meets the pattern "vocab.json/".
      if (patterns.empty() || anyPattern([&](const std::string& p) { return path.starts_with(p) || path + "/" == p; })) {
        return true;
      }
      return sweepsRootMetadata && (path.ends_with(".json") || path.ends_with(".txt"));
    }
    const bool underSubPath = path.starts_with(*subPath + "/");
    if (isDirectory) {
      // An unnamed bundle is turned away here, before the wider test below would admit it for
      // merely lying under the sub-path.
      if (isBundleLike(path) && !patterns.empty()) {
        return anyPattern([&](const std::string& p) { return (path + "/").starts_with(p) || p.starts_with(path + "/"); });
      }
      return path == *subPath || underSubPath || anyPattern(leadsToOrInside);
    }
    if (!underSubPath) return false;
    const bool named = patterns.empty() || anyPattern([&](const std::string& p) { return path.starts_with(p); });
    // Files inside a bundle stop here, or the endings below would let in the ".json" and ".bin"
    // files of bundles no pattern names.
    if (isBundleLike(path)) return named;
    return named || path.ends_with(".json") || path.ends_with(".model") || path.ends_with(".bin");
  };
}

HFTreeLister::IncludeRule subdirectorySkipRule(std::function<bool(const std::string&)> shouldSkip) {
  return [shouldSkip = std::move(shouldSkip)](const std::string& path, bool) { return !shouldSkip || !shouldSkip(path); };
}

std::set<std::string> missingRootNames(const std::set<std::string>& requiredNames,
                                       const std::vector<RemoteFile>& listed) {
  std::set<std::string> listedNames;
  for (const auto& file : listed) listedNames.insert(lastComponent(file.path));
  std::set<std::string> missing;
  for (const auto& name : requiredNames) {
    // A bundle is a folder, so no listed file need bear its name; testing it would report it
    // missing even with its contents listed.
    if (name.ends_with(".mlmodelc") || name.ends_with(".mlpackage")) continue;
    if (!listedNames.contains(lastComponent(name))) missing.insert(name);
  }
  return missing;
}

HFTreeLister::IncludeRule rootFileRule(std::set<std::string> names) {
  std::set<std::string> lastComponents;
  for (const auto& name : names) lastComponents.insert(lastComponent(name));
  return [lastComponents = std::move(lastComponents)](const std::string& path, bool isDirectory) {
    return !isDirectory && lastComponents.contains(lastComponent(path));
  };
}

std::vector<RemoteFile> filesForLegacyAdoption(const std::vector<RemoteFile>& listed,
                                               const std::filesystem::path& cacheFolder, catalog::Repo repo,
                                               const std::string& revision, const std::optional<std::string>& subPath,
                                               bool includeRepoRootFiles, const HFTreeLister::PageFetcher& fetch) {
  const auto legacy = ModelCache::legacyCacheContents(cacheFolder, revision);
  if (!legacy) return listed;
  const auto adoptionRule = [subPath, legacy = *legacy](const std::string& path, bool isDirectory) {
    const std::string relative = ModelCache::localPath(path, subPath);
    if (legacy.files.contains(relative)) return true;
    for (const auto& bundle : legacy.bundles) {
      // An empty bundle name admits every entry. Otherwise the added slash confines the match to
      // the bundle's own contents.
      if (bundle.empty() || bundle == relative || relative.starts_with(bundle + "/")) return true;
    }
    if (isDirectory) {
      const auto leads = [&](const std::string& item) { return item.starts_with(relative + "/"); };
      return std::any_of(legacy.bundles.begin(), legacy.bundles.end(), leads) ||
             std::any_of(legacy.files.begin(), legacy.files.end(), leads);
    }
    return false;
  };
  auto extra = HFTreeLister::listTree(repo.remotePath(), revision, subPath.value_or(""), adoptionRule, fetch);

  std::set<std::string> relativeNames;
  // The cast gives both pointers the same const type, without which the braced list has no single
  // element type to deduce.
  for (const std::vector<RemoteFile>* list : {&listed, static_cast<const std::vector<RemoteFile>*>(&extra)}) {
    for (const auto& file : *list) relativeNames.insert(ModelCache::localPath(file.path, subPath));
  }
  std::set<std::string> rootLeftovers;
  for (const auto& file : legacy->files) {
    // A kept name without a slash that neither listing explains may come from the repository root,
    // which a listing started at the sub-path does not cover.
    if (file.find('/') == std::string::npos && !relativeNames.contains(file)) rootLeftovers.insert(file);
  }
  if (includeRepoRootFiles && subPath && !rootLeftovers.empty()) {
    const auto rootFiles = HFTreeLister::listTree(
        repo.remotePath(), revision, "",
        [&rootLeftovers](const std::string& path, bool isDirectory) { return !isDirectory && rootLeftovers.contains(path); },
        fetch);
    extra.insert(extra.end(), rootFiles.begin(), rootFiles.end());
  }

  std::vector<RemoteFile> result = listed;
  std::set<std::string> seen;
  for (const auto& file : listed) seen.insert(file.path);
  for (const auto& file : extra) {
    // Entries of the original listing come first and keep their order; a path found again is
    // dropped.
    if (seen.insert(file.path).second) result.push_back(file);
  }
  return result;
}

}  // namespace vocastrand::models::ModelHub
