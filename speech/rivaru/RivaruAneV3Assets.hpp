#pragma once
// The v3 model folder of one language (english, japanese, mandarin) and the files it is made of.
//
// ensure() makes root / "rivaru-82m-coreml/ANE-v3/<pinned v3 revision>/<en|ja|zh>" complete and
// verified: the language's manifest (pinned by its SHA-256), the manifest's files the chain uses
// (each checked by size and SHA-256), the seven shared base packages found through the hub's tree
// listing (checked by size and LFS SHA-256 or git blob id, stored under "base/"), the English
// vocabulary (pinned size and digest) and the language's default voice. The manifest and the base
// listing are kept in the folder ("manifest.json", "base-index-v3.json"), so a complete folder is
// verified without a single request, also in offline mode.
//
// Below it: fetching one repository path at a revision, checking a local file against a manifest
// or tree entry, and keeping that file in step; and the voice packs (ensureVoice).
//
// Everything comes from the hub repository "Orvantide/rivaru-82m-coreml". Digests are compared
// as text: the computed digest in lower-case hexadecimal must equal the stored string exactly.
//
// All members keep no state of their own (the pins are process-wide, under a lock) and may run on
// any thread. Files are only added or replaced, never deleted; a write is a temporary file in the
// destination's folder renamed into place, so an interrupted run leaves the old file or the
// complete new one. Every path a manifest or a listing names is checked before anything is written.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "speech/rivaru/RivaruAneCompiledBundle.hpp"
#include "speech/rivaru/RivaruAneVariant.hpp"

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
inline bool isCompiledBundle(const std::filesystem::path& folder) { return rivaru::isCompiledBundle(folder); }

// --- the pinned values ------------------------------------------------------------------------------

// The pinned values of one exported model set. Revisions are 40 lower-case hexadecimal digits,
// digests 64.
struct Pins {
  std::string v3Revision;    // manifests and the languages' v3 files; part of the cache path
  std::string baseRevision;  // base packages, their listing, the English vocabulary, voice packs
  std::string englishManifestSHA256;
  std::string japaneseManifestSHA256;
  std::string mandarinManifestSHA256;
  std::int64_t englishVocabBytes = 0;
  std::string englishVocabSHA256;
  bool operator==(const Pins&) const = default;

  // The pinned digest of the variant's manifest (english, japanese, mandarin).
  const std::string& manifestSHA256(RivaruAneVariant variant) const;
  // Throws std::invalid_argument naming the first value that is not of its form.
  void validate() const;
  // Reads {"v3_revision", "base_revision", "manifest_sha256": {"en", "ja", "zh"},
  // "english_vocab": {"bytes", "sha256"}}; throws the JSON error or std::invalid_argument.
  static Pins fromJSON(std::string_view text);
};

// The values built into the program.
Pins defaultPins();
// The pins in force: those set with setPins, else the JSON file named by the environment variable
// VOCASTRAND_RIVARU_V3_PINS (read on every call), else defaultPins(). A file that cannot be read
// or holds bad values throws RivaruAneError::downloadFailed naming the file.
Pins pins();
// Replaces the pins for the process (tests, a locally exported model set); none restores the
// environment and the defaults. Throws std::invalid_argument for values not of their form.
void setPins(std::optional<Pins> pins);

// --- the language folder --------------------------------------------------------------------------

// One language's manifest: every key is required, unknown keys are ignored.
struct Manifest {
  struct Base {
    std::string repoId;
    std::string revision;
    std::string directory;
    std::vector<std::string> models;
  };
  std::int64_t schemaVersion = 0;
  std::string language;
  Base base;
  std::vector<File> files;

  // Decodes the JSON text; a missing key or a value of another type throws nlohmann's error.
  static Manifest decode(std::string_view bytes);
};

// "RivaruAlbert", "RivaruPostAlbert", "RivaruAlignment", "RivaruProsody", "RivaruNoise_v2",
// "RivaruVocoder", "RivaruTail".
const std::set<std::string>& originalBaseModels();

