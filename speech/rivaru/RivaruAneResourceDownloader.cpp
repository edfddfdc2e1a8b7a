/*
 * Finds model, voice and front-end files in the local cache and fetches the missing ones from the
 * hub. Each ensure function works out a folder, tests what is present, downloads the rest and
 * returns or fills that folder, so calling it again resumes with what is still missing. The cache
 * on disk is the only state they share. Required files let their errors through, while optional
 * ones log the reason and return nothing, and the caller carries on without them. A stop the
 * caller requested is the exception: it is rethrown even where other failures are swallowed.
 */
#include "speech/rivaru/RivaruAneResourceDownloader.hpp"

#include <algorithm>
#include <array>

#include "platform/core/DomainError.hpp"
#include "speech/catalog/ModelNames.hpp"
#include "speech/catalog/Repo.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/ErrorText.hpp"
#include "speech/frontend/TTS/Shared/TtsCacheDirectory.hpp"
#include "speech/models/AssetDownloader.hpp"
#include "speech/models/HFClient.hpp"
#include "speech/models/ModelCache.hpp"
#include "speech/models/ModelRegistry.hpp"
#include "speech/models/FileSystem.hpp"
#include "speech/models/RepositoryDownload.hpp"
#include "speech/frontend/TTS/RivaruAne/G2P/Japanese/JapaneseMecabDictionary.hpp"
#include "speech/text/Graphemes.hpp"
#include "speech/text/Utf8.hpp"
#include "speech/rivaru/RivaruAneConstants.hpp"
#include "speech/rivaru/RivaruAneError.hpp"
#include "speech/rivaru/RivaruAneModelCacheMigrationCoordinator.hpp"
#include "speech/rivaru/RivaruAneVoicePack.hpp"

