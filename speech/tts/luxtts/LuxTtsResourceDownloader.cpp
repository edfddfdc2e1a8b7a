/*
 * Checks that a LuxTTS variant's files are in the local cache and fetches the repository from the
 * hub when they are not. ensureModels rejects an unknown variant first, resolves the cache root,
 * tests the required names one by one, and starts a download only if one is absent. It returns the
 * repository folder in both cases.
 */
#include "speech/tts/luxtts/LuxTtsResourceDownloader.hpp"

#include "speech/catalog/Repo.hpp"
#include "speech/catalog/SynthesisModelNames.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/ErrorText.hpp"
#include "speech/frontend/TTS/Shared/TtsCacheDirectory.hpp"
#include "speech/models/RepositoryDownload.hpp"
#include "speech/models/RetryPolicy.hpp"
#include "speech/tts/luxtts/LuxTtsError.hpp"

namespace vocastrand::luxtts::LuxTtsResourceDownloader {

namespace {

namespace fs = std::filesystem;
namespace Names = catalog::ModelNames::LuxTts;
using catalog::Repo;

const AppLogger& logger() {
  static const AppLogger instance("LuxTtsResourceDownloader");
  return instance;
}

}  // namespace

void requireKnownVariant(const std::string& variant) {
  if (variant != Names::gpuVariant && variant != Names::aneVariant) {
    throw LuxTtsError::downloadFailed("unknown LuxTTS variant \"" + variant + "\" (expected \"" +
                                      std::string(Names::gpuVariant) + "\" or \"" + std::string(Names::aneVariant) +
                                      "\")");
  }
}

fs::path ensureModels(const std::optional<fs::path>& directory, const std::string& variant,
                      const models::ProgressHandler& progressHandler, std::stop_token stop) {
  requireKnownVariant(variant);
  const fs::path root = frontend::TtsCacheDirectory::ensureModelsRoot(directory);
  const fs::path repo = root / Repo(Repo::luxtts).folderName();
  // One missing name is enough to request the download, so the scan stops at the first gap.
  bool complete = true;
  for (const auto& name : Names::requiredFiles(variant)) {
    if (!fs::exists(repo / name)) {
      complete = false;
      break;
    }
  }
  if (complete) {
    logger().info("LuxTTS assets found in cache at " + repo.string());
    return repo;
  }
  logger().info("Downloading LuxTTS CoreML assets (" + variant + "/) from HuggingFace\u2026");
  try {
    // The download is given the root, not the repository folder, and the variant as the part of
    // the repository to fetch.
    models::ModelHub::download(Repo::luxtts, root, variant, {}, models::DownloadConfig::defaultConfig(),
                               progressHandler, std::nullopt, stop);
  } catch (...) {
    // Cancellation is rethrown as it came, before the wrapping below, so callers can tell a
    // requested stop from a failed download.
    if (models::RetryPolicy::isCancellation(std::current_exception())) throw;
    throw LuxTtsError::downloadFailed(currentErrorText());
  }
  return repo;
}

}  // namespace vocastrand::luxtts::LuxTtsResourceDownloader
