/*
 * Maps a model version to the fixed facts the rest of the program needs: repository, file names,
 * tensor sizes, blank id and download variant. The functions keep no state and mostly switch on
 * the version. The repository lookup is the base of a small chain: folderName asks it for the
 * folder, and repoPath and inferredVersion build on that name, one to form a path and the other to
 * recognise a version in a path. A new version therefore has to be added to each switch and to the
 * list in inferredVersion.
 */
#include "speech/asr/AsrModelVersion.hpp"

#include <algorithm>
#include <cctype>

#include "speech/catalog/RawValues.hpp"

namespace vocastrand::asr {

namespace ASR = catalog::ModelNames::ASR;
namespace TDTJa = catalog::ModelNames::TDTJa;
using catalog::Repo;

catalog::Repo repo(AsrModelVersion version) {
  switch (version) {
    case AsrModelVersion::v2: return Repo::parakeetV2;
    case AsrModelVersion::v3: return Repo::parakeetV3;
    case AsrModelVersion::redux: return Repo::parakeetRedux;
    case AsrModelVersion::ultra: return Repo::parakeetUltra;
    case AsrModelVersion::tessary2: return Repo::tessary2;
    case AsrModelVersion::tdtCtc110m: return Repo::parakeetTdtCtc110m;
    case AsrModelVersion::tdtJa: return Repo::parakeetJa;
  }
  // The switch has no default, which lets a compiler warn about a version without a case. This
  // return serves only values outside the enumeration.
  return Repo::parakeetV3;
}

std::string folderName(AsrModelVersion version) { return repo(version).folderName(); }

std::string_view caseName(AsrModelVersion version) {
  switch (version) {
    case AsrModelVersion::v2: return "v2";
    case AsrModelVersion::v3: return "v3";
    case AsrModelVersion::redux: return "redux";
    case AsrModelVersion::ultra: return "ultra";
    case AsrModelVersion::tessary2: return "tessary2";
    case AsrModelVersion::tdtCtc110m: return "tdtCtc110m";
    case AsrModelVersion::tdtJa: return "tdtJa";
  }
  return "v3";
}

std::int64_t blankId(AsrModelVersion version) {
  switch (version) {
    case AsrModelVersion::v2:
    case AsrModelVersion::tdtCtc110m: return 1024;
    case AsrModelVersion::tdtJa: return 3072;
    // Covers v3, redux, ultra and tessary2. A version added later would also land here without a
    // warning, so check this value when adding one.
    default: return 8192;
  }
}

std::int64_t encoderHiddenSize(AsrModelVersion version) { return version == AsrModelVersion::tdtCtc110m ? 512 : 1024; }

int decoderLayers(AsrModelVersion version) { return version == AsrModelVersion::tdtCtc110m ? 1 : 2; }

bool hasFusedEncoder(AsrModelVersion version) { return version == AsrModelVersion::tdtCtc110m; }

bool isV3Family(AsrModelVersion version) {
  switch (version) {
    case AsrModelVersion::v3:
    case AsrModelVersion::redux:
    case AsrModelVersion::ultra:
    case AsrModelVersion::tessary2: return true;
    // A new version counts as outside the family until it is listed above.
    default: return false;
  }
}

bool usesSplitFrontend(AsrModelVersion version) { return !hasFusedEncoder(version); }

// The precision changes the result for v3 alone, where it selects the encoder file. Redux, ultra
// and tessary2 share v3's joint file but use the plain encoder name, while tdtJa takes all four
// names from its own set. A value outside the enumeration gives empty names.
AsrModelFileNames modelFileNames(AsrModelVersion version, ParakeetEncoderPrecision precision) {
  const std::string vocabulary(ASR::vocabularyFile);
  switch (version) {
    case AsrModelVersion::v2:
    case AsrModelVersion::tdtCtc110m:
      return {std::string(ASR::encoderFile), std::string(ASR::decoderFile), std::string(ASR::jointFile), vocabulary};
    case AsrModelVersion::v3:
      return {std::string(catalog::encoderFileName(precision)), std::string(ASR::decoderFile),
              std::string(ASR::jointV3File), vocabulary};
    case AsrModelVersion::redux:
    case AsrModelVersion::ultra:
    case AsrModelVersion::tessary2:
      return {std::string(ASR::encoderFile), std::string(ASR::decoderFile), std::string(ASR::jointV3File), vocabulary};
    case AsrModelVersion::tdtJa:
      return {std::string(TDTJa::encoderFile), std::string(TDTJa::decoderFile), std::string(TDTJa::jointFile),
              std::string(TDTJa::vocabularyFile)};
  }
  return {};
}

catalog::FileSet requiredModels(AsrModelVersion version, ParakeetEncoderPrecision precision) {
  switch (version) {
    case AsrModelVersion::v2: return ASR::requiredModels();
    case AsrModelVersion::v3: return ASR::requiredModelsV3(precision);
    case AsrModelVersion::redux:
    case AsrModelVersion::ultra:
    // These versions ask for the int8 set whatever precision the caller passes.
    case AsrModelVersion::tessary2: return ASR::requiredModelsV3(ParakeetEncoderPrecision::int8);
    case AsrModelVersion::tdtCtc110m: return ASR::requiredModelsFused();
    case AsrModelVersion::tdtJa: return TDTJa::requiredModels();
  }
  return {};
}

// Only v3 has a variant to choose, so the precision is ignored for all other versions.
std::optional<std::string> downloadVariant(AsrModelVersion version, ParakeetEncoderPrecision precision) {
  if (version != AsrModelVersion::v3) return std::nullopt;
  return std::string(catalog::rawValue(precision));
}

std::filesystem::path repoPath(const std::filesystem::path& folder, AsrModelVersion version) {
  // Replaces the last path component, giving a sibling of folder. A trailing separator changes
  // that: the parent of "models/a/" is "models/a", so the result would lie inside the folder.
  return folder.parent_path() / folderName(version);
}

namespace {
std::string lowercased(std::string text) {
  // The unsigned char parameter is needed because std::tolower is undefined for negative values
  // other than EOF.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}
}  // namespace

AsrModelVersion inferredVersion(const std::filesystem::path& folder) {
  const std::string path = lowercased(folder.string());
  // The first version in this list whose folder name occurs anywhere in the path wins, wherever in
  // the path it stands. If one folder name contains another, the longer one must come earlier.
  // Parent directories are searched too, so a name higher up can decide the result.
  for (AsrModelVersion version : {AsrModelVersion::tdtCtc110m, AsrModelVersion::v2, AsrModelVersion::v3,
                                  AsrModelVersion::redux, AsrModelVersion::ultra, AsrModelVersion::tessary2,
                                  AsrModelVersion::tdtJa}) {
    if (path.find(lowercased(folderName(version))) != std::string::npos) return version;
  }
  // A path that names no known folder is taken as v3, so callers cannot tell a real match from
  // this fallback.
  return AsrModelVersion::v3;
}

}  // namespace vocastrand::asr
