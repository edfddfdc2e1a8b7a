#pragma once
// The files of the v3 model generation: fetching one repository path at a revision, checking a
// local file against what a manifest entry or a hub tree entry says about it (size and SHA-256, or
// the git blob id), and keeping that file in step, replaced atomically when it is missing or wrong.
//
// Everything comes from the hub repository "Orvantide/rivaru-82m-coreml". Digests are compared
// as text: the computed digest in lower-case hexadecimal must equal the stored string exactly.
//
// All members are static, keep no state and may run on any thread. Files are only added or
// replaced, never deleted; a write is a temporary file in the destination's folder renamed into
// place, so an interrupted run leaves the old file or the complete new one.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace vocastrand::rivaru::RivaruAneV3Assets {

inline constexpr std::string_view repositoryId = "Orvantide/rivaru-82m-coreml";

// One file of a language manifest.
struct File {
  std::string path;
  std::int64_t bytes = 0;  // exact size
  std::string sha256;      // 64 lower-case hexadecimal digits
  bool operator==(const File&) const = default;
};

// One entry of the hub's tree listing (and of the cached base index).
struct TreeFile {
  struct LFS {
    std::string oid;  // SHA-256 of the content, hexadecimal
    bool operator==(const LFS&) const = default;
  };
  std::string type;  // only "file" entries are used
  std::string path;  // from the repository root
  std::optional<std::int64_t> size;
  std::optional<std::string> oid;  // git blob id (SHA-1), hexadecimal
  std::optional<LFS> lfs;
  bool operator==(const TreeFile&) const = default;
};

// Throws RivaruAneError::downloadFailed("Unsafe asset path: " + path) for the empty path, an
// absolute path, a path holding a backslash, "?", "#", "%" or NUL, and a path with an empty, "."
// or ".." piece between slashes (so also a trailing slash).
void validatePath(std::string_view path);

// ModelRegistry::baseURL() + "/Orvantide/rivaru-82m-coreml/resolve/" + revision + "/" + path (no
// repository-path override applies). Throws for an unsafe path, and
// RivaruAneError::downloadFailed("Invalid asset URL") when the text is not a URL.
std::string remoteURL(const std::string& path, const std::string& revision);

// The whole file at `path` and `revision`, through ModelHub::fetchFile with the description
// "Rivaru ANE-v3 " + path, at most 4 attempts and back-off from 1 s. Download errors (also
// DownloadError::networkDisabled in offline mode) and cancellation pass through unchanged.
std::string fetch(const std::string& path, const std::string& revision, std::stop_token stop = {});

// True when `bytes` has the entry's size and SHA-256.
bool matches(std::string_view bytes, const File& file);
// True when the entry has a size equal to the byte count and, with "lfs", the LFS SHA-256
// matches, else with "oid" the git blob id matches. An entry with neither never matches.
bool matches(std::string_view bytes, const TreeFile& treeFile);

using Fetcher = std::function<std::string()>;
using ContentTest = std::function<bool(std::string_view bytes)>;

// Makes root / localPath pass `matches`: a file below "<stem>.mlpackage/" is accepted without a
// read while "<stem>.mlmodelc" is a compiled bundle (the stem is what stands before the first
// ".mlpackage/"); an existing file that passes is left alone (read memory-mapped); otherwise the
// file is fetched, refused with RivaruAneError::downloadFailed("Checksum mismatch: " + localPath)
// when the fetched bytes fail the test (the old file stays), and written atomically. A requested
// stop throws platform::CancellationError before anything is read. The local path must stay
// inside `root` (DownloadError::invalidArtifact otherwise, nothing written).
void ensureFile(const std::string& localPath, const std::filesystem::path& root, const Fetcher& fetch,
                const ContentTest& matches, std::stop_token stop = {});

// True when `folder` is a directory holding "coremldata.bin".
bool isCompiledBundle(const std::filesystem::path& folder);

}  // namespace vocastrand::rivaru::RivaruAneV3Assets
