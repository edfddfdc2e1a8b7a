#pragma once
// Makes the StyleTTS2 files present in the local model cache, fetching what is missing from the
// model hub: the eight default stage models and the per-bucket BERT and sampler models of the
// repository "Orvantide/StyleTTS-2-coreml" (subfolder "iteration_3/compiled", cached as
// <root>/styletts2), and the English G2P model and Misaki lexicon of the shared Rivaru folder
// <root>/rivaru. Presence of each file or bundle name is the only test.
//
// The cache root is the `directory` argument, else TtsCacheDirectory::ensure() / "Models"
// (created). Stateless; calls may run on any thread. Also used by other phoneme-input engines for
// their G2P model and lexicon. Progress handlers may be called from any thread. A stop request
// surfaces as the download's cancellation error, never wrapped.

#include <filesystem>
#include <optional>
#include <stop_token>

#include "speech/models/DownloadTypes.hpp"

namespace vocastrand::tts::styletts2::StyleTTS2ResourceDownloader {

// `directory`, else the default cache root (created; the file system's error is thrown).
std::filesystem::path cacheRoot(const std::optional<std::filesystem::path>& directory);

// The repository folder <root>/styletts2, after downloading the eight default models unless all
// are present. A failed download throws StyleTTS2Error::downloadFailed(<the error>).
std::filesystem::path ensureDefaultModels(const std::optional<std::filesystem::path>& directory,
                                          const models::ProgressHandler& progressHandler = {},
                                          std::stop_token stop = {});

// The two files of bucket 64, 128 or 256 in the repository folder, downloaded as the variant
// "t<size>" unless both are present. Throws noBucketAvailable(size) for another size and
// downloadFailed("bucket T=<size> — <the error>").
void ensureBucket(int bucketSize, const std::filesystem::path& repoDirectory, std::stop_token stop = {});

// The shared Rivaru folder's G2P files, downloaded (variant "g2p-only") unless all are present.
// Throws downloadFailed("rivaru G2P assets: <the error>").
void ensureG2PAssets(const std::optional<std::filesystem::path>& directory,
                     const models::ProgressHandler& progressHandler = {}, std::stop_token stop = {});

// The folder <root>/rivaru (created) holding "us_lexicon_cache.json", fetched when absent. Throws
// downloadFailed("us_lexicon_cache.json: <the error>"), or the file system's error when the
// folder cannot be created.
std::filesystem::path ensureLexiconCache(const std::optional<std::filesystem::path>& directory,
                                         std::stop_token stop = {});

}  // namespace vocastrand::tts::styletts2::StyleTTS2ResourceDownloader
