#pragma once
// How both Chatterbox engines keep their repository in the cache: the default cache root, the
// presence check of model bundles and auxiliary files, the single-file fetch of missing auxiliary
// files from the hub's resolve URL, loading a model bundle, and loading the auxiliary files with
// one re-fetch when they fail (not when the hub is offline or the call was cancelled).

#include <filesystem>
#include <functional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/catalog/Repo.hpp"
#include "speech/foundation/AppLogger.hpp"

namespace vocastrand::tts::chatterbox::ChatterboxAssets {

// True when a required model bundle is incomplete or an auxiliary file is absent.
bool anythingMissing(const std::filesystem::path& repoDir, const std::set<std::string>& requiredModels,
                     const std::vector<std::string>& auxFiles);

// Fetches each absent auxiliary file alone from <hub>/<mapped repo path>/resolve/main/<file> and
// writes it atomically; the fetch is logged at debug with any credentials of the hub URL masked and
// labelled "<labelPrefix> <file>". Throws ModelRegistry::Error::invalidURL,
// AssetDownloader::Error::invalidResponse and the network's and file system's errors.
void ensureAuxAssets(const std::filesystem::path& repoDir, catalog::Repo repo, std::string_view labelPrefix,
                     const std::vector<std::string>& auxFiles, const AppLogger& logger, std::stop_token stop);

// Loads a model bundle of `repoDir` for the CPU and GPU compute units.
platform::ml::MLModelPtr loadModel(const std::filesystem::path& repoDir, std::string_view bundle);

// Runs `loadAux`; when it throws (and the hub is online and the error is no cancellation) logs a
// warning, deletes the auxiliary files, runs `refetch` and `loadAux` once more. Offline, the first
// error is logged and rethrown with nothing deleted.
void loadAuxRefetchingOnce(const std::filesystem::path& repoDir, const std::vector<std::string>& auxFiles,
                           const AppLogger& logger, const std::function<void()>& loadAux,
                           const std::function<void()>& refetch);

}  // namespace vocastrand::tts::chatterbox::ChatterboxAssets
