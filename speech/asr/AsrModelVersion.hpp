#pragma once
// The seven Parakeet TDT model generations (versions) and what each fixes: its hub repository, the
// compiled model folders and vocabulary file of its set, the blank id, the encoder width, the
// prediction network's layer count and whether the front end also runs the encoder. Only v3 has
// several encoder files (chosen by the encoder precision); every other version ignores the
// precision. Everything here is pure and callable from any thread.
#include <cstdint>
#include <optional>
#include <filesystem>
#include <string>
#include <string_view>

#include "speech/catalog/RecognitionModelNames.hpp"
#include "speech/catalog/Repo.hpp"

namespace vocastrand::asr {

enum class AsrModelVersion { v2, v3, redux, ultra, tessary2, tdtCtc110m, tdtJa };

// Every version, in declaration order.
inline constexpr AsrModelVersion allAsrModelVersions[] = {
    AsrModelVersion::v2,    AsrModelVersion::v3,         AsrModelVersion::redux, AsrModelVersion::ultra,
    AsrModelVersion::tessary2, AsrModelVersion::tdtCtc110m, AsrModelVersion::tdtJa};

catalog::Repo repo(AsrModelVersion version);
// The repository's local folder name ("parakeet-tdt-0.6b-v3", "parakeet-ja", ...).
std::string folderName(AsrModelVersion version);
// The case name ("v2", "tdtCtc110m", ...).
std::string_view caseName(AsrModelVersion version);
std::int64_t blankId(AsrModelVersion version);
std::int64_t encoderHiddenSize(AsrModelVersion version);
int decoderLayers(AsrModelVersion version);
// The preprocessor also runs the encoder (tdtCtc110m): the set has no separate encoder model.
bool hasFusedEncoder(AsrModelVersion version);
// v3, redux, ultra, tessary2: blank id 8192 and the joint "JointDecisionv3.mlmodelc".
bool isV3Family(AsrModelVersion version);
// Separate preprocessor and encoder models (every version but tdtCtc110m).
bool usesSplitFrontend(AsrModelVersion version);

using catalog::ParakeetEncoderPrecision;

// The compiled model folders and the vocabulary file of a version's set.
struct AsrModelFileNames {
  std::string encoder;
  std::string decoder;
  std::string joint;
  std::string vocabulary;
};
AsrModelFileNames modelFileNames(AsrModelVersion version,
                                 ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8);
// The compiled models a complete set holds (the vocabulary is checked apart).
catalog::FileSet requiredModels(AsrModelVersion version,
                                ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8);
// The hub variant of a version's downloads: the precision's raw value for v3, none otherwise.
std::optional<std::string> downloadVariant(AsrModelVersion version, ParakeetEncoderPrecision precision);

// The parent of `folder` joined with the version's folder name: a version's repository folder is
// always the sibling (or the folder itself) named after the version.
std::filesystem::path repoPath(const std::filesystem::path& folder, AsrModelVersion version);
// The first version (in the order tdtCtc110m, v2, v3, redux, ultra, tessary2, tdtJa) whose folder
// name occurs in the path, compared without case; v3 when none does.
AsrModelVersion inferredVersion(const std::filesystem::path& folder);

}  // namespace vocastrand::asr
