/*
 * Finds, downloads and loads the model bundle of an offline recognizer. The family value supplies
 * the repository, the display name and the logger, and the bundle folder derived from it is the
 * one that is checked, cleared and handed back. Models and vocabulary are then read from whatever
 * folder the caller passes, and a missing model or a malformed vocabulary ends in a processing
 * error.
 */
#include "speech/asr/common/OfflineBundle.hpp"

#include <system_error>
#include <vector>

#include "speech/asr/ASRError.hpp"
#include "speech/asr/VocabularyFile.hpp"
#include "speech/foundation/MLModelConfigurationUtils.hpp"
#include "speech/models/CompiledModelLoader.hpp"
#include "speech/models/FileSystem.hpp"
#include "speech/models/ModelCache.hpp"
#include "speech/models/RepositoryDownload.hpp"

namespace vocastrand::asr {

namespace fs = std::filesystem;

namespace {
constexpr const char* vocabularyFileName = "vocab.json";
constexpr const char* vocabularyShapeFailure = "Failed to parse vocab.json (expected array or dict)";
}  // namespace

fs::path offlineModelsRootDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

fs::path offlineBundleDirectory(const OfflineBundleFamily& family) {
  return offlineModelsRootDirectory() / family.repo.folderName();
}

platform::ml::MLModelConfiguration offlineModelConfiguration(platform::ml::MLComputeUnits units) {
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = units;
  return configuration;
}

platform::ml::MLModelPtr loadOfflineBundleModel(const OfflineBundleFamily& family, const fs::path& folder,
                                                const std::string& baseName,
                                                const platform::ml::MLModelConfiguration& configuration) {
  // A null result means that no model was found under this name, so it alone becomes the "not
  // found" error; exceptions from loading pass by untouched.
  auto model = models::loadCompiledOrPackage(folder, baseName, configuration);
  if (!model) throw ASRError::processingFailed(family.displayName + " model not found: " + baseName);
  return model;
}

OfflineVocabulary loadOfflineVocabulary(const fs::path& folder) {
  // Read outside the try block, so that a file that cannot be opened keeps its own error and is
  // not reported as a parse failure.
  const std::string text = models::readWholeFile(folder / vocabularyFileName);
  std::optional<VocabularyEntries> entries;
  try {
    entries = vocabularyEntries(text);
  } catch (const std::runtime_error&) {
    // Not JSON at all: the same refusal as JSON of the wrong shape.
  }
  // Reached with no entries in two cases: the parser threw, or it returned nothing because the
  // JSON has another shape. Both give the same message.
  if (!entries) throw ASRError::processingFailed(vocabularyShapeFailure);
  OfflineVocabulary vocabulary;
  vocabulary.reserve(entries->size());
  // Should two entries carry the same id, the later one replaces the earlier. The pieces are moved
  // out, as the parsed entries are not used again.
  for (auto& [id, piece] : *entries) vocabulary.insert_or_assign(id, std::move(piece));
  return vocabulary;
}

bool offlineBundleComplete(const fs::path& folder, const std::set<std::string>& requiredFiles) {
  return models::ModelCache::incompleteFiles(folder, requiredFiles).empty();
}

fs::path downloadOfflineBundle(const OfflineBundleFamily& family, const std::set<std::string>& requiredFiles,
                               const std::optional<std::string>& variant, bool force,
                               const models::ProgressHandler& progressHandler, std::stop_token stop) {
  const fs::path root = offlineModelsRootDirectory();
  const fs::path folder = offlineBundleDirectory(family);
  if (force) {
    std::error_code ignored;
    // The overload with an error code does not throw, so a folder that cannot be fully deleted
    // does not stop the download that follows.
    fs::remove_all(folder, ignored);
  } else if (offlineBundleComplete(folder, requiredFiles)) {
    family.logger.info(family.displayName + " models already present at: " + folder.string());
    return folder;
  }
  family.logger.info("Downloading " + family.displayName + " models from HuggingFace...");
  // The download is given the models root, not the bundle folder; the folder returned below is
  // that root joined with the repository's folder name, so the two must keep agreeing.
  models::ModelHub::download(family.repo, root, variant, {}, models::DownloadConfig::defaultConfig(), progressHandler,
                             std::nullopt, stop);
  family.logger.info("Successfully downloaded " + family.displayName + " models");
  return folder;
}

}  // namespace vocastrand::asr
