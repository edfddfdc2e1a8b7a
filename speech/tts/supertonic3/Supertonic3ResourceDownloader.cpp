/*
 * Works out where the Supertonic-3 assets live on disk and fetches whatever is lacking there. The
 * full model set goes through ensureModels, which compares the cache with the variant's required
 * files and downloads only when some are incomplete. Single voices go through obtainVoice, which
 * both public voice functions share and which tests a cached file by parsing it. Download errors
 * from either path are converted in one place, rethrowAsDownloadFailure.
 */
#include "speech/tts/supertonic3/Supertonic3ResourceDownloader.hpp"

#include <system_error>

#include "speech/catalog/ModelNames.hpp"
#include "speech/catalog/Repo.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/frontend/TTS/Shared/TtsCacheDirectory.hpp"
#include "speech/models/ModelCache.hpp"
#include "speech/models/RepositoryDownload.hpp"
#include "speech/models/RetryPolicy.hpp"
#include "speech/tts/supertonic3/Supertonic3Error.hpp"

namespace vocastrand::tts::supertonic3::Supertonic3ResourceDownloader {

namespace {

namespace fs = std::filesystem;
using catalog::Repo;

constexpr const char* voiceStylesFolder = "voice_styles";

const AppLogger& logger() {
  static const AppLogger instance("Supertonic3ResourceDownloader");
  return instance;
}


// The error in flight as a download failure; cancellations pass on unchanged.
[[noreturn]] void rethrowAsDownloadFailure(const std::string& prefix) {
  // The bare throw and std::current_exception both rely on an exception being handled, so this
  // function may be called only from inside a catch block; a bare throw elsewhere ends the
  // program.
  if (models::RetryPolicy::isCancellation(std::current_exception())) throw;
  throw Supertonic3Error::downloadFailed(prefix + currentErrorText());
}

struct VoiceFile {
  fs::path location;
  std::optional<Supertonic3VoiceStyle> style;  // when the cached file was loaded on the way
};

VoiceFile obtainVoice(Supertonic3Voice voice, const std::optional<fs::path>& directory,
                      const models::ProgressHandler& progressHandler, std::stop_token stop) {
  const std::string raw(Supertonic3Voices::rawValue(voice));
  const std::string relative = Supertonic3Voices::fileName(voice);
  const fs::path repo = repositoryDirectory(directory);
  const fs::path file = repo / relative;
  if (fs::exists(file)) {
    try {
      // Parsing is the real cache test, since a truncated file also exists. The parsed style is
      // handed back so that loadVoiceStyle need not read the file twice.
      auto style = Supertonic3VoiceStyle::load(file);
      logger().info("Supertonic-3 voice " + raw + " found in cache");
      return {file, std::move(style)};
    } catch (const Supertonic3Error& error) {
      logger().warning("Cached Supertonic-3 voice " + raw + " does not load (" + error.textForm() +
                       "); fetching it again");
      std::error_code ignored;
      // Once the old file is gone, the existence check after the download can be met only by a new
      // copy. The error_code overload keeps a failed removal from throwing, and the download is
      // tried either way.
      fs::remove(file, ignored);
    }
  }
  logger().info("Downloading Supertonic-3 voice " + raw + " from HuggingFace\u2026");
  try {
    // The predicate is true for the paths to skip, so everything in the folder except this voice's
    // file is left out.
    models::ModelHub::downloadSubdirectory(
        Repo::supertonic3, voiceStylesFolder, repo, models::DownloadConfig::defaultConfig(), progressHandler,
        [relative](const std::string& path) { return path != relative; }, std::nullopt, stop);
  } catch (...) {
    rethrowAsDownloadFailure("voice " + raw + ": ");
  }
  // A download that returns normally does not prove that the wanted file was among those fetched.
  if (!fs::exists(file)) throw Supertonic3Error::downloadFailed("voice " + raw + " missing after download");
  return {file, std::nullopt};
}

}  // namespace

fs::path modelsRoot(const std::optional<fs::path>& directory) {
  return frontend::TtsCacheDirectory::ensureModelsRoot(directory);
}

fs::path repositoryDirectory(const std::optional<fs::path>& directory) {
  return modelsRoot(directory) / Repo(Repo::supertonic3).folderName();
}

fs::path ensureModels(const std::optional<fs::path>& directory, const std::optional<std::string>& veVariant,
                      const models::ProgressHandler& progressHandler, std::stop_token stop) {
  const fs::path root = modelsRoot(directory);
  const fs::path repo = root / Repo(Repo::supertonic3).folderName();
  const auto required = catalog::ModelNames::Supertonic3::requiredFiles(
      veVariant ? std::optional<std::string_view>(*veVariant) : std::nullopt);
  const auto incomplete = models::ModelCache::incompleteFiles(repo, required);
  if (incomplete.empty()) {
    logger().info("Supertonic-3 assets found in cache at " + repo.string());
    return repo;
  }
  logger().info("Downloading Supertonic-3 CoreML assets from HuggingFace\u2026");
  try {
    // The hub gets the models root here, whereas downloadSubdirectory in obtainVoice gets the
    // repository folder itself; the two arguments must not be swapped.
    models::ModelHub::download(Repo::supertonic3, root, veVariant, {}, models::DownloadConfig::defaultConfig(),
                               progressHandler, std::nullopt, stop);
  } catch (...) {
    rethrowAsDownloadFailure("");
  }
  return repo;
}

fs::path downloadVoiceStyle(Supertonic3Voice voice, const std::optional<fs::path>& directory,
                            const models::ProgressHandler& progressHandler, std::stop_token stop) {
  return obtainVoice(voice, directory, progressHandler, stop).location;
}

Supertonic3VoiceStyle loadVoiceStyle(Supertonic3Voice voice, const std::optional<fs::path>& directory,
                                     const models::ProgressHandler& progressHandler, std::stop_token stop) {
  VoiceFile found = obtainVoice(voice, directory, progressHandler, stop);
  // A cached voice was parsed while it was checked, so its style is moved out; a file just
  // downloaded is parsed here for the first time.
  if (found.style) return std::move(*found.style);
  return Supertonic3VoiceStyle::load(found.location);
}

}  // namespace vocastrand::tts::supertonic3::Supertonic3ResourceDownloader
