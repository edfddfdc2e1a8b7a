#pragma once
// Makes sure one kind of Rivaru asset lies in the local model cache and fetches it from the model
// hub only when it is missing. Presence is a plain existence test (no hashes, no sizes), so a warm
// start costs a few file-system calls and no network access.
//
// Folders: the models root is the `directory` argument, else TtsCacheDirectory::ensure() /
// "Models"; the shared Rivaru folder, models root / "rivaru", holds the English G2P files, the
// multilingual G2P bundles and the lexicon caches. Every asset comes from the hub repository
// "Orvantide/rivaru-82m-coreml" at revision "main".
//
// All members are static, keep no state and may run on any thread at once; progress handlers may
// be called from any thread. Two concurrent calls for one missing asset both fetch it; single
// files are written atomically, so readers see no file or a whole one.

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "speech/models/DownloadTypes.hpp"

namespace vocastrand::rivaru::RivaruAneResourceDownloader {

inline constexpr const char* modelsSubdirectory = "Models";

// Models root / "rivaru". Throws the file-system error of TtsCacheDirectory::ensure() when no
// directory is given and the cache root cannot be created.
std::filesystem::path sharedRivaruDirectory(const std::optional<std::filesystem::path>& directory);

// When any of "G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc" and "g2p_vocab.json" is missing from
// the shared Rivaru folder, downloads the repository's "g2p-only" set into it through the hub
// layer (retries, resumption, stall detection). The download's error is thrown.
void ensureG2PAssets(const std::optional<std::filesystem::path>& directory = std::nullopt,
                     const models::ProgressHandler& progressHandler = {}, std::stop_token stop = {});

// For "MultilingualG2PDecoder.mlmodelc", then "MultilingualG2PEncoder.mlmodelc": when the bundle in
// the shared Rivaru folder is not complete (it must hold "coremldata.bin" and "model.pt"),
// downloads that folder of the repository into it. The first error is thrown at once.
void ensureMultilingualG2PAssets(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                 const models::ProgressHandler& progressHandler = {}, std::stop_token stop = {});

// The file `fileName` in the shared Rivaru folder (created when missing), fetched from the top level
// of the repository in one attempt when absent. Throws the folder's, the URL's
// (ModelRegistry::Error::invalidURL), AssetDownloader::Error::invalidResponse, the transport's or
// the write's error.
std::filesystem::path ensureLexiconCache(const std::string& fileName,
                                         const std::optional<std::filesystem::path>& directory = std::nullopt,
                                         std::stop_token stop = {});

// ensureLexiconCache("us_lexicon_cache.json"), answering the shared Rivaru folder that holds the
// file. Never throws: any failure logs the warning "English lexicon cache unavailable (<cause>) —
// falling back to BART G2P only" and answers nothing.
std::optional<std::filesystem::path> ensureEnglishLexicon(
    const std::optional<std::filesystem::path>& directory = std::nullopt, std::stop_token stop = {});

}  // namespace vocastrand::rivaru::RivaruAneResourceDownloader
