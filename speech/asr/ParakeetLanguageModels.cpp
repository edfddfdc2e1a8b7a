/*
 * Fetches and loads the files of a per-language model set, working from a plain description so
 * that one body of code serves different configurations. download fills the set's folder, and load
 * turns it into models plus a vocabulary. Both derive the encoder file from chosenEncoder, so they
 * agree on it only when given the same useInt8Encoder. The hub is handed the folder's parent,
 * since it keeps a set under that root by repository folder name.
 */
#include "speech/asr/ParakeetLanguageModels.hpp"

#include <vector>

#include "speech/asr/AsrModelsError.hpp"
#include "speech/asr/ForcedDownload.hpp"
#include "speech/asr/VocabularyFile.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/MLModelConfigurationUtils.hpp"
#include "speech/models/FileSystem.hpp"
#include "speech/models/ModelLoading.hpp"

namespace vocastrand::asr::parakeet_language {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

namespace {

AppLogger loggerFor(const ParakeetLanguageSetDescription& set) { return AppLogger(set.logCategory); }

// The other encoder, for a download of both precisions.
std::optional<std::string> otherEncoder(const ParakeetLanguageSetDescription& set, bool useInt8Encoder) {
  // A set can offer a second precision without naming its file; there is then nothing more to
  // fetch.
  if (!set.offersFp32Encoder || !set.fp32EncoderFileName) return std::nullopt;
  return useInt8Encoder ? *set.fp32EncoderFileName : set.encoderFileName;
}

}  // namespace

std::string chosenEncoder(const ParakeetLanguageSetDescription& set, bool useInt8Encoder) {
  if (!set.offersFp32Encoder || useInt8Encoder) return set.encoderFileName;
  return set.fp32EncoderFileName.value_or(set.encoderFileName);
}

std::string precisionLabel(const ParakeetLanguageSetDescription& set, bool useInt8Encoder) {
  if (!set.offersFp32Encoder) return "default";
  return useInt8Encoder ? "int8" : "fp32";
}

fs::path defaultCacheDirectory(const ParakeetLanguageSetDescription& set) {
  return MLModelConfigurationUtils::defaultModelsDirectory(set.repo);
}

bool modelsExist(const ParakeetLanguageSetDescription& set, const fs::path& directory) {
  std::vector<std::string> checks{set.preprocessorFileName, set.decoderFileName};
  // Either precision is enough here, so true does not tell which encoder is present.
  if (set.offersFp32Encoder && set.fp32EncoderFileName) {
    if (!fs::exists(directory / set.encoderFileName) && !fs::exists(directory / *set.fp32EncoderFileName)) return false;
  } else {
    checks.push_back(set.encoderFileName);
  }
  if (set.jointFileName) checks.push_back(*set.jointFileName);
  for (const auto& name : checks) {
    if (!fs::exists(directory / name)) return false;
  }
  return fs::exists(directory / set.vocabularyFileName);
}

fs::path download(const ParakeetLanguageSetDescription& set, const std::optional<fs::path>& target, bool useInt8Encoder,
                  bool downloadBothEncoders, bool force, const models::ProgressHandler& progressHandler,
                  std::stop_token stop) {
  const auto logger = loggerFor(set);
  const fs::path directory = target.value_or(defaultCacheDirectory(set));
  logger.info("Preparing " + set.displayName + " models at: " + directory.string());
  // The deletion comes in place of the presence check, so a complete folder does not end a forced
  // download early.
  if (force) {
    removeSetFolderForForcedDownload(directory, set.repo.folderName());
  } else if (modelsExist(set, directory)) {
    logger.info(set.displayName + " models already present at: " + directory.string());
    return directory;
  }
  std::vector<std::string> names{set.preprocessorFileName, set.decoderFileName, chosenEncoder(set, useInt8Encoder)};
  if (downloadBothEncoders) {
    if (const auto other = otherEncoder(set, useInt8Encoder)) names.push_back(*other);
  }
  if (set.jointFileName) names.push_back(*set.jointFileName);
  // The returned models are dropped: the call is made for the files it leaves in the folder.
  models::ModelHub::loadModels(set.repo, names, directory.parent_path(), MLComputeUnits::cpuAndNeuralEngine,
                               std::nullopt, models::DownloadConfig::defaultConfig(), progressHandler, stop);
  logger.info("Successfully downloaded " + set.displayName + " models");
  return directory;
}

ParakeetLanguageSet load(const ParakeetLanguageSetDescription& set, const fs::path& directory, bool useInt8Encoder,
                         const std::optional<platform::ml::MLModelConfiguration>& configuration,
                         const models::ProgressHandler& progressHandler, std::stop_token stop) {
  const auto logger = loggerFor(set);
  logger.info("Loading " + set.displayName + " models from: " + directory.string());
  // Only the compute units reach the hub; the whole configuration is kept in the result for the
  // caller.
  const auto used = configuration.value_or(MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine));
  // The name is kept because it serves twice, in the request and as the key when the encoder is
  // taken out of the loaded map.
  const std::string encoderFile = chosenEncoder(set, useInt8Encoder);
  std::vector<std::string> names{set.preprocessorFileName, encoderFile, set.decoderFileName};
  if (set.jointFileName) names.push_back(*set.jointFileName);
  auto loaded = models::ModelHub::loadModels(set.repo, names, directory.parent_path(), used.computeUnits, std::nullopt,
                                             models::DownloadConfig::defaultConfig(), progressHandler, stop);
  // A file the hub did not return comes out as a null pointer, which the checks below turn into
  // loadingFailed.
  const auto take = [&loaded](const std::string& name) {
    const auto found = loaded.find(name);
    return found == loaded.end() ? nullptr : found->second;
  };
  ParakeetLanguageSet result;
  result.preprocessor = take(set.preprocessorFileName);
  result.encoder = take(encoderFile);
  result.decoder = take(set.decoderFileName);
  if (!result.preprocessor || !result.encoder || !result.decoder) {
    throw AsrModelsError::loadingFailed("Failed to load " + set.displayName +
                                        " models (preprocessor, encoder, or decoder missing)");
  }
  // joint stays null for a set without a joint file, and such a set is complete without it.
  if (set.jointFileName) {
    result.joint = take(*set.jointFileName);
    if (!result.joint) throw AsrModelsError::loadingFailed("Failed to load " + set.displayName + " joint model");
  }
  logger.info("Loaded preprocessor, encoder (" + precisionLabel(set, useInt8Encoder) + "), decoder" +
              (result.joint ? ", and joint" : ""));
  // The vocabulary is read last, so a set with a missing model fails before the JSON is opened.
  result.vocabulary = loadVocabulary(set, directory);
  logger.info("Successfully loaded " + set.displayName + " models with " + std::to_string(result.vocabulary.size()) +
              " tokens");
  result.configuration = used;
  result.blankId = set.blankId;
  return result;
}

