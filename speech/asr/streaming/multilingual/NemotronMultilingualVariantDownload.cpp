/*
 * Resolves a language and chunk length to a folder and makes sure the model files are in it.
 * downloadVariant drives the rest: under a file lock it asks missingVariantFiles what is absent
 * and fetches if the list is not empty. Otherwise it has tokenizerHasCorruptBlankEntry look at the
 * cached tokenizer and replaces a bad one. The languageDirectory, variantPath and variantFolder
 * chain yields the relative path that serves both for the download and for the local folder, so
 * the two layouts have to stay alike.
 */
#include "speech/asr/streaming/multilingual/NemotronMultilingualVariantDownload.hpp"

#include <charconv>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/core/FileLock.hpp"
#include "speech/asr/streaming/multilingual/NemotronMultilingualModelFiles.hpp"
#include "speech/asr/streaming/multilingual/NemotronMultilingualStreamingConfig.hpp"
#include "speech/catalog/Repo.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/MLModelConfigurationUtils.hpp"
#include "speech/models/ModelCache.hpp"
#include "speech/models/RepositoryDownload.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::asr::streaming::NemotronMultilingualVariantDownload {

namespace fs = std::filesystem;
using catalog::Repo;
namespace Files = NemotronMultilingualModelFiles;

namespace {

// A whole decimal integer: an optional sign, then digits only, within 64 bits.
std::optional<std::int64_t> wholeInteger(std::string_view text) {
  // std::from_chars takes a leading minus but refuses a plus, so the plus is dropped first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || (text.front() == '-' && text.size() == 1)) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text: "12a" parses as 12 but stops before the "a". The error
  // check covers values beyond 64 bits.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

fs::path repositoryFolder(const std::optional<fs::path>& modelsFolder) {
  // A caller's folder holds several repositories, so the repository's folder name is appended; the
  // default directory is asked for this repository by name and used as returned.
  if (modelsFolder) return *modelsFolder / Repo(Repo::nemotronMultilingual).folderName();
  return MLModelConfigurationUtils::defaultModelsDirectory(Repo::nemotronMultilingual);
}

void fetch(const std::string& path, const fs::path& repository, const models::ProgressHandler& progressHandler) {
  // The destination is the repository folder, not the variant folder, because the path already
  // carries "latin/560ms".
  models::ModelHub::downloadSubdirectory(Repo::nemotronMultilingual, path, repository,
                                         models::DownloadConfig::defaultConfig(), progressHandler,
                                         [](const std::string& file) { return file.find(".mlpackage") != std::string::npos; });
}

}  // namespace

std::string languageDirectory(const std::string& languageCode) {
  const std::string code = text::lowercased(languageCode);
  // Matching by prefix lets regional codes through: "pt-BR" becomes "pt-br" and gives "latin",
  // while "ja" falls to "multilingual".
  for (const char* prefix : {"en", "es", "fr", "it", "pt", "de"}) {
    if (code.starts_with(prefix)) return "latin";
  }
  return "multilingual";
}

std::string variantPath(const std::string& languageCode, std::int64_t chunkMs) {
  return languageDirectory(languageCode) + "/" + std::to_string(chunkMs) + "ms";
}

fs::path variantFolder(const std::string& languageCode, std::int64_t chunkMs, const std::optional<fs::path>& modelsFolder) {
  return repositoryFolder(modelsFolder) / variantPath(languageCode, chunkMs);
}

bool tokenizerHasCorruptBlankEntry(const fs::path& tokenizerPath, const fs::path& metadataPath) {
  try {
    const auto config = NemotronMultilingualStreamingConfig::fromFile(metadataPath);
    std::ifstream in(tokenizerPath, std::ios::binary);
    if (!in) return false;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // Parsing without exceptions turns bad JSON into a discarded value, which the object test
    // below refuses.
    const auto document = nlohmann::json::parse(bytes.str(), nullptr, false);
    if (!document.is_object()) return false;
    bool corrupt = false;
    for (const auto& [key, value] : document.items()) {
      // One value that is not a string voids the whole verdict, even if a stray "<blank>" was
      // already met.
      if (!value.is_string()) return false;  // not a flat id → piece map
      if (value.get_ref<const std::string&>() != "<blank>") continue;
      const auto id = wholeInteger(key);
      // With blankIdx 100, "<blank>" under "100" is fine and under "7" marks the file corrupt; a
      // key that is not an integer is passed over.
      if (id && *id != config.blankIdx) corrupt = true;
    }
    return corrupt;
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<std::string> missingVariantFiles(const fs::path& folder) {
  std::set<std::string> required{"metadata.json", "tokenizer.json", "encoder.mlmodelc"};
  std::error_code error;
  // With an error code, a folder that does not exist ends the loop at once instead of throwing,
  // and the three fixed names are then what gets checked.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.ends_with(".mlmodelc")) required.insert(name);
  }
  return models::ModelCache::incompleteFiles(folder, required);
}

FetchedVariant downloadVariant(const std::string& languageCode, std::int64_t chunkMs,
                               const std::optional<fs::path>& modelsFolder,
                               const models::ProgressHandler& progressHandler) {
  const AppLogger logger("NemotronMultilingualStreaming");
  const std::string path = variantPath(languageCode, chunkMs);
  const fs::path repository = repositoryFolder(modelsFolder);
  FetchedVariant result{repository / path, std::nullopt};
  const fs::path& folder = result.folder;

  // One fetch or repair of a variant at a time, across processes: the lock file lies beside the
  // variant folder, outside what the download writes.
  fs::create_directories(folder.parent_path());
  // For latin/560ms the lock is latin/.560ms.lock, so the parent directory has to exist by now. It
  // is held until the function returns.
  const platform::ExclusiveFileLock lock(folder.parent_path() / ("." + folder.filename().string() + ".lock"));

  // Looked up after the lock is taken, so a caller that had to wait sees the files the earlier one
  // wrote.
  const auto missing = missingVariantFiles(folder);
  if (!missing.empty()) {
    std::string names;
    for (const auto& name : missing) names += (names.empty() ? "" : ", ") + name;
    // The metadata file decides just the wording of the log; both cases run the same fetch.
    if (Files::itemPresent(folder / "metadata.json")) {
      logger.info("Completing multilingual variant " + path + " (missing or incomplete: " + names + ")...");
    } else {
      logger.info("Downloading multilingual variant " + path + " (.mlmodelc only)...");
    }
    fetch(path, repository, progressHandler);
    return result;
  }

  const fs::path tokenizer = folder / "tokenizer.json";
  if (!tokenizerHasCorruptBlankEntry(tokenizer, folder / "metadata.json")) {
    logger.info("Using cached multilingual variant at " + folder.string());
    return result;
  }
  logger.warning("Cached tokenizer.json at " + tokenizer.string() +
                 " has a corrupt duplicate '<blank>' entry \u2014 re-downloading the fixed file");
  fs::path backup = tokenizer;
  backup += ".corrupt";
  std::error_code ignored;
  fs::remove(backup, ignored);
  // Moved rather than deleted, so the handler below can put it back. If the process stops in
  // between, tokenizer.json counts as missing on the next call and is fetched.
  fs::rename(tokenizer, backup);  // a failure here is the caller's error
  try {
    fetch(path, repository, progressHandler);
  } catch (const std::exception& error) {
    // Whatever the failed fetch left under the name goes first. Errors here are ignored so that
    // the fetch's own message is the one reported.
    fs::remove(tokenizer, ignored);
    fs::rename(backup, tokenizer, ignored);
    result.tokenizerRepairFailure = error.what();
    logger.error(std::string("Could not re-download tokenizer.json (") + error.what() +
                 "); keeping the cached copy, whose duplicate '<blank>' entry may decode wrong tokens");
    return result;
  }
  fs::remove(backup, ignored);
  logger.info("Repaired tokenizer.json for " + path);
  return result;
}

}  // namespace vocastrand::asr::streaming::NemotronMultilingualVariantDownload
