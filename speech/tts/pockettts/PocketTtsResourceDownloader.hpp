#pragma once
// Makes sure the files a PocketTTS engine needs lie on the local disk, fetching what is missing
// from the hub repository "Orvantide/pocket-tts-coreml" at revision "main".
//
// Folders: the base is the `directory` argument, else TtsCacheDirectory::ensure(); the repository
// folder is base / "Models" / "pocket-tts" and mirrors the repository's paths; a language root is
// repository folder / "v2.1" / <language raw value>.
//
// Language packs come as one folder download restricted to the compiled models of the precision
// and placement (shouldSkipAsset). A cached pack counts only when every required item is complete
// (ModelCache::incompleteFiles: a compiled model needs its description and no ".partial" file), so
// a half-downloaded pack is downloaded again (resuming) instead of being used. A cached pack may
// lack later additions, which are backfilled one file each: "bos_before_voice.bin" (a failure is a
// warning), and for the 24-layer packs "speaker_proj_weight.bin" (a debug line) and the
// repository's "encoder_recover_pinv.bin" (a warning). A fresh 24-layer pack fetches only the
// latter; a fresh 6-layer pack fetches no single file.
//
// Single files: one GET on the hub session, no token, no retry, each path segment percent-encoded
// (voice names keep their Unicode letters), accepted for a 2xx status and written atomically. In
// offline mode they fail with DownloadError::networkDisabled before any request. Folder downloads
// refuse offline mode themselves.
//
// Voices are parsed before they are written, so a bad download never reaches the cache; a cached
// voice that does not parse is fetched once more.
//
// All functions are stateless and may run on any thread at once. Log lines go to the category
// "PocketTtsResourceDownloader".

#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "speech/models/DownloadTypes.hpp"
#include "speech/tts/pockettts/PocketTtsConfig.hpp"
#include "speech/tts/pockettts/PocketTtsConstantsLoader.hpp"

namespace vocastrand::tts::pockettts::PocketTtsResourceDownloader {

// base / "Models" / "pocket-tts" (not created). Throws the cache root's error when no directory
// is given and it cannot be made.
std::filesystem::path repositoryDirectory(const std::optional<std::filesystem::path>& directory);
// The repository folder of a language root (its parent's parent).
std::filesystem::path repositoryOf(const std::filesystem::path& languageRoot);
std::filesystem::path languageRoot(const std::optional<std::filesystem::path>& directory, PocketTtsLanguage language);

// The language root once every required item of the precision and placement is complete there.
// Throws the folder download's error, or PocketTTSError::modelNotFound when the aneState model is
// not published.
std::filesystem::path ensureModels(PocketTtsLanguage language, const std::optional<std::filesystem::path>& directory,
                                   PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                   const models::ProgressHandler& progressHandler = {}, std::stop_token stop = {});

// The shared encoder folder "mimi_encoderv2.mlmodelc" of the repository folder, downloaded when
// absent. Throws the download's error or PocketTTSError::downloadFailed.
std::filesystem::path ensureMimiEncoder(const std::optional<std::filesystem::path>& directory, std::stop_token stop = {});

// The pack's own encoder folder, downloaded (and once more after clearing it when the first
// download leaves it incomplete); nothing, after a warning, when it cannot be had. Throws only a
// cancellation.
std::optional<std::filesystem::path> ensurePackMimiEncoder(PocketTtsLanguage language,
                                                          const std::optional<std::filesystem::path>& directory,
                                                          std::stop_token stop = {});

// The voice `name` of the pack: language root / "constants_bin" / <letters, numbers and "_" of the
// name> ".safetensors", fetched when absent or unparsable, parsed before it is written. Throws
// PocketTTSError::processingFailed("Invalid voice name: <name>"), the fetch's or the parser's error.
PocketTtsVoiceData ensureVoice(const std::string& name, PocketTtsLanguage language,
                               const std::filesystem::path& languageRoot, std::stop_token stop = {});

// repository folder / "encoder_recover_pinv.bin", fetched when absent. Throws the fetch's error.
std::filesystem::path ensureEncoderRecoverPinv(const std::filesystem::path& repositoryFolder, std::stop_token stop = {});

// language root / "constants_bin" / "speaker_proj_weight.bin", fetched when absent; a failure is
// only a debug line (6-layer packs publish none). Throws only a cancellation.
void ensureSpeakerProjWeight(PocketTtsLanguage language, const std::filesystem::path& languageRoot,
                             std::stop_token stop = {});

// Whether the folder download leaves out the repository file at `path` (see the skip rules in the
// implementation): unrequired compiled models, source packages, "constants" folders, ".DS_Store"
// and "verify.wav".
bool shouldSkipAsset(const std::string& path, const std::set<std::string>& required);

}  // namespace vocastrand::tts::pockettts::PocketTtsResourceDownloader
