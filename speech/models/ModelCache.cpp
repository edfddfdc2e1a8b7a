/*
 * Decides which files in a repository folder may stay, and removes or reports the others. The
 * revision marker drives this: prepareForDownload compares it with the wanted revision and keeps
 * or empties the folder, while adoptLegacyCache handles folders that have no marker, hashing the
 * listed files and writing the marker as its last step. Since prepareForDownload empties an
 * unmarked folder for any revision but "main", adoption has to run before it to save anything. The
 * presence, layout and size checks read the disk afresh at each call and do not hash content.
 */
#include "speech/models/ModelCache.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "platform/core/DomainError.hpp"
#include "platform/crypto/Digest.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/models/DownloadTypes.hpp"
#include "speech/models/FileSystem.hpp"
#include "speech/models/TextUtilities.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::models::ModelCache {
namespace fs = std::filesystem;
namespace {

const AppLogger& cacheLogger() {
  static const AppLogger instance("DownloadUtils");
  return instance;
}

bool endsWith(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

// Compares with the portable condition, so a system-specific code that maps to "no such file"
// matches too.
bool isMissingCode(const std::error_code& code) { return code == std::errc::no_such_file_or_directory; }

// The item's status, or none when it does not exist; other errors are thrown.
std::optional<fs::file_status> statusIfPresent(const fs::path& location) {
  std::error_code error;
  // Follows symbolic links, so a link whose target is gone counts as absent.
  const auto status = fs::status(location, error);
  if (error) {
    if (isMissingCode(error)) return std::nullopt;
    throw fs::filesystem_error("cannot read attributes", location, error);
  }
  if (status.type() == fs::file_type::not_found) return std::nullopt;
  return status;
}

bool itemExists(const fs::path& location) {
  std::error_code error;
  return fs::exists(location, error);
}

std::optional<std::string> readMarker(const fs::path& folder) {
  return readFileIfPresent(folder / revisionMarkerName);
}

// The trailing line feed is why the marker is trimmed before it is compared with a revision.
void writeMarker(const fs::path& folder, const std::string& revision) {
  writeFileAtomically(folder / revisionMarkerName, revision + "\n");
}

// Something already gone counts as deleted, so a list of removals may name a path twice, or a file
// inside a folder that was removed earlier in the list.
void removeAllOrThrow(const fs::path& location) {
  std::error_code error;
  fs::remove_all(location, error);
  if (error && !isMissingCode(error)) throw fs::filesystem_error("cannot delete", location, error);
}

// Accepts lower-case digits only, and an empty text passes; hasMatchingContent lower-cases the
// value and checks its length first.
bool isHex(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'); });
}

// The returned pointer borrows the exception object, so the caller must keep `error` alive while
// using it. Null comes back for an empty `error` and for a thrown value that is not a
// std::exception, which ends the walk in isMissingFile.
const std::exception* caught(const std::exception_ptr& error) {
  if (!error) return nullptr;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return &e;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

std::string localPath(const std::string& path, const std::optional<std::string>& subPath) {
  // The slash belongs to the tested prefix: with subPath "v2", "v2/a.bin" becomes "a.bin" but
  // "v2x/a.bin" stays whole.
  if (subPath && path.starts_with(*subPath + "/")) return path.substr(subPath->size() + 1);
  return path;
}

fs::path safeJoin(const fs::path& folder, const std::string& relative) {
  if (!HFTreeLister::isSafeRelativePath(relative)) {
    throw DownloadError::invalidArtifact(relative, "listed path is not a plain path inside the repository");
  }
  const fs::path joined = folder / relative;
  std::error_code error;
  // The test above sees only the text of the path. Resolving both sides also catches a symbolic
  // link inside the folder that leads out of it.
  const auto base = fs::weakly_canonical(folder, error);
  const auto resolved = fs::weakly_canonical(joined, error);
  if (!error) {
    const auto rel = resolved.lexically_relative(base);
    // For base /m/r, a path resolved to /m/x gives "../x" and is refused; an empty result means
    // the two have no common root.
    if (rel.empty() || *rel.begin() == "..") {
      throw DownloadError::invalidArtifact(relative, "listed path resolves outside the repository folder");
    }
  }
  // Returns the plain join, not the resolved path, so links inside the folder stay visible to the
  // caller.
  return joined;
}

void prepareForDownload(const fs::path& folder, const std::string& revision) {
  const auto marker = readMarker(folder);
  // A marker that is not valid UTF-8 matches no revision, so the folder is emptied further down.
  if (marker && text::isValidUtf8(*marker) && trimmed(*marker) == revision) {
    fs::create_directories(folder);
    return;
  }
  // A marker naming another revision rules this branch out even for "main". The folder is then
  // emptied, and the old marker goes with it because "main" writes none.
  if (!marker && revision == "main") {
    fs::create_directories(folder);
    return;
  }
  if (itemExists(folder)) removeAllOrThrow(folder);
  fs::create_directories(folder);
  if (revision != "main") writeMarker(folder, revision);
}

std::optional<LegacyContents> legacyCacheContents(const fs::path& folder, const std::string& revision) {
  if (revision == "main" || itemExists(folder / revisionMarkerName)) return std::nullopt;
  std::error_code error;
  if (!fs::is_directory(folder, error)) return std::nullopt;
  // The walk yields paths below the resolved root, so the relative names must be taken from that
  // same root.
  const fs::path root = fs::canonical(folder, error);
  if (error) return std::nullopt;
  LegacyContents contents;
  if (root.extension() == ".mlmodelc") contents.bundles.insert("");
  fs::recursive_directory_iterator walk(root, fs::directory_options::none, error);
  if (error) return contents;
  for (auto it = walk; it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    const fs::path item = it->path();
    const std::string rel = item.lexically_relative(root).generic_string();
    if (item.extension() == ".mlmodelc") {
      contents.bundles.insert(rel);
      // Keeps the walk out of a nested bundle, so its inner files never appear in `files`: the
      // bundle is kept or removed as one unit.
      it.disable_recursion_pending();
      continue;
    }
    if (endsWith(rel, ".partial") || endsWith(rel, ".partial.etag")) continue;
    const auto status = statusIfPresent(item);
    // A dangling link, or an entry deleted since the walk reached it, has no status and is left
    // out.
    if (!status) continue;
    if (status->type() == fs::file_type::regular) contents.files.insert(rel);
  }
  return contents;
}

bool hasMatchingContent(const RemoteFile& file, const fs::path& location, std::stop_token stop) {
  if (!file.contentID) return false;
  const auto status = statusIfPresent(location);
  if (!status || status->type() != fs::file_type::regular) return false;
  std::error_code error;
  const auto size = static_cast<int64_t>(fs::file_size(location, error));
  if (error) return false;
  // Comparing sizes first avoids hashing a file that cannot match. A listed size of -1 skips the
  // test.
  if (file.size >= 0 && size != file.size) return false;
  std::string expected = file.contentID->value;
  for (char& c : expected) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool git = file.contentID->kind == RemoteFile::ContentID::Kind::gitBlobSHA1;
  // SHA-1 has 40 hex digits and SHA-256 has 64. An identity of any other shape matches nothing,
  // and the file is not read.
  if (expected.size() != (git ? 40u : 64u) || !isHex(expected)) return false;
  try {
    platform::crypto::Digest digest(git ? platform::crypto::Algorithm::sha1 : platform::crypto::Algorithm::sha256);
    // Git hashes a header holding the content's length before the content itself ("blob 12" and a
    // NUL for 12 bytes), so the header must go in first.
    if (git) digest.update(platform::crypto::gitBlobHeader(static_cast<uint64_t>(size)));
    digest.updateFromFile(location, stop);
    return digest.finalizeHex() == expected;
  } catch (const fs::filesystem_error& failure) {
    // A file deleted between the size check and the hashing is a mismatch, not a failure; other
    // errors still reach the caller.
    if (isMissingCode(failure.code())) return false;
    throw;
  }
}

// Classifies everything before touching the disk, then deletes, then writes the marker. A refused
// path or a stop during hashing therefore leaves the folder as it was, and when a deletion throws,
// the marker is still absent, so a later call can classify what is left.
void adoptLegacyCache(const fs::path& folder, const std::string& revision, const std::vector<RemoteFile>& files,
                      const std::optional<std::string>& subPath, std::stop_token stop) {
  const auto contents = legacyCacheContents(folder, revision);
  if (!contents) return;
  const bool folderIsBundle = folder.extension() == ".mlmodelc";
  std::set<std::string> expectedBundles, expectedPaths, bundlesToRemove;
  std::vector<fs::path> filesToRemove;
  std::vector<std::pair<fs::path, std::optional<std::string>>> kept;
  for (const auto& file : files) {
    const std::string local = localPath(file.path, subPath);
    const fs::path location = safeJoin(folder, local);
    std::optional<std::string> bundle;
    if (folderIsBundle) {
      bundle = "";
    } else {
      std::string joined;
      // Finds the outermost bundle: "a/M.mlmodelc/weights/w.bin" belongs to "a/M.mlmodelc".
      // Stopping at the first match agrees with the walk in legacyCacheContents, which does not
      // enter nested bundles.
      for (const auto& piece : splitOn(local, '/')) {
        joined += joined.empty() ? std::string(piece) : "/" + std::string(piece);
        if (piece.ends_with(".mlmodelc")) {
          bundle = joined;
          break;
        }
      }
    }
    if (bundle) expectedBundles.insert(*bundle);
    expectedPaths.insert(local);
    if (hasMatchingContent(file, location, stop)) {
      kept.emplace_back(location, bundle);
    } else if (bundle) {
      // One absent or differing file condemns its whole bundle, even when the bundle's other files
      // matched and were put in `kept`.
      bundlesToRemove.insert(*bundle);
    } else {
      filesToRemove.push_back(location);
    }
  }
  // Whatever the walk found but the listing does not name goes as well; with an empty listing that
  // is everything found.
  for (const auto& bundle : contents->bundles) {
    if (!expectedBundles.contains(bundle)) bundlesToRemove.insert(bundle);
  }
  for (const auto& file : contents->files) {
    if (!expectedPaths.contains(file)) filesToRemove.push_back(folder / file);
  }

  std::vector<fs::path> removals;
  for (const auto& bundle : bundlesToRemove) removals.push_back(bundle.empty() ? folder : folder / bundle);
  for (const auto& file : filesToRemove) removals.push_back(file);
  for (const auto& file : filesToRemove) {
    removals.push_back(file.string() + ".partial");
    removals.push_back(file.string() + ".partial.etag");
  }
  for (const auto& [location, bundle] : kept) {
    // Partial files beside a kept file are stale. Those inside a condemned bundle need no entry,
    // since they go with its folder.
    if (!bundle || !bundlesToRemove.contains(*bundle)) {
      removals.push_back(location.string() + ".partial");
      removals.push_back(location.string() + ".partial.etag");
    }
  }
  for (const auto& item : removals) removeAllOrThrow(item);
  // When the folder was itself a condemned bundle it has just been deleted, and the marker needs
  // it back.
  fs::create_directories(folder);
  writeMarker(folder, revision);
}

bool isMissingFile(const std::exception_ptr& error) {
  const std::exception* current = caught(error);
  // Follows the chain of underlying errors. A system error settles the answer at once, while a
  // platform error that does not match passes the question to its cause. The limit of 64 steps
  // keeps the walk finite.
  for (int depth = 0; current != nullptr && depth < 64; ++depth) {
    if (const auto* failure = dynamic_cast<const fs::filesystem_error*>(current)) return isMissingCode(failure->code());
    if (const auto* system = dynamic_cast<const std::system_error*>(current)) return isMissingCode(system->code());
    const auto* domain = dynamic_cast<const platform::DomainError*>(current);
    if (domain == nullptr) return false;
    // Code 4 is also what validateCompiledModelLayout throws for an absent model, so that error
    // counts as a missing file.
    if (domain->domain() == platform::domains::cocoa && (domain->code() == 4 || domain->code() == 260)) return true;
    if (domain->domain() == platform::domains::posix && domain->code() == ENOENT) return true;
    current = caught(domain->underlying());
  }
  return false;
}

// Tests presence only: a half-filled model folder counts as present here, and incompleteFiles is
// the stricter check.
std::vector<std::string> missingModels(const fs::path& folder, const std::set<std::string>& models) {
  std::vector<std::string> missing;
  for (const auto& name : models) {
    if (!itemExists(folder / name)) missing.push_back(name);
  }
  return missing;  // a std::set iterates in ascending order
}

std::vector<std::string> incompleteFiles(const fs::path& folder, const std::set<std::string>& requiredFiles) {
  std::vector<std::string> incomplete;
  for (const auto& name : requiredFiles) {
    const fs::path location = folder / name;
    if (!name.ends_with(".mlmodelc")) {
      if (!itemExists(location)) incomplete.push_back(name);
      continue;
    }
    bool complete = true;
    try {
      validateCompiledModelLayout(location, name);
    } catch (const platform::DomainError&) {
      complete = false;
    }
    if (complete) {
      std::error_code error;
      // A bundle can hold its coremldata.bin and still be in mid-download; a ".partial" file at
      // any level below gives that away.
      fs::recursive_directory_iterator walk(location, error);
      for (auto it = walk; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->path().extension() == ".partial") {
          complete = false;
          break;
        }
      }
    }
    if (!complete) incomplete.push_back(name);
  }
  return incomplete;
}

void verifyModelsPresent(const fs::path& folder, const std::set<std::string>& models) {
  const auto missing = missingModels(folder, models);
  if (!missing.empty()) throw DownloadError::modelNotFound(missing.front());
}

// Looks only at the outer shape of the folder, not at weights or other files inside, which is why
// incompleteFiles adds a walk of its own.
void validateCompiledModelLayout(const fs::path& location, const std::string& name) {
  std::error_code error;
  if (!fs::exists(location, error)) {
    throw platform::DomainError(platform::domains::cocoa, 4, "Model file not found: " + name);
  }
  if (!fs::is_directory(location, error)) {
    throw platform::DomainError(platform::domains::cocoa, 259, "Model path is not a directory: " + name);
  }
  if (!fs::exists(location / "coremldata.bin", error)) {
    cacheLogger().error("Missing coremldata.bin in " + name);
    throw platform::DomainError(platform::domains::cocoa, 259, "Missing coremldata.bin in model: " + name);
  }
}

void createDirectoryRobustly(const fs::path& root, const fs::path& target) {
  const fs::path base = fs::absolute(root).lexically_normal();
  const fs::path full = fs::absolute(target).lexically_normal();
  // For root /m, target /m/a/b gives "a/b", while /n gives "../n" and is refused. Normalising
  // first keeps a ".." inside the target from hiding such a climb.
  const fs::path inside = full.lexically_relative(base);
  if (inside.empty() || *inside.begin() == "..") {
    throw std::invalid_argument("createDirectoryRobustly: " + full.string() + " is not inside " + base.string());
  }
  std::error_code error;
  if (fs::is_directory(full, error)) return;
  fs::create_directories(base);
  // Only the levels below the root are ever replaced; the root and everything above it stay.
  fs::path current = base;
  for (const auto& component : inside) {
    // The relative path is "." when the target is the root itself.
    if (component == ".") continue;
    current /= component;
    // Looks at the link rather than its target, so a dangling link is found as a blocker instead
    // of passing for a free name. A link to a directory is accepted by the check further down.
    const auto status = fs::symlink_status(current, error);
    if (error || status.type() == fs::file_type::not_found) {
      // Nothing exists from this level down, so one call creates all the remaining levels.
      fs::create_directories(full);
      return;
    }
    if (fs::is_directory(current, error)) continue;
    cacheLogger().warning("Removing file blocking directory creation: " + current.string());
    fs::remove(current);
    fs::create_directory(current);
  }
}

void purgeCorruptedCache(const fs::path& folder) {
  std::error_code error;
  // Does not follow links, so a dangling link standing in the folder's place is still deleted.
  const auto status = fs::symlink_status(folder, error);
  if (status.type() == fs::file_type::not_found) return;
  fs::remove_all(folder, error);
  if (!error) {
    cacheLogger().info("Successfully deleted corrupted cache at " + folder.string());
  } else if (!isMissingCode(error)) {
    cacheLogger().warning("Failed to delete cache: " + error.message());
    cacheLogger().info("Will attempt to overwrite during re-download");
  }
}

std::vector<std::string> undersizedFiles(const std::vector<RemoteFile>& remote, const fs::path& folder,
                                         const std::optional<std::string>& subPath) {
  std::vector<std::string> result;
  for (const auto& file : remote) {
    // An unknown size (-1) or an empty file cannot be undercut.
    if (file.size <= 0) continue;
    const std::string local = localPath(file.path, subPath);
    std::error_code error;
    auto size = static_cast<int64_t>(fs::file_size(folder / local, error));
    // An absent or unreadable file is reported as having no bytes, for example "a.bin (0/2048
    // bytes)".
    if (error) size = 0;
    if (size < file.size) {
      result.push_back(local + " (" + std::to_string(size) + "/" + std::to_string(file.size) + " bytes)");
    }
  }
  std::sort(result.begin(), result.end());
  return result;
}

}  // namespace vocastrand::models::ModelCache