std::map<std::int64_t, std::string> loadVocabulary(const ParakeetLanguageSetDescription& set, const fs::path& directory) {
  const fs::path file = directory / set.vocabularyFileName;
  // The missing file is reported under the name these sets' vocabulary files have.
  if (!fs::exists(file)) throw AsrModelsError::modelNotFound("vocab.json", file);
  const std::string text = models::readWholeFile(file);
  // Bad JSON throws and an unsuitable shape gives no entries; both end up as an empty optional and
  // so in one message.
  std::optional<VocabularyEntries> entries;
  try {
    entries = vocabularyEntries(text);
  } catch (const std::exception&) {
    entries.reset();  // not JSON: reported like any other shape
  }
  if (!entries) throw AsrModelsError::loadingFailed("Failed to parse vocab.json - expected array or dictionary format");
  std::map<std::int64_t, std::string> vocabulary;
  // A later entry with an id already seen replaces the earlier one, so the size logged below
  // counts distinct ids.
  for (auto& [id, piece] : *entries) vocabulary.insert_or_assign(id, std::move(piece));
  loggerFor(set).info("Loaded " + set.displayName + " vocabulary with " + std::to_string(vocabulary.size()) +
                      " tokens from " + file.string());
  return vocabulary;
}

}  // namespace vocastrand::asr::parakeet_language
