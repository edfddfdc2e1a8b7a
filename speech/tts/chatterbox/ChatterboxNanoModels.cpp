/*
 * Makes the Nano assets for one output capacity present in the cache and loads them into a set.
 * The capacity steers the completeness check, the download variant and the choice of flow and
 * vocoder models, while the prefill and decode models are the same for both. Tokenizer, tables and
 * voice come last, are checked against the fixed sizes in the constants, and may be fetched again
 * once. A failure throws out of the load, so no partly filled set reaches the caller.
 */
#include "speech/tts/chatterbox/ChatterboxNanoModels.hpp"

#include "speech/catalog/ModelNames.hpp"
#include "speech/catalog/Repo.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/frontend/TTS/Shared/TtsCacheDirectory.hpp"
#include "speech/models/RepositoryDownload.hpp"
#include "speech/tts/chatterbox/ChatterboxAssets.hpp"
#include "speech/tts/chatterbox/ChatterboxError.hpp"
#include "speech/tts/chatterbox/ChatterboxNanoConstants.hpp"

namespace vocastrand::tts::chatterbox {

namespace {

namespace fs = std::filesystem;
namespace names = catalog::ModelNames::ChatterboxNano;
namespace C = ChatterboxNanoConstants;
using catalog::Repo;

const AppLogger& logger() {
  static const AppLogger instance("ChatterboxNanoModels");
  return instance;
}

void ensureAuxAssets(const fs::path& repoDir, std::stop_token stop) {
  ChatterboxAssets::ensureAuxAssets(repoDir, Repo::chatterboxNano, "chatterbox-nano", names::auxFiles(), logger(),
                                    stop);
}

// Reads and checks the tokenizer, tables and voice; stores them in `set` only when all pass.
void loadAux(const fs::path& repoDir, ChatterboxNanoModels& set) {
  auto tokenizer = std::make_shared<ChatterboxNanoTokenizer>(repoDir / std::string(names::vocabFile),
                                                             repoDir / std::string(names::mergesFile),
                                                             repoDir / std::string(names::addedTokensFile));
  // One read of the file serves both tables, which are looked up in it by name.
  const auto file = ChatterboxSafetensors::read(repoDir / std::string(names::tablesFile));
  auto tables = std::make_shared<ChatterboxTables::Nano>();
  tables->textEmb = ChatterboxTables::table(file, "text_emb");
  tables->speechEmb = ChatterboxTables::table(file, "speech_emb");
  auto voice = std::make_shared<ChatterboxTables::Voice>(
      ChatterboxTables::loadVoice(repoDir / std::string(names::defaultVoiceFile)));
  // The table sizes are checked before their row count is used to validate the tokenizer, so the
  // tokenizer is measured against a table already known to have enough rows.
  ChatterboxNanoModels::validate(*tables, *voice);
  tokenizer->validate(tables->textEmb.rows);
  set.tokenizer = std::move(tokenizer);
  set.tables = std::move(tables);
  set.voice = std::move(voice);
}

}  // namespace

// Throws malformedAsset when the tables or the voice do not fit the models' fixed sizes. Inside a
// load this runs as part of the auxiliary step, so a mismatch counts as a failed attempt there.
void ChatterboxNanoModels::validate(const ChatterboxTables::Nano& tables, const ChatterboxTables::Voice& voice) {
  // Widths must match exactly, but rows are a minimum: a text table with more than 50276 rows or a
  // speech table with more than 6563 passes. The speech table is measured against the output
  // vocabulary, which also covers the start and stop tokens 6561 and 6562.
  if (tables.textEmb.cols != C::hiddenSize || tables.speechEmb.cols != C::hiddenSize ||
      tables.textEmb.rows < C::textVocabSize || tables.speechEmb.rows < C::outputVocabSize) {
    throw ChatterboxError::malformedAsset("tables dimensions mismatch");
  }
  // The reference audio needs two mel frames per prompt token, so 250 tokens require exactly 500
  // rows. The ceiling is the standard 1000 frames whichever capacity is loaded, which also limits
  // a voice to 500 prompt tokens.
  if (voice.condEmb.cols != C::hiddenSize || voice.promptFeat.cols != C::melChannels ||
      voice.promptFeat.rows > C::melFrameBucket ||
      voice.promptFeat.rows != 2 * static_cast<std::int64_t>(voice.promptTokens.size()) ||
      static_cast<std::int64_t>(voice.embedding.size()) != C::speakerEmbeddingSize) {
    throw ChatterboxError::malformedAsset("voice dimensions mismatch");
  }
}

ChatterboxNanoModels ChatterboxNanoModels::load(const std::optional<fs::path>& directory,
                                                ChatterboxNanoOutputCapacity capacity,
                                                const models::ProgressHandler& progressHandler, std::stop_token stop) {
  const fs::path root = frontend::TtsCacheDirectory::ensureModelsRoot(directory);
  const fs::path repoDir = root / Repo(Repo::chatterboxNano).folderName();
  const bool extended = capacity == ChatterboxNanoOutputCapacity::extended;

  // The required models depend on the capacity, so a cache that is complete for one capacity can
  // still need a download for the other.
  if (ChatterboxAssets::anythingMissing(repoDir, names::requiredModels(capacity), names::auxFiles())) {
    logger().info("Downloading Chatterbox Nano CoreML assets from HuggingFace\u2026");
    // The extended capacity asks for the variant by name; the standard one passes no variant.
    models::ModelHub::download(Repo::chatterboxNano, root,
                               extended ? std::optional<std::string>("extended") : std::nullopt, {},
                               models::DownloadConfig{1800.0, 1'048'576, 120.0, 4}, progressHandler, std::nullopt,
                               stop);
    ensureAuxAssets(repoDir, stop);
  } else {
    logger().info("Chatterbox Nano assets found in cache at " + repoDir.string());
  }

  ChatterboxNanoModels set;
  set.prefill = ChatterboxAssets::loadModel(repoDir, names::prefillFile);
  set.decode = ChatterboxAssets::loadModel(repoDir, names::decodeFile);
  // These two must be chosen by the same capacity, because the flow's mel frames feed the vocoder:
  // 500 token slots and 1000 frames for standard, 1000 and 2000 for extended.
  set.flow = ChatterboxAssets::loadModel(repoDir, C::flowFile(capacity));
  set.vocoder = ChatterboxAssets::loadModel(repoDir, C::vocoderFile(capacity));
  // Stored with the models so that code holding only the set can tell which input sizes they were
  // built for.
  set.capacity = capacity;

  // loadAux writes into set after all its checks pass, so a failed first attempt leaves the three
  // pointers empty for the retry.
  ChatterboxAssets::loadAuxRefetchingOnce(
      repoDir, names::auxFiles(), logger(), [&] { loadAux(repoDir, set); }, [&] { ensureAuxAssets(repoDir, stop); });
  set.repoDir = repoDir;
  return set;
}

}  // namespace vocastrand::tts::chatterbox
