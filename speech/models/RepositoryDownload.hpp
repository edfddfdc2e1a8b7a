#pragma once
// Brings the files of one model repository from the hub into the local model cache.
//
// ModelHub::download (repository form) fetches what a repository (and variant) requires into
// <to>/<Repo::folderName()>, one file after another, reporting progress from 0.0 to 0.5 (phase
// listing, then downloading); loading reports the other half. It lists the repository (and, for a
// sub-path repository, required plain files at the repository root), adopts a legacy cache or
// resets a folder of another revision (ModelCache), transfers every file whose destination is
// missing with the resumable FileDownloader (4 attempts, back-off from 1 s) and finally checks that
// every required name is present (DownloadError::modelNotFound otherwise).
//
// ModelHub::downloadSubdirectory fetches every file below one folder of a repository (except what
// `shouldSkip` excludes) into <to>/<path>, with at most config.maxConcurrentFiles transfers at
// once, reporting a never-decreasing fraction from 0.0 to 1.0.
//
// Both: offline mode fails at once with DownloadError::networkDisabled("download(<folder>)");
// existing files are never transferred again; a failure leaves finished files in place and keeps
// partial files for resumption by a later call; cancellation through `stop` surfaces as the error
// of the running transfer or retry wait. Listed paths are checked: nothing is ever written or
// deleted outside the repository folder. Concurrent downloads in one process never write the same
// partial file: transfers are serialised per destination.
//
// Progress handlers may be called from any thread; the subdirectory form calls its handler under
// a lock, one call at a time.

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "platform/net/Session.hpp"
#include "speech/catalog/Repo.hpp"
#include "speech/models/DownloadTypes.hpp"

namespace vocastrand::models::ModelHub {

// The revision a repository is fetched at: ModelRegistry::mapRevision(remotePath, Repo::revision()).
std::string revisionFor(catalog::Repo repo);

// Downloads the files `repo` requires (for `variant`, plus `additionalModelNames`) into
// `modelsFolder` / repo.folderName(). `configuration`, when given, makes a session of the call's own.
void download(catalog::Repo repo, const std::filesystem::path& modelsFolder,
              const std::optional<std::string>& variant = std::nullopt,
              const std::set<std::string>& additionalModelNames = {},
              const DownloadConfig& config = DownloadConfig::defaultConfig(), const ProgressHandler& progressHandler = {},
              const std::optional<platform::net::SessionConfiguration>& configuration = std::nullopt,
              std::stop_token stop = {});

// Downloads every file below `subdirectory` of `repo` into `root` / <repository path>. A
// subdirectory that is not a plain relative path ("", "/x", "a/../b") is refused with
// std::invalid_argument before anything is requested.
void downloadSubdirectory(catalog::Repo repo, const std::string& subdirectory, const std::filesystem::path& root,
                          const DownloadConfig& config = DownloadConfig::defaultConfig(),
                          const ProgressHandler& progressHandler = {},
                          const std::function<bool(const std::string&)>& shouldSkip = {},
                          const std::optional<platform::net::SessionConfiguration>& configuration = std::nullopt,
                          std::stop_token stop = {});

}  // namespace vocastrand::models::ModelHub