namespace vocastrand::rivaru::RivaruAneResourceDownloader {
namespace {

namespace fs = std::filesystem;
using catalog::Repo;

const AppLogger& logger() {
  static const AppLogger instance("RivaruAneResourceDownloader");
  return instance;
}

// A directory given by the caller is the models root as it stands; modelsSubdirectory is added
// only below the default cache directory. Both the checks and the downloads start from this
// function, so they agree on the place.
fs::path modelsRoot(const std::optional<fs::path>& directory) {
  if (directory) return *directory;
  return frontend::TtsCacheDirectory::ensure() / modelsSubdirectory;
}

bool present(const fs::path& path) {
  // The overload with an error code keeps a failed query from throwing. Links are not followed, so
  // a dangling link counts as present.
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

// Equal to 510 × 1024, the "510 KB" of the conversion log line. A downloaded binary pack of any
// other length is not accepted.
constexpr std::size_t binaryVoicePackBytes = 522'240;

// "Orvantide/rivaru-82m-coreml/<folder>/..." as the download lines print it.
std::string remoteFolderText(std::string_view folder) {
  return std::string(RivaruAneConstants::g2pRemoteRepo) + "/" + std::string(folder) + "/...";
}

// Whole kilobytes, rounded down: 2047 bytes print as "1" and anything under 1024 as "0".
std::string kilobytes(std::size_t bytes) { return std::to_string(bytes / 1024); }

std::string joinedPath(std::string_view folder, std::string_view file) {
  return std::string(folder) + "/" + std::string(file);
}

// One GET of the repository path through the hub session; a 2xx body is written atomically to
// `destination` and returned.
std::string directFetch(const std::string& repositoryPath, const fs::path& destination, const std::string& label,
                        std::stop_token stop) {
  std::string body =
      models::AssetDownloader::fetchData(hubFileURL(repositoryPath), label, models::HFClient::session(), logger(), stop);
  // Written only after the whole body has arrived, so a failed fetch leaves no file that a later
  // presence check would take for a complete one.
  models::writeFileAtomically(destination, body);
  return body;
}

// Fetches `file` from the repository folder `remoteFolder` into `folder` by direct fetch, logging
// the "Cached" line.
void fetchFrontEndFile(std::string_view file, std::string_view remoteFolder, const fs::path& folder,
                       const std::string& label, std::stop_token stop) {
  const std::string name(file);
  const std::string body = directFetch(joinedPath(remoteFolder, file), folder / name, label, stop);
  logger().info("Cached " + name + " (" + kilobytes(body.size()) + " KB)");
}

// The localized description of the error in flight; a stop the caller requested is rethrown.
std::string describeUnlessCancelled(std::stop_token stop) {
  // The bare throw rethrows the exception being handled, so this may be called only inside a catch
  // block; elsewhere it would end the program. Callers use it while building their log message, so
  // on a requested stop the exception leaves before anything is logged.
  if (stop.stop_requested()) throw;
  return platform::describe(std::current_exception());
}

// Letters and numbers (by the first scalar of each character) and "_", in order.
std::string sanitizedVoiceName(std::string_view voice) {
  std::string kept;
  for (std::string_view character : text::graphemes(voice)) {
    // The first scalar decides for the whole character, so a letter keeps its combining marks.
    // Separators, dots and spaces drop out, which keeps them out of the file name built from the
    // result: "../a b_1" becomes "ab_1".
    const char32_t first = text::firstScalar(character);
    if (first == U'_' || text::isAlphabetic(first) || text::isNumeric(first)) kept += character;
  }
  return kept;
}

// The body of one direct fetch, or none for any failure; a stop the caller requested is rethrown.
std::optional<std::string> fetchOrNothing(const std::string& repositoryPath, const std::string& label,
                                          std::stop_token stop) {
  try {
    return models::AssetDownloader::fetchData(hubFileURL(repositoryPath), label, models::HFClient::session(), logger(),
                                              stop);
  } catch (...) {
    // The stop token is tested, not the type of the exception, so any error that arrives after a
    // requested stop ends the whole operation instead of leading to the next source.
    if (stop.stop_requested()) throw;
    return std::nullopt;
  }
}

}  // namespace

// Gives the path for the variant without testing that the folder exists; it is the same path
// ensureModels() fills.
fs::path repositoryDirectory(RivaruAneVariant variant, const std::optional<fs::path>& directory) {
  return modelsRoot(directory) / repo(variant).folderName();
}

fs::path ensureModels(RivaruAneVariant variant, const std::optional<fs::path>& directory,
                      const models::ProgressHandler& progressHandler, std::stop_token stop) {
  const fs::path root = modelsRoot(directory);
  const Repo variantRepo = repo(variant);
  const fs::path folder = root / variantRepo.folderName();
  const auto required = catalog::ModelNames::getRequiredModelNames(variantRepo, std::nullopt);
  // The repair must come before the presence test. An out-of-date bundle is present under its
  // usual name, so the test alone would accept it and return the old models.
  RivaruAneModelCacheMigrationCoordinator::shared().repairIfNeeded(variantRepo, root, folder, progressHandler, stop);
  const std::string raw(rawValue(variant));
  // A single missing name is enough to start the hub download for the variant's repository; when
  // all are present, no download is started here.
  if (std::all_of(required.begin(), required.end(), [&](const std::string& name) { return present(folder / name); })) {
    logger().info("quorveth Rivaru models (" + raw + ") found in cache at " + folder.string());
    return folder;
  }
  logger().info("Downloading quorveth Rivaru models (" + raw + ") from HuggingFace...");
  models::ModelHub::download(variantRepo, root, std::nullopt, {}, models::DownloadConfig::defaultConfig(),
                             progressHandler, std::nullopt, stop);
  return folder;
}

// Tries the cached file, then the hub's binary pack, then for some variants a JSON pack converted
// to binary. Whichever source succeeds, the result lies at the same destination, so the next call
// ends at the presence test.
fs::path ensureVoicePack(const std::string& voice, const fs::path& repoDirectory, RivaruAneVariant variant,
                         std::stop_token stop) {
  const std::string name = sanitizedVoiceName(voice);
  // A name made up only of dropped characters, such as "../", becomes empty and is refused here;
  // otherwise it would yield the file name ".bin". The message shows the voice as the caller wrote
  // it.
  if (name.empty()) throw RivaruAneError::downloadFailed("Invalid voice name: " + voice);
  // For a voice "a" this is "voices/a.bin" or "a.bin", depending on the variant. The same relative
  // path serves the local folder and the hub, so both keep one layout.
  const std::string relative = (useVoicesSubdir(variant) ? "voices/" : "") + name + ".bin";
  const fs::path destination = repoDirectory / relative;
  if (present(destination)) return destination;
  fs::create_directories(destination.parent_path());
  const std::string raw(rawValue(variant));
  logger().info("Downloading voice pack '" + name + "' (" + raw + ") from HuggingFace...");

  const auto subPath = repo(variant).subPath();
  // The hub path gains the variant's sub-path when it has one: with sub-path "x", "voices/a.bin"
  // is fetched as "x/voices/a.bin". The local path does not get this prefix, as repoDirectory is
  // already the variant's folder.
  const std::string binaryPath = subPath ? std::string(*subPath) + "/" + relative : relative;
  // The length is tested before writing, so a body of the wrong size never reaches the cache. It
  // is treated like a failed fetch, and the search goes on below.
  if (const auto body = fetchOrNothing(binaryPath, name + " voice pack", stop);
      body && body->size() == binaryVoicePackBytes) {
    models::writeFileAtomically(destination, *body);
    logger().info("Downloaded voice pack '" + name + "' (" + kilobytes(body->size()) + " KB)");
    return destination;
  }
  // Only variants that keep their packs at the top level have the JSON fallback. The others go
  // straight to the voiceNotFound error.
  if (!useVoicesSubdir(variant)) {
    const std::string jsonPath = "voices/" + name + ".json";
    if (const auto body = fetchOrNothing(jsonPath, name + " voice pack (json)", stop)) {
      std::optional<RivaruAneVoicePack> pack;
      try {
        pack.emplace(RivaruAneVoicePack::loadJSON(*body));
      } catch (const std::exception&) {
        pack.reset();  // a JSON body that does not decode counts as no voice
      }
      if (pack) {
        // The JSON is stored in binary form under the ".bin" name, so later calls and readers need
        // not know where the pack came from. The size logged first is that of the JSON body.
        models::writeFileAtomically(destination, pack->binaryData());
        logger().info("Converted voice pack '" + name + "' from " + jsonPath + " (" + kilobytes(body->size()) +
                      " KB → 510 KB)");
        return destination;
      }
    }
  }
  // The known voices serve only the error message. A voice missing from that list has still been
  // tried on the hub.
  const auto known = knownVoices(variant);
  throw RivaruAneError::voiceNotFound(voice, raw, std::vector<std::string>(known.begin(), known.end()));
}

// This is the folder of the base Rivaru repository, whatever the variant, so the files in it are
// shared by all callers that use the same models root.
fs::path sharedRivaruDirectory(const std::optional<fs::path>& directory) {
  return modelsRoot(directory) / Repo(Repo::rivaru).folderName();
}

void ensureG2PAssets(const std::optional<fs::path>& directory, const models::ProgressHandler& progressHandler,
                     std::stop_token stop) {
  const fs::path root = modelsRoot(directory);
  const fs::path shared = root / Repo(Repo::rivaru).folderName();
  bool complete = true;
  // Once one name is missing, complete stays false and the short circuit skips the remaining disk
  // queries.
  for (const std::string& name : catalog::ModelNames::G2P::requiredModels()) complete = complete && present(shared / name);
  if (complete) return;
  logger().info("Downloading shared rivaru G2P assets from HuggingFace...");
  // The variant "g2p-only" goes with the G2P list tested above; the root is passed rather than the
  // shared folder.
  models::ModelHub::download(Repo::rivaru, root, std::string("g2p-only"), {}, models::DownloadConfig::defaultConfig(),
                             progressHandler, std::nullopt, stop);
}

void ensureMultilingualG2PAssets(const std::optional<fs::path>& directory,
                                 const models::ProgressHandler& progressHandler, std::stop_token stop) {
  const fs::path shared = sharedRivaruDirectory(directory);
  // FileSet is ordered, so the bundles are checked in ascending order of their names.
  for (const std::string& name : catalog::ModelNames::MultilingualG2P::requiredModels()) {
    // Each bundle is judged by the files inside it, because a folder alone may be left by an
    // unfinished download. Bundles already complete are skipped, so after a failure the next call
    // continues with the one that failed.
    if (isCompleteCompiledBundle(shared / name)) continue;
    logger().info("Downloading " + name + " from HuggingFace...");
    models::ModelHub::downloadSubdirectory(Repo::rivaru, name, shared, models::DownloadConfig::defaultConfig(),
                                           progressHandler, {}, std::nullopt, stop);
  }
}

fs::path ensureLexiconCache(const std::string& fileName, const std::optional<fs::path>& directory,
                            std::stop_token stop) {
  const fs::path shared = sharedRivaruDirectory(directory);
  // The folder must exist before the file is written, and this may be the first download to use
  // it. Creating a folder that already exists is not an error.
  fs::create_directories(shared);
  const fs::path destination = models::ModelCache::safeJoin(shared, fileName);
  if (present(destination)) return destination;
  models::AssetDownloader::Descriptor descriptor;
  descriptor.description = fileName;
  descriptor.remoteURL = hubFileURL(fileName);
  descriptor.destinationURL = destination;
  descriptor.skipIfExists = true;
  // Uses the data transfer mode with the default writer, where the Japanese dictionary files below
  // use the file mode with the default mover.
  descriptor.transferMode = models::AssetDownloader::TransferMode::data(models::AssetDownloader::defaultDataWriter);
  return models::AssetDownloader::ensure(descriptor, models::HFClient::session(), logger(), stop);
}

std::optional<fs::path> ensureEnglishLexicon(const std::optional<fs::path>& directory, std::stop_token stop) {
  try {
    const fs::path file = ensureLexiconCache("us_lexicon_cache.json", directory, stop);
    // Returns the folder that holds the lexicon, not the file itself. An empty result tells the
    // caller to go on without it.
    return file.parent_path();
  } catch (...) {
    // The caller's cancellation is not a missing lexicon.
    logger().warning("English lexicon cache unavailable (" + describeUnlessCancelled(stop) +
                     ") — falling back to BART G2P only");
    return std::nullopt;
  }
}

// --- Mandarin and Japanese front-end files -------------------------------------------------------------

fs::path ensureMandarinG2P(const fs::path& repoDirectory, const models::ProgressHandler&, std::stop_token stop) {
  const fs::path folder = repoDirectory / RivaruAneConstants::g2pSubdir;
  fs::create_directories(folder);
  // Both dictionaries are required, so a failed fetch leaves this function as an exception, unlike
  // in the two optional loaders that follow. A file fetched before the failure stays cached.
  for (std::string_view file : {RivaruAneConstants::g2pPinyinPhrasesRemoteFile, RivaruAneConstants::g2pPinyinSingleRemoteFile}) {
    if (present(folder / file)) continue;
    const std::string name(file);
    logger().info("Downloading Mandarin G2P asset '" + name + "' from " +
                  remoteFolderText(RivaruAneConstants::g2pRemoteSubdir));
    fetchFrontEndFile(file, RivaruAneConstants::g2pRemoteSubdir, folder, "Mandarin G2P asset " + name, stop);
  }
  return folder;
}

// The tables are all or nothing: one unavailable file gives an empty result even if the others are
// on disk. Those stay cached, so a later call asks only for what is missing.
std::optional<fs::path> ensureMandarinJiebaHmm(const fs::path& repoDirectory, std::stop_token stop) {
  const fs::path folder = repoDirectory / RivaruAneConstants::g2pSubdir;
  try {
    fs::create_directories(folder);
  } catch (...) {
    logger().warning("Could not create jieba HMM cache dir: " + describeUnlessCancelled(stop));
    return std::nullopt;
  }
  for (std::string_view file : {RivaruAneConstants::jiebaHmmStartRemoteFile, RivaruAneConstants::jiebaHmmTransRemoteFile,
                                RivaruAneConstants::jiebaHmmEmitRemoteFile}) {
    if (present(folder / file)) continue;
    const std::string name(file);
    try {
      logger().info("Downloading jieba HMM asset '" + name + "' from " +
                    remoteFolderText(RivaruAneConstants::g2pRemoteSubdir));
      fetchFrontEndFile(file, RivaruAneConstants::g2pRemoteSubdir, folder, "jieba HMM asset " + name, stop);
    } catch (...) {
      logger().warning("Jieba HMM asset '" + name + "' unavailable (" + describeUnlessCancelled(stop) +
                       "); HMM segmentation disabled.");
      return std::nullopt;
    }
  }
  return folder;
}

// Yields a folder only when the two text files and the model bundle are all there; any gap gives
// an empty result, logged as information and not as a warning.
std::optional<fs::path> ensureMandarinG2pw(const fs::path& repoDirectory, std::stop_token stop) {
  const fs::path folder = repoDirectory / RivaruAneConstants::g2pwSubdir;
  try {
    fs::create_directories(folder);
  } catch (...) {
    logger().info("g2pW assets unavailable (could not create cache dir: " + describeUnlessCancelled(stop) + ")");
    return std::nullopt;
  }
  for (std::string_view file : {RivaruAneConstants::g2pwVocabRemoteFile, RivaruAneConstants::g2pwPolyphonicCharsRemoteFile}) {
    if (present(folder / file)) continue;
    const std::string name(file);
    try {
      fetchFrontEndFile(file, RivaruAneConstants::g2pwRemoteSubdir, folder, "Mandarin g2pW asset " + name, stop);
    } catch (...) {
      logger().info("g2pW asset '" + name + "' unavailable (" + describeUnlessCancelled(stop) +
                    ") — Mandarin G2P will run dict-only");
      return std::nullopt;
    }
  }
  // The bundle is only looked for and not fetched here, so it must have reached the folder by
  // another way. Having the two text files alone is not enough.
  const fs::path bundle = folder / RivaruAneConstants::g2pwModelBundle;
  if (!present(bundle)) {
    logger().info("g2pW CoreML bundle missing at " + bundle.string() + " — Mandarin G2P will run dict-only");
    return std::nullopt;
  }
  return folder;
}

fs::path ensureJapaneseG2P(const fs::path& repoDirectory, std::stop_token stop) {
  const fs::path folder = repoDirectory / RivaruAneConstants::g2pSubdir;
  fs::create_directories(folder);
  for (std::string_view file : RivaruAneConstants::japaneseG2PFiles) {
    const std::string name(file);
    const fs::path destination = folder / name;
    if (present(destination)) {
      try {
        // A cached file is validated on every call, since being present does not prove it usable.
        // If it passes, the continue skips the download; if it throws, control goes on to fetch it
        // again.
        frontend::JapaneseMecabDictionary::validateAsset(name, destination);
        continue;
      } catch (const std::exception& error) {
        logger().warning("Cached Japanese G2P asset '" + name + "' rejected (" + textFormOf(error) +
                         "); re-downloading");
        std::error_code ignored;
        // A failed delete is ignored on purpose, because the presence test further down notices
        // the leftover file and asks for it to be replaced.
        fs::remove(destination, ignored);
      }
    }
    logger().info("Downloading Japanese G2P asset '" + name + "' from " +
                  remoteFolderText(RivaruAneConstants::japaneseG2PRemoteSubdir));
    models::AssetDownloader::Descriptor descriptor;
    descriptor.description = "Japanese G2P asset " + name;
    descriptor.remoteURL = hubFileURL(joinedPath(RivaruAneConstants::japaneseG2PRemoteSubdir, file));
    descriptor.destinationURL = destination;
    // A rejected file that could not be deleted must still be replaced, not skipped.
    descriptor.skipIfExists = !present(destination);
    descriptor.transferMode = models::AssetDownloader::TransferMode::file(models::AssetDownloader::defaultFileMover);
    // An error here ends the loop and reaches the caller, as the dictionary files are required.
    // Files handled earlier remain on disk and are validated again on the next call.
    models::AssetDownloader::ensure(descriptor, models::HFClient::session(), logger(), stop);
  }
  return folder;
}

}  // namespace vocastrand::rivaru::RivaruAneResourceDownloader
