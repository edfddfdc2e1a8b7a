#include "speech/rivaru/RivaruAneResourceDownloader.hpp"

#include <array>

#include "platform/core/DomainError.hpp"
#include "speech/catalog/ModelNames.hpp"
#include "speech/catalog/Repo.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/frontend/TTS/Shared/TtsCacheDirectory.hpp"
#include "speech/models/AssetDownloader.hpp"
#include "speech/models/HFClient.hpp"
#include "speech/models/ModelCache.hpp"
#include "speech/models/ModelRegistry.hpp"
#include "speech/models/RepositoryDownload.hpp"

namespace vocastrand::rivaru::RivaruAneResourceDownloader {
namespace {

namespace fs = std::filesystem;
using catalog::Repo;

const AppLogger& logger() {
  static const AppLogger instance("RivaruAneResourceDownloader");
  return instance;
}

fs::path modelsRoot(const std::optional<fs::path>& directory) {
  if (directory) return *directory;
  return frontend::TtsCacheDirectory::ensure() / modelsSubdirectory;
}

bool present(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// A compiled model folder is complete when it holds its description and its program (the
// description first, as it is what marks a finished compile).
bool isCompleteCompiledBundle(const fs::path& bundle) {
  static constexpr std::array<const char*, 2> parts{"coremldata.bin", "model.pt"};
  for (const char* part : parts) {
    if (!present(bundle / part)) return false;
  }
  return true;
}

// The hub file URL of a path at the top level of the Rivaru repository, revision "main".
std::string hubFileURL(const std::string& path) {
  return models::ModelRegistry::resolveModel(Repo(Repo::rivaru).remotePath(), path, "main");
}

}  // namespace

fs::path sharedRivaruDirectory(const std::optional<fs::path>& directory) {
  return modelsRoot(directory) / Repo(Repo::rivaru).folderName();
}

void ensureG2PAssets(const std::optional<fs::path>& directory, const models::ProgressHandler& progressHandler,
                     std::stop_token stop) {
  const fs::path root = modelsRoot(directory);
  const fs::path shared = root / Repo(Repo::rivaru).folderName();
  bool complete = true;
  for (const std::string& name : catalog::ModelNames::G2P::requiredModels()) complete = complete && present(shared / name);
  if (complete) return;
  logger().info("Downloading shared rivaru G2P assets from HuggingFace...");
  models::ModelHub::download(Repo::rivaru, root, std::string("g2p-only"), {}, models::DownloadConfig::defaultConfig(),
                             progressHandler, std::nullopt, stop);
}

void ensureMultilingualG2PAssets(const std::optional<fs::path>& directory,
                                 const models::ProgressHandler& progressHandler, std::stop_token stop) {
  const fs::path shared = sharedRivaruDirectory(directory);
  // FileSet is ordered, so the bundles are checked in ascending order of their names.
  for (const std::string& name : catalog::ModelNames::MultilingualG2P::requiredModels()) {
    if (isCompleteCompiledBundle(shared / name)) continue;
    logger().info("Downloading " + name + " from HuggingFace...");
    models::ModelHub::downloadSubdirectory(Repo::rivaru, name, shared, models::DownloadConfig::defaultConfig(),
                                           progressHandler, {}, std::nullopt, stop);
  }
}

fs::path ensureLexiconCache(const std::string& fileName, const std::optional<fs::path>& directory,
                            std::stop_token stop) {
  const fs::path shared = sharedRivaruDirectory(directory);
  fs::create_directories(shared);
  const fs::path destination = models::ModelCache::safeJoin(shared, fileName);
  if (present(destination)) return destination;
  models::AssetDownloader::Descriptor descriptor;
  descriptor.description = fileName;
  descriptor.remoteURL = hubFileURL(fileName);
  descriptor.destinationURL = destination;
  descriptor.skipIfExists = true;
  descriptor.transferMode = models::AssetDownloader::TransferMode::data(models::AssetDownloader::defaultDataWriter);
  return models::AssetDownloader::ensure(descriptor, models::HFClient::session(), logger(), stop);
}

std::optional<fs::path> ensureEnglishLexicon(const std::optional<fs::path>& directory, std::stop_token stop) {
  try {
    const fs::path file = ensureLexiconCache("us_lexicon_cache.json", directory, stop);
    return file.parent_path();
  } catch (...) {
    if (stop.stop_requested()) throw;  // the caller's cancellation is not a missing lexicon
    logger().warning("English lexicon cache unavailable (" + platform::describe(std::current_exception()) +
                     ") — falling back to BART G2P only");
    return std::nullopt;
  }
}

}  // namespace vocastrand::rivaru::RivaruAneResourceDownloader
