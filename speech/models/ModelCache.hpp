#pragma once
// The local model cache: one folder per repository (the models folder joined with
// Repo::folderName()). This namespace owns the folder's rules and checks:
//  - the revision marker ".vocastrand-revision" (the revision and a line feed, written
//    atomically; "main" has none, and a change of revision empties the folder);
//  - adoption of a folder filled before markers existed: files whose content matches the hub's
//    listing (LFS SHA-256 or git-blob SHA-1) stay, everything else is removed, the marker is written;
//  - presence and completeness checks, the compiled-model layout test, robust folder creation,
//    purging a corrupted folder and listing undersized files.
// Names ending ".partial" or ".partial.etag" are never content.
//
// Listed paths are joined onto the folder only when they are plain relative paths that stay
// inside it (see HFTreeLister::isSafeRelativePath); anything else is refused with
// DownloadError::invalidArtifact and nothing is deleted.
//
// All operations are synchronous, keep no state and may run on any thread. File-system failures
// are std::filesystem::filesystem_error unless an operation says otherwise.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "speech/models/HFTreeLister.hpp"

namespace vocastrand::models::ModelCache {

inline constexpr const char* revisionMarkerName = ".vocastrand-revision";

struct LegacyContents {
  std::set<std::string> bundles;  // compiled model folders ("" when the folder itself is one)
  std::set<std::string> files;    // regular files outside compiled model folders
  bool operator==(const LegacyContents&) const = default;
};

// Keeps the folder when its marker names `revision` (or it has none and `revision` is "main");
// otherwise empties it and writes the marker (unless "main").
void prepareForDownload(const std::filesystem::path& folder, const std::string& revision);

// What a folder filled before markers existed holds; none for "main", a folder with a marker, or
// no folder.
std::optional<LegacyContents> legacyCacheContents(const std::filesystem::path& folder, const std::string& revision);

// Keeps the legacy files whose content matches `files`, removes the rest and writes the marker.
// Hashing checks `stop` between chunks: a requested stop throws platform::CancellationError
// before anything is removed.
void adoptLegacyCache(const std::filesystem::path& folder, const std::string& revision,
                      const std::vector<RemoteFile>& files, const std::optional<std::string>& subPath,
                      std::stop_token stop = {});

// True for "no such file" errors (also wrapped as the underlying error of a platform error).
bool isMissingFile(const std::exception_ptr& error);

std::vector<std::string> missingModels(const std::filesystem::path& folder, const std::set<std::string>& models);
std::vector<std::string> incompleteFiles(const std::filesystem::path& folder, const std::set<std::string>& requiredFiles);
// Throws DownloadError::modelNotFound with the first missing name.
void verifyModelsPresent(const std::filesystem::path& folder, const std::set<std::string>& models);
// Throws platform::DomainError (Cocoa domain, codes 4 or 259) when the compiled model folder is
// absent, not a folder, or lacks "coremldata.bin".
void validateCompiledModelLayout(const std::filesystem::path& location, const std::string& name);
// Creates `target` (a folder inside `root`), replacing (with a warning) any file that blocks one of
// its levels below `root`. Nothing at or above `root` is ever removed. Relative paths are taken
// from the working directory. Throws std::invalid_argument when `target` is not inside `root`.
void createDirectoryRobustly(const std::filesystem::path& root, const std::filesystem::path& target);
// Deletes the folder; logs, never throws.
void purgeCorruptedCache(const std::filesystem::path& folder);
// "local (localSize/listedSize bytes)" for every listed file smaller on disk than listed.
std::vector<std::string> undersizedFiles(const std::vector<RemoteFile>& remote, const std::filesystem::path& folder,
                                         const std::optional<std::string>& subPath);

// `path` without the leading subPath + "/" when it has one.
std::string localPath(const std::string& path, const std::optional<std::string>& subPath);
// folder / relative, refused (DownloadError::invalidArtifact) unless `relative` is a plain relative
// path that stays inside `folder`.
std::filesystem::path safeJoin(const std::filesystem::path& folder, const std::string& relative);
// Whether the local file has exactly the content the listing describes. A stop requested through
// `stop` while hashing throws platform::CancellationError.
bool hasMatchingContent(const RemoteFile& file, const std::filesystem::path& location, std::stop_token stop = {});

}  // namespace vocastrand::models::ModelCache
