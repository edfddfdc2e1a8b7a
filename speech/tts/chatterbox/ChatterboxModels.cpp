#include "speech/tts/chatterbox/ChatterboxModels.hpp"

#include <system_error>

#include "speech/catalog/ModelNames.hpp"
#include "speech/catalog/Repo.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/frontend/TTS/Shared/TtsCacheDirectory.hpp"
#include "speech/models/AssetDownloader.hpp"
#include "speech/models/FileSystem.hpp"
#include "speech/models/HFClient.hpp"
#include "speech/models/ModelCache.hpp"
#include "speech/models/ModelRegistry.hpp"
#include "speech/models/RepositoryDownload.hpp"
#include "speech/models/RetryPolicy.hpp"
#include "speech/models/URLText.hpp"

namespace vocastrand::tts::chatterbox {

namespace {

namespace fs = std::filesystem;
namespace names = catalog::ModelNames::Chatterbox;
using catalog::Repo;

const AppLogger& logger() {
  static const AppLogger instance("ChatterboxModels");
  return instance;
}

fs::path defaultCacheRoot() {
  const fs::path root = frontend::TtsCacheDirectory::ensure() / "Models";
  if (!fs::exists(root)) fs::create_directories(root);
  return root;
}

bool present(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

bool anythingMissing(const fs::path& repoDir) {
  if (!models::ModelCache::incompleteFiles(repoDir, names::requiredModels()).empty()) return true;
  for (const auto& file : names::auxFiles()) {
    if (!present(repoDir / file)) return true;
  }
  return false;
}

void ensureAuxAssets(const fs::path& repoDir, std::stop_token stop) {
  for (const auto& file : names::auxFiles()) {
    const fs::path destination = repoDir / file;
    if (present(destination)) continue;
    fs::create_directories(destination.parent_path());
    const std::string url = models::ModelRegistry::baseURL() + "/" +
                            models::ModelRegistry::mapRepoPath(Repo(Repo::chatterbox).remotePath()) + "/resolve/main/" +
                            file;
    if (!models::URLText::parse(url)) throw models::ModelRegistry::Error::invalidURL(url);
    const std::string body =
        models::AssetDownloader::fetchData(url, "chatterbox " + file, models::HFClient::session(), logger(), stop);
    models::writeFileAtomically(destination, body);
  }
}

struct Aux {
  std::shared_ptr<const ChatterboxTokenizer> tokenizer;
  std::shared_ptr<const ChatterboxTables> tables;
  std::shared_ptr<const ChatterboxTables::Voice> voice;
};

Aux loadAux(const fs::path& repoDir) {
  auto tokenizer = std::make_shared<ChatterboxTokenizer>(repoDir / std::string(names::tokenizerFile));
  auto tables = std::make_shared<ChatterboxTables>(ChatterboxTables::load(repoDir / std::string(names::tablesFile)));
  auto voice = std::make_shared<ChatterboxTables::Voice>(
      ChatterboxTables::loadVoice(repoDir / std::string(names::defaultVoiceFile)));
  ChatterboxTables::validate(*tables, *voice);
  tokenizer->validate(tables->textEmb.rows);
  return {std::move(tokenizer), std::move(tables), std::move(voice)};
}

platform::ml::MLModelPtr loadModel(const fs::path& repoDir, std::string_view bundle) {
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = platform::ml::MLComputeUnits::cpuAndGPU;
  return platform::ml::MLModel::load(repoDir / std::string(bundle), configuration);
}

}  // namespace

ChatterboxModels ChatterboxModels::load(const std::optional<fs::path>& directory,
                                        const models::ProgressHandler& progressHandler, std::stop_token stop) {
  const fs::path root = directory ? *directory : defaultCacheRoot();
  const fs::path repoDir = root / Repo(Repo::chatterbox).folderName();

  if (anythingMissing(repoDir)) {
    logger().info("Downloading Chatterbox Multilingual CoreML assets from HuggingFace\u2026");
    models::ModelHub::download(Repo::chatterbox, root, std::nullopt, {}, models::DownloadConfig::defaultConfig(),
                               progressHandler, std::nullopt, stop);
    ensureAuxAssets(repoDir, stop);
  } else {
    logger().info("Chatterbox assets found in cache at " + repoDir.string());
  }

  ChatterboxModels set;
  set.prefill = loadModel(repoDir, names::prefillFile);
  set.decode = loadModel(repoDir, names::decodeFile);
  set.flow = loadModel(repoDir, names::flowFile);
  set.vocoder = loadModel(repoDir, names::vocoderFile);

  Aux aux;
  try {
    aux = loadAux(repoDir);
  } catch (const std::exception& error) {
    if (models::ModelHub::offlineMode()) {
      logger().warning(std::string("Offline mode: aux assets failed to load and re-fetch blocked. ") + error.what());
      throw;
    }
    if (models::RetryPolicy::isCancellation(error)) throw;
    logger().warning(std::string("Aux assets failed to load (") + error.what() + "); re-fetching");
    for (const auto& file : names::auxFiles()) {
      std::error_code ignored;
      fs::remove(repoDir / file, ignored);
    }
    ensureAuxAssets(repoDir, stop);
    aux = loadAux(repoDir);
  }
  set.tokenizer = std::move(aux.tokenizer);
  set.tables = std::move(aux.tables);
  set.voice = std::move(aux.voice);
  set.repoDir = repoDir;
  return set;
}

}  // namespace vocastrand::tts::chatterbox
