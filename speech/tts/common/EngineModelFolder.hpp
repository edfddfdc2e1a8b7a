#pragma once
// The steps a speech engine's model store takes to have its compiled models on disk and in
// memory: the cache root (the caller's folder, else TtsCacheDirectory::ensure() / "Models",
// created), the presence test of the repository's files, its download from the model hub, and
// the load of one compiled model with the engine's own "file not found" and "failed to load"
// errors. Stateless; calls may run on any thread.

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "platform/ml/MLModel.hpp"
#include "speech/catalog/Repo.hpp"
#include "speech/foundation/ErrorText.hpp"
#include "speech/foundation/MLModelConfigurationUtils.hpp"
#include "speech/models/DownloadTypes.hpp"

namespace vocastrand::tts {

// True when a file or folder exists at folder / name for every name (stops at the first missing).
bool allFilesPresent(const std::filesystem::path& folder, const std::set<std::string>& names);

struct EngineRepositoryRequest {
  catalog::Repo::Value repo;
  std::optional<std::filesystem::path> directory;
  std::set<std::string> requiredFiles;
  // Called with the repository folder when every file is present (nothing is downloaded).
  std::function<void(const std::filesystem::path&)> onFound;
  // Called before a download starts.
  std::function<void()> onDownload;
  // Builds the engine's error for a failed download from the failure's text.
  std::function<std::exception_ptr(const std::string&)> downloadFailed;
};

// The repository folder <root>/<the repository's cache folder name>, after downloading the
// repository (no variant, no extra names, the default download settings) unless all required
// files are present. A failed download throws request.downloadFailed(<the error's text>); a
// cancellation passes on unchanged.
std::filesystem::path ensureEngineRepository(const EngineRepositoryRequest& request,
                                             const models::ProgressHandler& progressHandler = {},
                                             std::stop_token stop = {});

// Loads folder / fileName with the compute units. Throws Error::modelFileNotFound(fileName) when
// nothing exists there and Error::corruptedModel(fileName, <the load error's text>) when the
// runtime refuses it.
template <class Error>
platform::ml::MLModelPtr loadEngineModel(const std::filesystem::path& folder, const std::string& fileName,
                                         platform::ml::MLComputeUnits units) {
  const std::filesystem::path location = folder / fileName;
  if (!std::filesystem::exists(location)) throw Error::modelFileNotFound(fileName);
  try {
    return platform::ml::MLModel::load(location, MLModelConfigurationUtils::defaultConfiguration(units));
  } catch (const std::exception&) {
    throw Error::corruptedModel(fileName, currentErrorText());
  }
}

}  // namespace vocastrand::tts
