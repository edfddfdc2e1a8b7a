#pragma once
// Makes sure one kind of Rivaru asset lies in the local model cache and fetches it from the model
// hub only when it is missing. Presence is a plain existence test (no hashes, no sizes), so a warm
// start costs a few file-system calls and no network access.
//
// Folders: the models root is the `directory` argument, else TtsCacheDirectory::ensure() /
// "Models"; the shared Rivaru folder, models root / "rivaru", holds the English G2P files, the
// multilingual G2P bundles and the lexicon caches. The Mandarin and Japanese front-end files lie in
// "g2p" and "g2pw" below the folder of the variant's models that the caller passes. Every asset
// comes from the hub repository "Orvantide/rivaru-82m-coreml" at revision "main".
//
// Single files come in one attempt (no retry): the direct fetch is one GET on the hub session
// without authorisation, accepted for a 2xx status and written atomically; offline mode does not
// stop it. A caller's stop request is never swallowed: members that otherwise never throw rethrow
// the cancellation.
//
// All members are static, keep no state and may run on any thread at once; progress handlers may
// be called from any thread. Two concurrent calls for one missing asset both fetch it; single
// files are written atomically, so readers see no file or a whole one.

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "speech/models/DownloadTypes.hpp"
#include "speech/rivaru/RivaruAneVariant.hpp"

namespace vocastrand::rivaru::RivaruAneResourceDownloader {

inline constexpr const char* modelsSubdirectory = "Models";

// The variant's repository folder: models root / Repo::folderName() of the variant's repository
// (not created). Throws the cache root's error when no directory is given.
std::filesystem::path repositoryDirectory(RivaruAneVariant variant,
                                          const std::optional<std::filesystem::path>& directory = std::nullopt);

// Repairs the legacy bundles of the variant's repository folder
// (RivaruAneModelCacheMigrationCoordinator), then downloads the variant's legacy model set through
// the hub layer unless every required name is present. Returns the repository folder. Throws the
// repair's or the download's error.
std::filesystem::path ensureModels(RivaruAneVariant variant,
                                   const std::optional<std::filesystem::path>& directory = std::nullopt,
                                   const models::ProgressHandler& progressHandler = {}, std::stop_token stop = {});

// The legacy voice pack of `voice` in `repoDirectory` (below "voices/" for mandarin and japanese),
// returned as it is when present, else fetched: the binary pack (exactly 522,240 bytes) from the
// repository's folder, else for english, spanish and french the JSON pack "voices/<voice>.json" at
// the repository's top level, converted. The name keeps only letters, numbers and "_". Throws
// RivaruAneError::downloadFailed("Invalid voice name: <voice>") when nothing is left,
// RivaruAneError::voiceNotFound when no usable pack comes, or the file system's error.
std::filesystem::path ensureVoicePack(const std::string& voice, const std::filesystem::path& repoDirectory,
                                      RivaruAneVariant variant, std::stop_token stop = {});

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

// repoDirectory / "g2p" with "pinyin_phrases.bin" and "pinyin_single.bin", each fetched from
// "ANE-zh/assets" when missing (present files are kept whatever their content). Throws the
// folder's, the URL's, the transport's, AssetDownloader::Error::invalidResponse("Mandarin G2P asset
// <file>", status) or the write's error; files fetched before a failure stay. The progress handler
// is accepted and never called.
std::filesystem::path ensureMandarinG2P(const std::filesystem::path& repoDirectory,
                                        const models::ProgressHandler& progressHandler = {}, std::stop_token stop = {});

// repoDirectory / "g2p" with the three jieba HMM tables, or none (after one warning) when the
// folder cannot be made or a table cannot be fetched; the tables after a failed one are not tried.
std::optional<std::filesystem::path> ensureMandarinJiebaHmm(const std::filesystem::path& repoDirectory,
                                                            std::stop_token stop = {});

// repoDirectory / "g2pw" with "vocab.txt" and "POLYPHONIC_CHARS.txt" (fetched from "ANE-zh/g2pw"
// when missing) and the compiled polyphone model "g2pw.mlmodelc" (never fetched here); none, after
// an info line, when any of them is unavailable: the Mandarin front end then runs dict-only.
std::optional<std::filesystem::path> ensureMandarinG2pw(const std::filesystem::path& repoDirectory,
                                                        std::stop_token stop = {});

// repoDirectory / "g2p" with the five Japanese dictionary files from "ANE-ja/assets". A present
// file is validated (JapaneseMecabDictionary::validateAsset); a rejected one is deleted, with a
// warning, and fetched again. Throws the folder's, the URL's or the download's error.
std::filesystem::path ensureJapaneseG2P(const std::filesystem::path& repoDirectory, std::stop_token stop = {});

}  // namespace vocastrand::rivaru::RivaruAneResourceDownloader
