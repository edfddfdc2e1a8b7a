#pragma once
// Fetching one multilingual Nemotron variant (a language group at one chunk length) from its model
// repository into the local model cache, completing an interrupted download and repairing a cached
// tokenizer that carries a second "<blank>" piece. Only compiled models and plain files are
// fetched (paths containing ".mlpackage" are skipped). Fetches and repairs of one variant take an
// exclusive file lock beside its folder, so overlapping fetches, in this process or others, run
// one after the other and the second finds the variant complete.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "speech/models/DownloadTypes.hpp"

namespace vocastrand::asr::streaming::NemotronMultilingualVariantDownload {

// "latin" for a code beginning (in any letter case) with en, es, fr, it, pt or de; else
// "multilingual".
std::string languageDirectory(const std::string& languageCode);
// "<language folder>/<chunkMs>ms", e.g. "latin/560ms".
std::string variantPath(const std::string& languageCode, std::int64_t chunkMs);
// The variant's folder: <models folder>/nemotron-multilingual/<variant path>; without a models
// folder, below the default models folder.
std::filesystem::path variantFolder(const std::string& languageCode, std::int64_t chunkMs,
                                    const std::optional<std::filesystem::path>& modelsFolder);

// The tokenizer is a flat object of id → piece in which "<blank>" stands under a whole decimal
// key (optional sign, 64 bits) other than the metadata's blankIdx. Every read or parse problem
// answers false.
bool tokenizerHasCorruptBlankEntry(const std::filesystem::path& tokenizerPath, const std::filesystem::path& metadataPath);

// The files a usable variant folder holds: metadata.json, tokenizer.json, a complete compiled
// encoder, and every compiled model folder that is there complete. Returns the names that are
// missing or incomplete (ModelCache::incompleteFiles), none for a complete folder.
std::vector<std::string> missingVariantFiles(const std::filesystem::path& folder);

struct FetchedVariant {
  std::filesystem::path folder;
  // Set when a corrupt tokenizer could not be repaired (the old file is kept): the reason.
  std::optional<std::string> tokenizerRepairFailure;
};

// Returns the variant folder, downloading what is missing ("Downloading multilingual variant
// <path> (.mlmodelc only)..."); a complete cached folder is used as it is, after repairing a corrupt
// tokenizer (the old file set aside as tokenizer.json.corrupt while the fresh one is fetched, and
// put back when that fails, logged at error level and reported in the result). Download errors of
// a fetch pass through (files already written stay for the next call); a tokenizer that cannot be
// set aside fails with the file system's error.
FetchedVariant downloadVariant(const std::string& languageCode, std::int64_t chunkMs,
                               const std::optional<std::filesystem::path>& modelsFolder = std::nullopt,
                               const models::ProgressHandler& progressHandler = {});

}  // namespace vocastrand::asr::streaming::NemotronMultilingualVariantDownload
