/*
 * Turns a language, a precision and a placement into a local folder of model files, and fetches
 * single constants, encoders and voices to go with it. In ensureModels a complete pack is reused
 * and topped up with small files, while anything else goes through a folder download filtered by
 * shouldSkipAsset. Single files pass through fetchRepositoryFile and are then written atomically.
 * Optional files turn a failure into a log line, but each handler first rethrows a cancellation,
 * so a stop request ends the whole call. The disk is the only state between calls: what lies there
 * decides which path runs.
 */
#include "speech/tts/pockettts/PocketTtsResourceDownloader.hpp"

#include "platform/core/DomainError.hpp"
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

namespace vocastrand::tts::pockettts::PocketTtsResourceDownloader {
namespace {

namespace fs = std::filesystem;
namespace names = catalog::ModelNames::PocketTTS;
using catalog::Repo;

// Built on first use, which C++ makes safe when several threads arrive together.
const AppLogger& logger() {
  static const AppLogger instance("PocketTtsResourceDownloader");
  return instance;
}

// Part of the local folder and of the repository path alike, so both must change together; a new
// value leaves old packs on disk but no longer looks at them.
constexpr std::string_view packVersion = "v2.1";
const std::string constantsBin(names::constantsBinDir);

std::string folderOf(PocketTtsLanguage language) { return std::string(catalog::rawValue(language)); }
// Relative to the repository root and, because the local folder mirrors it, also valid below
// repositoryDirectory. ensurePackMimiEncoder relies on this and uses one string for both sides.
std::string packPath(PocketTtsLanguage language) { return std::string(packVersion) + "/" + folderOf(language); }
std::string precisionName(PocketTtsPrecision precision) { return precision == PocketTtsPrecision::int8 ? "int8" : "fp16"; }
// Selects the packs that get the extra voice-cloning files.
bool hasTwentyFourLayers(PocketTtsLanguage language) { return transformerLayers(language) == 24; }

// Tests for existence, not completeness. The link itself is examined rather than its target, so a
// dangling symlink counts as present, and a path whose status cannot be read counts as absent.
bool present(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// Valid only inside a catch block, since it describes the exception being handled at that moment.
std::string describe() { return platform::describe(std::current_exception()); }

// One GET of a repository file (path segments percent-encoded) on the hub session, without the
// token and without retry; the 2xx body is returned. Offline mode refuses before any request.
std::string fetchRepositoryFile(const std::string& repositoryPath, const std::string& description, std::stop_token stop) {
  if (models::ModelHub::offlineMode()) throw models::DownloadError::networkDisabled("fetch(" + repositoryPath + ")");
  const std::string url = models::ModelRegistry::resolveModel(Repo(Repo::pocketTts).remotePath(),
                                                              models::URLText::percentEncodedPath(repositoryPath), "main");
  // A registry setting can yield an unusable address, so the text is checked before any request is
  // made.
  if (!models::URLText::parse(url)) throw models::ModelRegistry::Error::invalidURL(url);
  return models::AssetDownloader::fetchData(url, description, models::HFClient::session(), logger(), stop);
}

// Fetches a repository file into `destination` (atomically) and returns its size.
std::size_t fetchInto(const std::string& repositoryPath, const std::string& description, const fs::path& destination,
                      std::stop_token stop) {
  // The whole body is in memory before the disk is touched, so a failed fetch leaves an existing
  // destination as it was.
  const std::string body = fetchRepositoryFile(repositoryPath, description, stop);
  models::writeFileAtomically(destination, body);
  return body.size();
}

// Deletes the step model of the other precision: keeping int8 removes flowlmStepFileName, keeping
// fp16 removes flowlmStepV2File. The placement plays no part in the choice. A failed removal costs
// disk space only, so it is logged and the call goes on.
void removeUnusedFlowlmVariant(const fs::path& root, PocketTtsPrecision keeping) {
  const std::string file(keeping == PocketTtsPrecision::int8 ? names::flowlmStepFileName : names::flowlmStepV2File);
  if (!present(root / file)) return;
  std::error_code error;
  fs::remove_all(root / file, error);
  if (error) {
    logger().warning("Failed to remove unused PocketTTS variant " + file + ": " + error.message());
  } else {
    logger().info("Removed unused PocketTTS variant on disk: " + file);
  }
}

// Presence alone ends the call, so a file already there is not fetched again. Errors leave this
// function; ensureModels decides that they are no more than a warning.
void ensureBosBeforeVoice(PocketTtsLanguage language, const fs::path& root, std::stop_token stop) {
  const fs::path destination = root / constantsBin / "bos_before_voice.bin";
  if (present(destination)) return;
  fs::create_directories(destination.parent_path());
  logger().info("Backfilling bos_before_voice.bin for cached " + folderOf(language) + " pack...");
  const auto bytes = fetchInto(packPath(language) + "/" + constantsBin + "/bos_before_voice.bin",
                               "bos_before_voice.bin (" + folderOf(language) + ")", destination, stop);
  logger().info("Wrote bos_before_voice.bin (" + std::to_string(bytes) + " bytes)");
}

// Wraps ensureEncoderRecoverPinv for callers that can go on without the file. Callers that need it
// use the throwing function directly.
void tryEnsureEncoderRecoverPinv(const fs::path& repository, std::stop_token stop) {
  try {
    ensureEncoderRecoverPinv(repository, stop);
  } catch (...) {
    // Without this test a stop request would be logged as a failed fetch and the remaining work
    // would still run.
    if (models::RetryPolicy::isCancellation(std::current_exception())) throw;
    logger().warning("Failed to fetch encoder_recover_pinv.bin: " + describe() +
                     ". Non-English live voice cloning will not re-project correctly until it is available; other "
                     "paths are unaffected.");
  }
}

bool isComplete(const fs::path& folder, const std::set<std::string>& required) {
  return models::ModelCache::incompleteFiles(folder, required).empty();
}

}  // namespace

fs::path repositoryDirectory(const std::optional<fs::path>& directory) {
  const fs::path base = directory ? *directory : frontend::TtsCacheDirectory::ensure();
  return base / std::string(PocketTtsConstants::defaultModelsSubdirectory) / Repo(Repo::pocketTts).folderName();
}

// Undoes the two folders languageRoot appends: <repository>/v2.1/<language> gives <repository>. A
// trailing separator on the argument would use up one of the two steps, so the path must come
// without one.
fs::path repositoryOf(const fs::path& root) { return root.parent_path().parent_path(); }

fs::path languageRoot(const std::optional<fs::path>& directory, PocketTtsLanguage language) {
  return repositoryDirectory(directory) / std::string(packVersion) / folderOf(language);
}

// Decides on the path text alone. With a required set that lacks "a.mlmodelc",
// "v2.1/x/a.mlmodelc/w.bin" is skipped. "v2.1/x/constants_bin/y.bin" is kept, because only a
// component that is exactly "constants" is refused and the path names no compiled model.
bool shouldSkipAsset(const std::string& path, const std::set<std::string>& required) {
  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name == ".DS_Store" || name == "verify.wav" || name.ends_with(".mlpackage") ||
      path.find(".mlpackage/") != std::string::npos) {
    return true;
  }
  bool modelSeen = false;
  std::size_t start = 0;
  while (start <= path.size()) {
    // The last component has no slash after it, so the failed search is clamped to the path's
    // length; start then becomes size + 1 and ends the loop.
    const auto end = std::min(path.find('/', start), path.size());
    const std::string component = path.substr(start, end - start);
    start = end + 1;
    // Leading or doubled slashes give empty components, which say nothing about the file.
    if (component.empty()) continue;
    if (component == "constants") return true;
    // The outermost compiled model decides. A further ".mlmodelc" folder nested inside a required
    // one belongs to it and is not looked up in the set.
    if (!modelSeen && component.ends_with(".mlmodelc")) {
      modelSeen = true;
      if (!required.contains(component)) return true;
    }
  }
  return false;
}

fs::path ensureModels(PocketTtsLanguage language, const std::optional<fs::path>& directory, PocketTtsPrecision precision,
                      PocketTtsModelPlacement placement, const models::ProgressHandler& progressHandler,
                      std::stop_token stop) {
  const fs::path repository = repositoryDirectory(directory);
  const fs::path root = repository / std::string(packVersion) / folderOf(language);
  const auto required = names::requiredModels(precision, placement);
  const std::string folder = folderOf(language);

  // A pack that fails this test, even by one unfinished item, takes the download path below
  // instead of the backfills.
  if (isComplete(root, required)) {
    logger().info("PocketTTS " + folder + " (" + precisionName(precision) + ") models found in cache");
    removeUnusedFlowlmVariant(root, precision);
    try {
      // An older pack may lack this file and still serve voices that come with a snapshot, so a
      // failed fetch must not make the cached models unusable.
      ensureBosBeforeVoice(language, root, stop);
    } catch (...) {
      if (models::RetryPolicy::isCancellation(std::current_exception())) throw;
      logger().warning("Failed to backfill bos_before_voice.bin for " + folder + ": " + describe() +
                       ". Cloned-voice v1 prefill will fail until this file is available; shipped snapshot voices are "
                       "unaffected.");
    }
    if (hasTwentyFourLayers(language)) {
      // Needs no handler here, because it swallows its own failures and lets out only a
      // cancellation.
      ensureSpeakerProjWeight(language, root, stop);
      tryEnsureEncoderRecoverPinv(repository, stop);
    }
    return root;
  }

  logger().info("Downloading PocketTTS " + folder + " (" + precisionName(precision) +
                ") language pack from HuggingFace (" + packPath(language) + ")...");
  fs::create_directories(repository);
  // The filter captures its own copy of the required set, so it does not depend on this function's
  // local variable.
  models::ModelHub::downloadSubdirectory(
      Repo::pocketTts, packPath(language), repository, models::DownloadConfig::defaultConfig(), progressHandler,
      [required](const std::string& path) { return shouldSkipAsset(path, required); }, std::nullopt, stop);
  removeUnusedFlowlmVariant(root, precision);
  // A download can succeed without this model, since a folder fetch brings what the repository
  // has. Its presence is therefore tested afterwards, and the error names the exact path where the
  // model has to be installed by hand.
  if (placement == PocketTtsModelPlacement::aneState && !present(root / std::string(names::pocketStateFile))) {
    throw PocketTTSError::modelNotFound(
        std::string(names::pocketStateFile) +
        " is required for the `.aneState` placement but is not published upstream. Install the Trial 23 multifunction "
        "artifact (veltrop bench_pipeline_mlstate.py, pocket_flowlm_mf_state.mlmodelc) at " +
        (root / std::string(names::pocketStateFile)).string() + ".");
  }
  // The speaker weight is not fetched singly here: it belongs under constants_bin, which the
  // filter lets through. The file fetched here lies at the repository root, outside the pack's
  // folder.
  if (hasTwentyFourLayers(language)) tryEnsureEncoderRecoverPinv(repository, stop);
  return root;
}

// The weight belongs to one language and lies in its pack, unlike the matrix file of
// ensureEncoderRecoverPinv, which all languages share in the repository folder.
void ensureSpeakerProjWeight(PocketTtsLanguage language, const fs::path& root, std::stop_token stop) {
  const std::string file(names::speakerProjWeightFile);
  const fs::path destination = root / constantsBin / file;
  if (present(destination)) return;
  try {
    fs::create_directories(destination.parent_path());
    const auto bytes = fetchInto(packPath(language) + "/" + constantsBin + "/" + file,
                                 file + " (" + folderOf(language) + ")", destination, stop);
    logger().info("Backfilled " + file + " for " + folderOf(language) + " (" + std::to_string(bytes) + " bytes)");
  } catch (...) {
    if (models::RetryPolicy::isCancellation(std::current_exception())) throw;
    logger().debug("No " + file + " for " + folderOf(language) + " (" + describe() +
                   "); voice cloning there is unaffected or unsupported.");
  }
}

fs::path ensureEncoderRecoverPinv(const fs::path& repository, std::stop_token stop) {
  const std::string file(names::encoderRecoverPinvFile);
  const fs::path destination = repository / file;
  if (present(destination)) return destination;
  fs::create_directories(repository);
  logger().info("Fetching " + file + " (voice-clone reprojection)...");
  const auto bytes = fetchInto(file, file, destination, stop);
  logger().info("Wrote " + file + " (" + std::to_string(bytes) + " bytes)");
  return destination;
}

// Takes an existing folder as it is, without the completeness check that ensurePackMimiEncoder
// makes.
fs::path ensureMimiEncoder(const std::optional<fs::path>& directory, std::stop_token stop) {
  const fs::path repository = repositoryDirectory(directory);
  const std::string file(names::mimiEncoderFile);
  const fs::path encoder = repository / file;
  if (present(encoder)) {
    logger().info("Mimi encoder found in cache");
    return encoder;
  }
  fs::create_directories(repository);
  logger().info("Downloading Mimi encoder for voice cloning...");
  // The empty filter keeps every file of the encoder folder.
  models::ModelHub::downloadSubdirectory(Repo::pocketTts, file, repository, models::DownloadConfig::defaultConfig(), {},
                                         {}, std::nullopt, stop);
  // The download returning normally does not prove that the folder exists, so callers get a path
  // only after this check.
  if (!present(encoder)) throw PocketTTSError::downloadFailed("Failed to download Mimi encoder model");
  return encoder;
}

// Makes up to two downloads and tests completeness after each one. An empty result tells the
// caller to use the shared encoder, so ordinary failures, even of the folder lookup, end as a
// warning.
std::optional<fs::path> ensurePackMimiEncoder(PocketTtsLanguage language, const std::optional<fs::path>& directory,
                                              std::stop_token stop) {
  const std::string folder = folderOf(language);
  const std::string relative = packPath(language) + "/" + std::string(names::mimiEncoderV3File);
  try {
    const fs::path repository = repositoryDirectory(directory);
    const fs::path encoder = repository / relative;
    // The required item is named relative to the repository folder, not the language root, so both
    // isComplete and the download start from the repository folder.
    const std::set<std::string> required{relative};
    if (isComplete(repository, required)) return encoder;
    fs::create_directories(repository);
    logger().info("Downloading per-language Mimi encoder for " + folder + " voice cloning...");
    const auto download = [&] {
      models::ModelHub::downloadSubdirectory(Repo::pocketTts, relative, repository,
                                             models::DownloadConfig::defaultConfig(), {}, {}, std::nullopt, stop);
    };
    download();
    if (isComplete(repository, required)) return encoder;
    logger().warning("Per-language Mimi encoder bundle for " + folder +
                     " is corrupt after resume; clearing and re-downloading once...");
    std::error_code ignored;
    // Partial files must go, or the second download would resume from the same broken content. An
    // error here needs no handling, as the completeness test after the download decides.
    fs::remove_all(encoder, ignored);
    download();
    if (isComplete(repository, required)) return encoder;
    logger().warning("Per-language Mimi encoder unavailable or incomplete for " + folder +
                     "; falling back to the shared encoder + reprojection (#793).");
    return std::nullopt;
  } catch (...) {
    if (models::RetryPolicy::isCancellation(std::current_exception())) throw;
    logger().warning("Failed to fetch per-language Mimi encoder for " + folder + ": " + describe() +
                     ". Falling back to the shared encoder + reprojection (#793).");
    return std::nullopt;
  }
}

// Tries the cached file first and falls through to a fetch when it does not parse. The cleaned
// stem names the file on disk and in the repository, so names that clean to the same stem share
// one file.
PocketTtsVoiceData ensureVoice(const std::string& name, PocketTtsLanguage language, const fs::path& root,
                               std::stop_token stop) {
  const std::string stem = PocketTtsConstantsLoader::cleanVoiceName(name);
  // A name with no usable character would otherwise ask for a file called just ".safetensors".
  if (stem.empty()) throw PocketTTSError::processingFailed("Invalid voice name: " + name);
  const std::string file = stem + ".safetensors";
  const fs::path destination = root / constantsBin / file;
  if (present(destination)) {
    try {
      return PocketTtsConstantsLoader::loadVoice(name, root);
    } catch (...) {
      if (models::RetryPolicy::isCancellation(std::current_exception())) throw;
      logger().warning("Cached voice '" + stem + "' for " + folderOf(language) + " is unreadable (" + describe() +
                       "); fetching it again");
    }
  }
  const std::string folder = folderOf(language);
  logger().info("Downloading voice '" + stem + "' for " + folder + " from HuggingFace (" + file + ")...");
  // Fetched into memory rather than through fetchInto, because the body has to be parsed before
  // anything is written.
  std::string body = fetchRepositoryFile(packPath(language) + "/" + constantsBin + "/" + file,
                                         stem + " voice prompt (" + folder + ")", stop);
  // Parsed before it is written: a body that is no voice never replaces the cached file.
  PocketTtsConstantsLoader::loadVoiceSnapshot(PocketTtsConstantsLoader::parseSafetensors(body, stem), stem);
  models::writeFileAtomically(destination, body);
  // Whole kilobytes, rounded down: 2047 bytes are logged as 1 KB.
  logger().info("Downloaded voice '" + stem + "' (" + std::to_string(body.size() / 1024) + " KB)");
  // Read back from disk, so a fresh voice comes through the same loader as a cached one.
  return PocketTtsConstantsLoader::loadVoice(name, root);
}

}  // namespace vocastrand::tts::pockettts::PocketTtsResourceDownloader
