/*
 * Locates, fetches and loads the models and vocabulary of one CTC variant and returns them as a
 * single value. downloadAndLoad passes the folder that download returns on to load. Both of those
 * reach the hub with the parent of that folder and find the models under the repository's own
 * folder name, while loadDirect reads the given folder itself. Both loading paths end in
 * loadVocabulary, so a bad vocabulary is reported after the models have loaded.
 */
#include "speech/asr/ctc/CtcModels.hpp"

#include <nlohmann/json.hpp>

#include <set>

#include "speech/asr/AsrModels.hpp"
#include "speech/asr/AsrModelsError.hpp"
#include "speech/asr/ForcedDownload.hpp"
#include "speech/catalog/RecognitionModelNames.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/MLModelConfigurationUtils.hpp"
#include "speech/foundation/StringUtils.hpp"
#include "speech/models/FileSystem.hpp"
#include "speech/models/ModelLoading.hpp"

namespace vocastrand::asr::ctc {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;
namespace CTC = catalog::ModelNames::CTC;

namespace {

// A function-local static is built on first use, and the language makes that initialisation
// thread-safe, so concurrent loads can share it.
const AppLogger& logger() {
  static const AppLogger instance("CtcModels");
  return instance;
}

// The vocabulary file of `folder`: decimal token ids to piece texts. Keys that are not decimal
// integers are skipped; a file that is not such an object, or that names no id, is refused, since
// a spotter built over an empty vocabulary would take token 0 for its blank.
CtcVocabulary loadVocabulary(const fs::path& folder) {
  const fs::path file = folder / CTC::vocabularyPath;
  // Tested before reading so that a missing vocabulary is reported as modelNotFound rather than as
  // a read or parse error.
  if (!fs::exists(file)) throw AsrModelsError::modelNotFound(std::string(CTC::vocabularyPath), file);
  const auto json = nlohmann::json::parse(models::readWholeFile(file));
  // One value that is not a string refuses the whole file, even under a key that the loop below
  // would skip. An empty object passes here, because all_of holds for an empty range; the
  // emptiness test after the loop catches it.
  const bool objectOfStrings =
      json.is_object() && std::all_of(json.begin(), json.end(), [](const auto& value) { return value.is_string(); });
  if (!objectOfStrings) {
    throw AsrModelsError::loadingFailed("CTC vocabulary " + file.string() +
                                        " is not an object of token ids to piece texts");
  }
  CtcVocabulary vocabulary;
  for (const auto& [key, value] : json.items()) {
    const auto id = StringUtils::parseDecimalInteger(key);
    // If two keys parse to the same id, the one iterated later wins.
    if (id) vocabulary.insert_or_assign(*id, value.template get<std::string>());
  }
  if (vocabulary.empty()) throw AsrModelsError::loadingFailed("CTC vocabulary " + file.string() + " names no token id");
  logger().info("Loaded CTC vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " + file.string());
  return vocabulary;
}

}  // namespace

// rawValue, displayName and repo each treat whatever is not ctc110m as ctc06b, so a new enumerator
// needs a case in all three as well as an entry in allCtcModelVariants.
std::string_view rawValue(CtcModelVariant variant) {
  return variant == CtcModelVariant::ctc110m ? "ctc110m" : "ctc06b";
}

// Inverts rawValue by trying each listed variant, so the spellings are kept in one place. A
// variant left out of allCtcModelVariants could not be parsed.
std::optional<CtcModelVariant> ctcModelVariant(std::string_view text) {
  for (const CtcModelVariant variant : allCtcModelVariants) {
    if (rawValue(variant) == text) return variant;
  }
  return std::nullopt;
}

std::string_view displayName(CtcModelVariant variant) {
  return variant == CtcModelVariant::ctc110m ? "Parakeet CTC 110M (hybrid)" : "Parakeet CTC 0.6B (pure)";
}

catalog::Repo repo(CtcModelVariant variant) {
  return variant == CtcModelVariant::ctc110m ? catalog::Repo::parakeetCtc110m : catalog::Repo::parakeetCtc06b;
}

fs::path CtcModels::defaultCacheDirectory(CtcModelVariant variant) {
  return MLModelConfigurationUtils::defaultModelsDirectory(repo(variant));
}

MLModelConfiguration CtcModels::defaultConfiguration() {
  return MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
}

// Tests presence alone and opens nothing: a damaged model still counts as existing and shows up
// when it is loaded.
bool CtcModels::modelsExist(const fs::path& folder) {
  for (const auto& name : CTC::requiredModels()) {
    if (!fs::exists(folder / name)) return false;
  }
  return fs::exists(folder / CTC::vocabularyPath);
}

fs::path CtcModels::download(const std::optional<fs::path>& target, CtcModelVariant variant, bool force,
                             std::stop_token stop) {
  const fs::path folder = target.value_or(defaultCacheDirectory(variant));
  const std::string name(displayName(variant));
  logger().info("Preparing CTC models (" + name + ") at: " + folder.string());
  // A forced download must clear the folder before the hub runs, since the hub fetches what is
  // missing. The presence test is skipped on this path.
  if (force) {
    removeSetFolderForForcedDownload(folder, repo(variant).folderName());
  } else if (modelsExist(folder)) {
    logger().info("CTC models already present at: " + folder.string());
    // This return loads nothing, so the proof that the models run is made only when the hub is
    // used.
    return folder;
  }
  // The vocabulary is required beside the two models, so a folder that lost only it fetches it again
  // (the models alone would be found complete and nothing downloaded). Each model is loaded once to
  // prove it runs; a failure purges the repository folder and tries once more.
  const fs::path repository = folder.parent_path() / repo(variant).folderName();
  const std::set<std::string> required{std::string(CTC::melSpectrogramPath), std::string(CTC::audioEncoderPath),
                                       std::string(CTC::vocabularyPath)};
  models::ModelHub::loadWithRecovery(
      repo(variant), folder.parent_path(), required, std::nullopt, models::DownloadConfig::defaultConfig(), {},
      [&] {
        for (const std::string_view model : {CTC::melSpectrogramPath, CTC::audioEncoderPath}) {
          MLModel::load(repository / model, defaultConfiguration());
        }
      },
      stop);
  logger().info("Successfully downloaded CTC models (" + name + ")");
  return folder;
}

CtcModels CtcModels::load(const fs::path& folder, CtcModelVariant variant, std::stop_token stop) {
  const std::string name(displayName(variant));
  logger().info("Loading CTC models (" + name + ") from: " + folder.string());
  const MLModelConfiguration configuration = defaultConfiguration();
  const std::string mel(CTC::melSpectrogramPath), encoder(CTC::audioEncoderPath);
  // Only the compute units of the configuration are passed to the hub; the full configuration is
  // stored in the result.
  auto loaded = models::ModelHub::loadModels(repo(variant), {mel, encoder}, folder.parent_path(),
                                             configuration.computeUnits, std::nullopt,
                                             models::DownloadConfig::defaultConfig(), {}, stop);
  const auto melModel = loaded.find(mel);
  const auto encoderModel = loaded.find(encoder);
  // An absent entry and an entry holding a null pointer are both refused, so the returned set has
  // two usable pointers.
  if (melModel == loaded.end() || !melModel->second || encoderModel == loaded.end() || !encoderModel->second) {
    throw AsrModelsError::loadingFailed("Failed to load CTC MelSpectrogram or AudioEncoder models");
  }
  // Aggregate initialisation follows the member order of CtcModels. The two models have the same
  // type, so swapping them would still compile. Should loadVocabulary throw, the models held by
  // `loaded` are released during unwinding.
  CtcModels models{melModel->second, encoderModel->second, configuration, loadVocabulary(folder), variant};
  logger().info("Successfully loaded CTC models (" + name + ") and vocabulary");
  return models;
}

// The variant is merely recorded in the result: it affects neither the file names nor any check,
// so the caller must name the one that matches the folder.
CtcModels CtcModels::loadDirect(const fs::path& folder, CtcModelVariant variant) {
  logger().info("Loading CTC models directly from: " + folder.string());
  const MLModelConfiguration configuration = defaultConfiguration();
  // `file` is the name looked up in the folder, while `label` is the name shown in the error and
  // the log.
  const auto component = [&](std::string_view file, std::string_view label) {
    const fs::path path = folder / file;
    if (!fs::exists(path)) throw AsrModelsError::modelNotFound(std::string(label), path);
    try {
      auto model = MLModel::load(path, configuration);
      logger().info("Loaded " + std::string(label) + " directly from: " + path.string());
      return model;
    } catch (const std::exception& error) {
      // A compiled folder is already what a model compiler would produce: nothing to retry.
      logger().warning("Direct load of " + path.string() + " failed: " + error.what());
      // A bare throw passes on the same exception object, so the caller sees the runtime's own
      // error type.
      throw;
    }
  };
  auto mel = component(CTC::melSpectrogramPath, CTC::melSpectrogram);
  auto encoder = component(CTC::audioEncoderPath, CTC::audioEncoder);
  logger().info("CTC models loaded with computeUnits: " + computeUnitsName(configuration.computeUnits));
  CtcModels models{std::move(mel), std::move(encoder), configuration, loadVocabulary(folder), variant};
  logger().info("Successfully loaded CTC models directly (" + std::to_string(models.vocabulary.size()) +
                " vocab tokens)");
  return models;
}

CtcModels CtcModels::downloadAndLoad(const std::optional<fs::path>& target, CtcModelVariant variant,
                                     std::stop_token stop) {
  // Both steps must get the same variant, because each derives the repository folder from it. The
  // stop token covers both.
  return load(download(target, variant, false, stop), variant, stop);
}

}  // namespace vocastrand::asr::ctc
