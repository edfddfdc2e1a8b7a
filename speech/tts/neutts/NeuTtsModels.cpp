/*
 * Makes sure the model folder is complete, then loads three models and the tokenizer from it.
 * load() tests for each needed path and, if one is absent, runs the repository download followed
 * by a separate pass for the speaker references. Presence on disk is the only test, so file
 * contents are first judged when something parses or loads them.
 */
#include "speech/tts/neutts/NeuTtsModels.hpp"

#include <string>
#include <vector>

#include "speech/catalog/ModelNames.hpp"
#include "speech/catalog/Repo.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/frontend/TTS/Shared/TtsCacheDirectory.hpp"
#include "speech/models/AssetDownloader.hpp"
#include "speech/models/FileSystem.hpp"
#include "speech/models/HFClient.hpp"
#include "speech/models/ModelRegistry.hpp"
#include "speech/models/RepositoryDownload.hpp"
#include "speech/models/URLText.hpp"
#include "speech/tts/neutts/NeuTtsConstants.hpp"

namespace vocastrand::neutts {
namespace {

namespace fs = std::filesystem;
namespace names = catalog::ModelNames::NeuTts;
using catalog::Repo;
using platform::ml::MLComputeUnits;

const AppLogger& logger() {
  static const AppLogger instance("NeuTtsModels");
  return instance;
}

// The error_code overload does not throw; a path that cannot be examined counts as absent and
// leads to a download.
bool present(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

std::string speakerFile(std::string_view speaker) { return "samples/" + std::string(speaker) + ".json"; }

// Lists paths relative to the model folder. load() decides from this list whether to download, so
// an asset left out of it would not trigger a fetch when missing.
std::vector<std::string> neededPaths() {
  std::vector<std::string> paths;
  for (const auto& bundle : names::requiredModels()) paths.push_back(bundle);
  paths.emplace_back(names::tokenizerFile);
  for (const auto speaker : NeuTtsConstants::speakers) paths.push_back(speakerFile(speaker));
  return paths;
}

// Fetches only the references that are absent. When one fetch fails, the files written before it
// stay, and the next load continues with the rest.
void ensureSpeakerReferences(const fs::path& repoDir, std::stop_token stop) {
  fs::create_directories(repoDir / "samples");
  for (const auto speaker : NeuTtsConstants::speakers) {
    const std::string file = speakerFile(speaker);
    if (present(repoDir / file)) continue;
    const std::string url = models::ModelRegistry::resolveModel(Repo(Repo::neuTts).remotePath(), file, "main");
    if (!models::URLText::parse(url)) throw models::ModelRegistry::Error::invalidURL(url);
    const std::string body =
        models::AssetDownloader::fetchData(url, "neutts " + file, models::HFClient::session(), logger(), stop);
    // Since a present file is never fetched again, a half-written one would be kept for good; the
    // atomic write prevents that.
    models::writeFileAtomically(repoDir / file, body);
  }
}

platform::ml::MLModelPtr loadModel(const fs::path& repoDir, std::string_view bundle, MLComputeUnits units) {
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = units;
  return platform::ml::MLModel::load(repoDir / std::string(bundle), configuration);
}

}  // namespace

fs::path NeuTtsModels::speakerReferencePath(const fs::path& repoDir, std::string_view speaker) {
  return repoDir / speakerFile(speaker);
}

NeuTtsModels NeuTtsModels::load(const std::optional<fs::path>& directory,
                                const models::ProgressHandler& progressHandler, std::stop_token stop) {
  const fs::path root = frontend::TtsCacheDirectory::ensureModelsRoot(directory);
  const fs::path repoDir = root / Repo(Repo::neuTts).folderName();

  bool complete = true;
  // One missing path settles the matter, because the download below covers the repository as a
  // whole.
  for (const auto& path : neededPaths()) {
    if (!present(repoDir / path)) {
      complete = false;
      break;
    }
  }
  if (complete) {
    logger().info("NeuTTS-2E assets found in cache at " + repoDir.string());
  } else {
    logger().info("Downloading NeuTTS-2E CoreML assets from HuggingFace\u2026");
    // The download is given the models root, whereas all later steps use repoDir beneath it, so
    // both must agree on the repository's folder name. Bundles are not checked again afterwards;
    // one that is still absent shows up as a load error below.
    models::ModelHub::download(Repo::neuTts, root, std::nullopt, {}, models::DownloadConfig::defaultConfig(),
                               progressHandler, std::nullopt, stop);
    ensureSpeakerReferences(repoDir, stop);
  }

  // The set is assembled in a local object, so a failure in any load throws without handing the
  // caller a partly filled one.
  NeuTtsModels models;
  models.prefill = loadModel(repoDir, names::prefillFile, MLComputeUnits::all);
  models.decode = loadModel(repoDir, names::decodeFile, MLComputeUnits::cpuAndGPU);
  models.codec = loadModel(repoDir, names::codecFile, MLComputeUnits::cpuAndNeuralEngine);
  models.tokenizer = std::make_shared<const NeuTtsBpeTokenizer>(repoDir / std::string(names::tokenizerFile));
  models.repoDir = repoDir;
  return models;
}

}  // namespace vocastrand::neutts
