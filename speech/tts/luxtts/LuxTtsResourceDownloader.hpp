#pragma once
// Makes the LuxTTS model repository ("luxtts-coreml" on the model hub, cached as <root>/luxtts)
// present in the local cache: the variant's text encoder and flow-matching decoder, both vocoders,
// "tokens.txt" and "config.json". Presence of each name is the only test; nothing is verified
// after a download.
//
// Stateless; calls may run on any thread. Progress handlers may be called from any thread. A stop
// request surfaces as the download's cancellation error, never wrapped.

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "speech/models/DownloadTypes.hpp"

namespace vocastrand::luxtts::LuxTtsResourceDownloader {

// Only "gpu" and "ane" name a variant folder; any other text (a path such as "../x" included)
// fails with LuxTtsError::downloadFailed("unknown LuxTTS variant ...") before the file system or
// the hub is touched.
void requireKnownVariant(const std::string& variant);

// The repository folder <root>/luxtts, where root is `directory`, else TtsCacheDirectory::ensure()
// / "Models" (created; the file system's error passes on). Downloads the repository unless every
// required file is present; a failed download throws downloadFailed(<the error's text form>).
std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory, const std::string& variant,
                                   const models::ProgressHandler& progressHandler = {}, std::stop_token stop = {});

}  // namespace vocastrand::luxtts::LuxTtsResourceDownloader