// Throws RivaruAneError::inputProcessingFailed("ANE-v3 currently supports English, Japanese and
// Mandarin") for spanish and french.
void validateVariant(RivaruAneVariant variant);

// "ANE-v3", "ANE-v3/zh" or "ANE-v3/ja": where the language's files lie in the repository.
std::string prefix(RivaruAneVariant variant);

// The language's folder below `directory` (else the speech cache's "Models"); creates nothing but
// the speech cache root.
std::filesystem::path cacheDirectory(RivaruAneVariant variant, const std::optional<std::filesystem::path>& directory);

// The manifest's files the chain uses, in manifest order: package files below "fast/" and
// "decoder/", "fast/native-source.json", "vocab.json" and top-level ".bin" files. Throws
// RivaruAneError::downloadFailed with "Unsupported v3 manifest" (schema other than 1), "Unsafe asset
// path: ..." (any file of the manifest) or "Incomplete v3 manifest" (a selected path twice, or a
// required file missing).
std::vector<File> selectedFiles(const Manifest& manifest);

// The verified list of the base packages' files, from "base-index-v3.json" in `folder` when it
// decodes, else from the hub's tree listing at the pinned base revision (page by page); written
// back to "base-index-v3.json" on every call.
std::vector<TreeFile> baseIndex(const Manifest& manifest, const std::filesystem::path& folder, std::stop_token stop = {});

// Makes the language's folder complete and verified and returns it. Throws this layer's
// RivaruAneError values, the download layer's errors (DownloadError::networkDisabled in offline
// mode when something is missing), JSON and file-system errors, or the cancellation.
std::filesystem::path ensure(RivaruAneVariant variant, const std::optional<std::filesystem::path>& directory = std::nullopt,
                             std::stop_token stop = {});

// True when `folder` is itself an exported v3 voice folder: "manifest.json" next to the folders
// "base", "fast" and "decoder" (what a local export or the demo voice looks like).
bool isExportedFolder(const std::filesystem::path& folder);

// Checks an exported folder against its own manifest, with nothing fetched: the manifest's language
// must be the variant's, and every file it lists must be present with its size and SHA-256.
// Throws RivaruAneError::downloadFailed with "Unexpected v3 checkpoint dependencies" (another
// language), "Unsafe asset path: ..." or "Checksum mismatch: <path>" (missing or changed file);
// JSON errors for a manifest that does not decode. Returns the folder.
std::filesystem::path verifyExportedFolder(RivaruAneVariant variant, const std::filesystem::path& folder,
                                           std::stop_token stop = {});

// --- voice packs ------------------------------------------------------------------------------------

// Accepts names of the variant's prefixes ("af_", "am_", "bf_", "bm_" for english; "zf_", "zm_";
// "jf_", "jm_") made of "0"-"9", "_" and "a"-"z". Throws RivaruAneError::invalidVoicePack with
// "Unsupported ANE-v3 language" or "Voice '<name>' does not belong to <variant>".
void validateVoice(const std::string& voice, RivaruAneVariant variant);

// A valid pack (522,240 bytes of finite floats) of `voice` in `root`: "<voice>.bin" at the top,
// else "voices/<voice>.bin", else fetched at the pinned base revision ("ANE/af_heart.bin",
// "voices/<voice>.json" converted for other English voices, "ANE-zh/voices/..." and
// "ANE-ja/voices/...") and stored as "voices/<voice>.bin". A download that is not a valid pack
// throws RivaruAneError::invalidVoicePack("Invalid downloaded voice size") and writes nothing.
std::filesystem::path ensureVoice(const std::string& voice, RivaruAneVariant variant, const std::filesystem::path& root,
                                  std::stop_token stop = {});

// The binary form of an English JSON voice (members "1" to "510", arrays of 256 finite numbers).
// Throws nlohmann's error when the JSON is not an object of number arrays, and
// RivaruAneError::invalidVoicePack("Invalid English voice row <n>") for the first bad row.
std::string decodeEnglishVoice(std::string_view bytes);

}  // namespace vocastrand::rivaru::RivaruAneV3Assets
