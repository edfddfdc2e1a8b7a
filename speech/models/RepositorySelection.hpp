#pragma once
// Which listed entries a repository download fetches and which it offers to the model cache for
// adoption. The rules are predicates over (path from the repository root, isDirectory) for the
// tree lister; they keep no state and may be called from any thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "speech/catalog/Repo.hpp"
#include "speech/models/HFTreeLister.hpp"

namespace vocastrand::models::ModelHub {

// One pattern per required name N: subPath + "/" + N + "/" with a sub-path, else N + "/".
std::vector<std::string> requiredNamePatterns(const std::set<std::string>& requiredNames,
                                              const std::optional<std::string>& subPath);

// The repository include rule: without a sub-path, folders leading to or inside a required name
// and the required files (plus root ".json"/".txt" files when sweepsRootMetadata); with a
// sub-path, everything under it except bundles no pattern names, and under it only files a
// pattern names or ending ".json", ".model" or ".bin".
HFTreeLister::IncludeRule repoIncludeRule(std::optional<std::string> subPath, std::vector<std::string> patterns,
                                          bool sweepsRootMetadata);

// Admits every entry for which shouldSkip (when given) is false.
HFTreeLister::IncludeRule subdirectorySkipRule(std::function<bool(const std::string&)> shouldSkip);

// Required plain names (not bundles or packages) whose last component no listed file has.
std::set<std::string> missingRootNames(const std::set<std::string>& requiredNames,
                                       const std::vector<RemoteFile>& listed);

// Admits no folder, and a file whose last path component is among `names`.
HFTreeLister::IncludeRule rootFileRule(std::set<std::string> names);

// The listing widened by what a legacy cache folder may keep (unchanged, without any request,
// when the folder holds no legacy cache).
std::vector<RemoteFile> filesForLegacyAdoption(const std::vector<RemoteFile>& listed,
                                               const std::filesystem::path& cacheFolder, catalog::Repo repo,
                                               const std::string& revision, const std::optional<std::string>& subPath,
                                               bool includeRepoRootFiles, const HFTreeLister::PageFetcher& fetch);

}  // namespace vocastrand::models::ModelHub
