#pragma once
// Makes the Supertonic-3 repository "Orvantide/supertonic-3-coreml" present in a local folder and
// fetches single voice-style files on demand.
//
// Folders: the models root is the `directory` argument, else TtsCacheDirectory::ensure() /
// "Models" (created when missing); the repository folder is models root / "supertonic-3".
//
// The repository counts as present only when every file the variant requires is complete
// (ModelCache::incompleteFiles: a compiled model folder needs "coremldata.bin" and no ".partial"
// file), so a half-finished download is completed rather than used. A cached voice file is parsed
// before it is returned; one that does not load is fetched once more.
//
// Stateless; calls may run on any thread at once (two calls for one missing file both fetch it).
// Progress handlers may be called from any thread. A stop request surfaces as the download's
// cancellation error, never wrapped.

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "speech/models/DownloadTypes.hpp"
#include "speech/tts/supertonic3/Supertonic3Config.hpp"
#include "speech/tts/supertonic3/Supertonic3VoiceStyle.hpp"

namespace vocastrand::tts::supertonic3::Supertonic3ResourceDownloader {

// `directory`, else the default models root (created; the file system's error is thrown).
std::filesystem::path modelsRoot(const std::optional<std::filesystem::path>& directory);
// modelsRoot(directory) / "supertonic-3".
std::filesystem::path repositoryDirectory(const std::optional<std::filesystem::path>& directory);

// The repository folder, after downloading the variant's files unless all are complete. A
// download failure throws Supertonic3Error::downloadFailed(<the error as text>).
std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory,
                                   const std::optional<std::string>& veVariant,
                                   const models::ProgressHandler& progressHandler = {}, std::stop_token stop = {});

// The location of the voice's file ("voice_styles/<raw value>.json" in the repository folder). A
// present file that loads is returned without network access; otherwise exactly that one file is
// fetched. Throws Supertonic3Error::downloadFailed("voice <raw>: <the error as text>") or
// downloadFailed("voice <raw> missing after download").
std::filesystem::path downloadVoiceStyle(Supertonic3Voice voice,
                                         const std::optional<std::filesystem::path>& directory = std::nullopt,
                                         const models::ProgressHandler& progressHandler = {},
                                         std::stop_token stop = {});

// downloadVoiceStyle, then the loaded style (Supertonic3VoiceStyle::load's errors pass on).
Supertonic3VoiceStyle loadVoiceStyle(Supertonic3Voice voice,
                                     const std::optional<std::filesystem::path>& directory = std::nullopt,
                                     const models::ProgressHandler& progressHandler = {}, std::stop_token stop = {});

}  // namespace vocastrand::tts::supertonic3::Supertonic3ResourceDownloader
