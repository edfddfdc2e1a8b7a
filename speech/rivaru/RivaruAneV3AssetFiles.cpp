// Fetching and verifying single files of the v3 model generation.

#include <exception>

#include "platform/core/DomainError.hpp"
#include "platform/crypto/Digest.hpp"
#include "speech/foundation/AudioSampleSource.hpp"
#include "speech/models/FileSystem.hpp"
#include "speech/models/HFClient.hpp"
#include "speech/models/HFTreeLister.hpp"
#include "speech/models/ModelCache.hpp"
#include "speech/models/ModelRegistry.hpp"
#include "speech/models/URLText.hpp"
#include "speech/rivaru/RivaruAneError.hpp"
#include "speech/rivaru/RivaruAneV3Assets.hpp"

namespace vocastrand::rivaru::RivaruAneV3Assets {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view packageMarker = ".mlpackage/";

// The file's bytes, mapped read-only, or none when it cannot be read. Files are only ever
// replaced by rename, never truncated in place, so a mapping cannot lose its pages under us.
std::shared_ptr<const MappedBytes> mapIfReadable(const fs::path& file) {
  // A missing path, a folder and a lookup error all give null, which ensureFile takes as a file
  // still to be fetched.
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return nullptr;
  try {
    return MappedBytes::mapFile(file);
  } catch (const platform::DomainError&) {
    return nullptr;
  }
}

// Does not own the bytes, so the mapping must outlive the view.
std::string_view view(const MappedBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// The path goes into the URL unescaped, where '?', '#' or '%' would change its meaning, so these
// are refused as well.
void validatePath(std::string_view path) {
  const bool plain =
      models::HFTreeLister::isSafeRelativePath(path) && path.find_first_of("?#%") == std::string_view::npos;
  if (!plain) throw RivaruAneError::downloadFailed("Unsafe asset path: " + std::string(path));
}

std::string remoteURL(const std::string& path, const std::string& revision) {
  validatePath(path);
  std::string text = models::ModelRegistry::baseURL();
  text += "/";
  text += repositoryId;
  text += "/resolve/" + revision + "/" + path;
  if (!models::URLText::parse(text)) throw RivaruAneError::downloadFailed("Invalid asset URL");
  return text;
}

std::string fetch(const std::string& path, const std::string& revision, std::stop_token stop) {
  return models::ModelHub::fetchFile(remoteURL(path, revision), "Rivaru ANE-v3 " + path, 4, 1.0, stop);
}

bool matches(std::string_view bytes, const File& file) {
  // The cheap size test comes first and spares the hashing when the lengths differ.
  if (static_cast<std::int64_t>(bytes.size()) != file.bytes) return false;
  return platform::crypto::sha256Hex(bytes) == file.sha256;
}

// For a file kept in LFS the plain oid names the small pointer file, so the LFS oid, the SHA-256
// of the content, is tried first. An entry without a size, or with neither oid, matches nothing,
// and ensureFile then refuses the download.
bool matches(std::string_view bytes, const TreeFile& treeFile) {
  if (!treeFile.size || *treeFile.size != static_cast<std::int64_t>(bytes.size())) return false;
  if (treeFile.lfs) return platform::crypto::sha256Hex(bytes) == treeFile.lfs->oid;
  if (treeFile.oid) return platform::crypto::gitBlobSHA1(bytes) == *treeFile.oid;
  return false;
}

void ensureFile(const std::string& localPath, const fs::path& root, const Fetcher& fetch, const ContentTest& matches,
                std::stop_token stop) {
  platform::throwIfCancelled(stop.stop_requested());
  const fs::path destination = models::ModelCache::safeJoin(root, localPath);
  // A path such as "fast/RivaruAlbert_32.mlpackage/Manifest.json" counts as done when
  // "fast/RivaruAlbert_32.mlmodelc" is a compiled bundle; the package's file is then neither
  // fetched nor compared.
  if (const auto marker = localPath.find(packageMarker); marker != std::string::npos) {
    if (isCompiledBundle(root / (localPath.substr(0, marker) + ".mlmodelc"))) return;
  }
  if (const auto existing = mapIfReadable(destination); existing && matches(view(*existing))) return;

  const std::string bytes = fetch();
  // Tested before anything is written, so refused bytes leave an earlier file at the destination
  // as it was.
  if (!matches(bytes)) throw RivaruAneError::downloadFailed("Checksum mismatch: " + localPath);
  fs::create_directories(destination.parent_path());
  models::writeFileAtomically(destination, bytes);
}

}  // namespace vocastrand::rivaru::RivaruAneV3Assets
