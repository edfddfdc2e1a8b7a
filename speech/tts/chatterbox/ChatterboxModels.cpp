/*
 * Brings the multilingual assets into the cache and builds a complete model set from them. The
 * cache is checked first, and a download runs only if something is missing. The four models are
 * then loaded, followed by the tokenizer, tables and voice, which are validated against each other
 * and have a second chance through a refetch. The set is a local until the end, so a failure at
 * any step throws and the caller gets no partial set.
 */
#include "speech/tts/chatterbox/ChatterboxModels.hpp"

#include "speech/catalog/ModelNames.hpp"
#include "speech/catalog/Repo.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/frontend/TTS/Shared/TtsCacheDirectory.hpp"
#include "speech/models/RepositoryDownload.hpp"
#include "speech/tts/chatterbox/ChatterboxAssets.hpp"

namespace vocastrand::tts::chatterbox {

namespace {

namespace fs = std::filesystem;
namespace names = catalog::ModelNames::Chatterbox;
using catalog::Repo;

const AppLogger& logger() {
  static const AppLogger instance("ChatterboxModels");
  return instance;
}

// Serves two callers: the download path below, and the refetch after auxiliary files failed to
// load.
void ensureAuxAssets(const fs::path& repoDir, std::stop_token stop) {
  ChatterboxAssets::ensureAuxAssets(repoDir, Repo::chatterbox, "chatterbox", names::auxFiles(), logger(), stop);
}

// Carries the three auxiliary parts as one value, so a load attempt delivers all of them or none.
struct Aux {
  std::shared_ptr<const ChatterboxTokenizer> tokenizer;
  std::shared_ptr<const ChatterboxTables> tables;
  std::shared_ptr<const ChatterboxTables::Voice> voice;
};

// Loads the tables before validating the tokenizer, which is checked against the number of text
// embedding rows. Any read or validation error leaves by exception before a value is returned.
Aux loadAux(const fs::path& repoDir) {
  auto tokenizer = std::make_shared<ChatterboxTokenizer>(repoDir / std::string(names::tokenizerFile));
  auto tables = std::make_shared<ChatterboxTables>(ChatterboxTables::load(repoDir / std::string(names::tablesFile)));
  auto voice = std::make_shared<ChatterboxTables::Voice>(
      ChatterboxTables::loadVoice(repoDir / std::string(names::defaultVoiceFile)));
  ChatterboxTables::validate(*tables, *voice);
  tokenizer->validate(tables->textEmb.rows);
  return {std::move(tokenizer), std::move(tables), std::move(voice)};
}

using ChatterboxAssets::loadModel;

}  // namespace

ChatterboxModels ChatterboxModels::load(const std::optional<fs::path>& directory,
                                        const models::ProgressHandler& progressHandler, std::stop_token stop) {
  const fs::path root = frontend::TtsCacheDirectory::ensureModelsRoot(directory);
  const fs::path repoDir = root / Repo(Repo::chatterbox).folderName();

  if (ChatterboxAssets::anythingMissing(repoDir, names::requiredModels(), names::auxFiles())) {
    logger().info("Downloading Chatterbox Multilingual CoreML assets from HuggingFace\u2026");
    models::ModelHub::download(Repo::chatterbox, root, std::nullopt, {}, models::DownloadConfig::defaultConfig(),
                               progressHandler, std::nullopt, stop);
    ensureAuxAssets(repoDir, stop);
  } else {
    logger().info("Chatterbox assets found in cache at " + repoDir.string());
  }

  ChatterboxModels set;
  // The models are loaded outside the refetch step below, so an error here goes straight to the
  // caller.
  set.prefill = loadModel(repoDir, names::prefillFile);
  set.decode = loadModel(repoDir, names::decodeFile);
  set.flow = loadModel(repoDir, names::flowFile);
  set.vocoder = loadModel(repoDir, names::vocoderFile);

  Aux aux;
  // The first callback may run twice. It assigns aux only when loadAux returns, so a failed
  // attempt leaves nothing behind for the next one. The stop token is passed to the refetch as
  // well.
  ChatterboxAssets::loadAuxRefetchingOnce(
      repoDir, names::auxFiles(), logger(), [&] { aux = loadAux(repoDir); }, [&] { ensureAuxAssets(repoDir, stop); });
  set.tokenizer = std::move(aux.tokenizer);
  set.tables = std::move(aux.tables);
  set.voice = std::move(aux.voice);
  set.repoDir = repoDir;
  return set;
}

}  // namespace vocastrand::tts::chatterbox
