/*
 * Builds the relative bundle and file names that identify each diarizer's and auxiliary audio
 * model's files, and gathers them into the sets a model needs. Families with a fixed file list
 * keep one function-local static set, filled on the first call and handed out by value, so a
 * caller's changes stay in its own copy. Families with variants compose names from small pieces
 * (precision or step folder, stem, chunk) and rebuild their sets by looping over the enumerations.
 * The set builders reuse the same name functions that callers use for a single bundle, so a
 * changed piece reaches both.
 */
#include "speech/catalog/DiarizationModelNames.hpp"

namespace vocastrand::catalog::ModelNames {

FileSet Diarizer::requiredModels() {
  static const FileSet names = makeFileSet({segmentationFile, embeddingFile});
  return names;
}

FileSet OfflineDiarizer::requiredModels() {
  static const FileSet names = makeFileSet({segmentationFile, fbankFile, embeddingFile, pldaRhoFile, pldaParameters});
  return names;
}

// ---- Sortformer ------------------------------------------------------------------------------

namespace Sortformer {

// Any precision other than palettized selects the fp16 folder.
std::string_view subdirectory(ModelPrecision precision) {
  return precision == ModelPrecision::palettized ? "v3/palettized" : "v3/fp16";
}

std::string_view name(Variant variant) {
  switch (variant) {
    case Variant::fastV2: return "Sortformer_v2";
    case Variant::fastV2_1: return "Sortformer_v2.1";
    case Variant::balancedV2: return "SortformerNvidiaLow_v2";
    case Variant::balancedV2_1: return "SortformerNvidiaLow_v2.1";
    case Variant::highContextV2: return "SortformerNvidiaHigh_v2";
    case Variant::highContextV2_1: return "SortformerNvidiaHigh_v2.1";
    case Variant::efficientV2_1: return "SortformerEfficient_v2.1";
  }
  // Reached only by a value outside the enumerators; it yields the same stem as defaultVariant.
  return "Sortformer_v2.1";
}

std::string fileName(Variant variant, ModelPrecision precision) {
  return std::string(subdirectory(precision)) + "/" + std::string(name(variant)) + ".mlmodelc";
}

std::string bundle(Variant variant, ModelPrecision precision) { return fileName(variant, precision); }

std::string offlineBundle(ModelPrecision precision) {
  return std::string(subdirectory(precision)) + "/" + std::string(offlineModelName) + ".mlmodelc";
}

FileSet requiredModels() {
  FileSet names;
  // Omitting the precision applies the fp16 default, so neither palettized bundles nor the offline
  // bundle enter this set.
  for (Variant variant : allVariants) names.insert(bundle(variant));
  return names;
}

}  // namespace Sortformer

// ---- LS-EEND ---------------------------------------------------------------------------------

namespace LSEEND {

std::string_view name(Variant variant) {
  switch (variant) {
    case Variant::callhome: return "ls_eend_ch";
    case Variant::dihard2: return "ls_eend_dih2";
    case Variant::dihard3: return "ls_eend_dih3";
    // Leaves the switch for the shared return below, so a value outside the enumerators also reads
    // as ami, although defaultVariant is dihard3.
    case Variant::ami: break;
  }
  return "ls_eend_ami";
}

std::string_view description(Variant variant) { return name(variant); }

// Must fall back to the same variant as name(), or an unexpected value would pair one variant's
// file name with another's repository.
Repo repo(Variant variant) {
  switch (variant) {
    case Variant::callhome: return Repo::lseendCallHome;
    case Variant::dihard2: return Repo::lseendDihard2;
    case Variant::dihard3: return Repo::lseendDihard3;
    case Variant::ami: break;
  }
  return Repo::lseendAmi;
}

// Works because the raw value counts hundreds of milliseconds: step300ms has raw value 3, giving
// "3" + "00ms" = "300ms".
std::string description(StepSize step) { return std::to_string(rawValue(step)) + "00ms"; }

std::string name(Variant variant, StepSize step) { return std::string(name(variant)) + "_" + description(step); }

// The step appears twice, as folder and as stem suffix: dihard3 with step100ms gives
// "100ms/ls_eend_dih3_100ms.mlmodelc".
std::string fileName(Variant variant, StepSize step) { return description(step) + "/" + name(variant, step) + ".mlmodelc"; }

std::vector<std::string> bundle(Variant variant, StepSize step) { return {fileName(variant, step)}; }

std::vector<std::string> defaultBundle() { return bundle(defaultVariant, defaultStep); }

FileSet requiredModels() {
  FileSet names;
  // The resulting names span variants that repo() maps to four different repositories, so the set
  // does not describe the contents of any single one.
  for (Variant variant : allVariants) {
    for (StepSize step : allCases<StepSize>()) names.insert(fileName(variant, step));
  }
  return names;
}

}  // namespace LSEEND

FileSet Nemotron3::requiredAssets() {
  static const FileSet names = makeFileSet({silenceEmbeddingFile, preEncodeProjectionFile});
  return names;
}

// ---- LocalVQE --------------------------------------------------------------------------------

namespace LocalVQE {
namespace {

constexpr auto kVariants = allCases<LocalVqeVariant>();
constexpr auto kChunks = allCases<LocalVqeChunk>();

std::string_view variantPiece(LocalVqeVariant variant) { return rawValue(variant); }
// Carries the model size as well as the version, unlike variantPiece; v12 with batch256ms thus has
// the file "localvqe-v1.2-1.3M-256ms.mlmodelc" but the key "v1.2-256ms".
std::string_view modelPiece(LocalVqeVariant variant) {
  return variant == LocalVqeVariant::v12 ? "v1.2-1.3M" : "v1.3-4.8M";
}
std::string_view chunkPiece(LocalVqeChunk chunk) { return rawValue(chunk); }

}  // namespace

std::string modelFile(LocalVqeVariant variant, LocalVqeChunk chunk) {
  return "localvqe-" + std::string(modelPiece(variant)) + "-" + std::string(chunkPiece(chunk)) + ".mlmodelc";
}

std::string variantKey(LocalVqeVariant variant, LocalVqeChunk chunk) {
  return std::string(variantPiece(variant)) + "-" + std::string(chunkPiece(chunk));
}

FileSet allModels() {
  FileSet names;
  for (auto variant : kVariants) {
    for (auto chunk : kChunks) names.insert(modelFile(variant, chunk));
  }
  return names;
}

FileSet requiredModels(std::optional<std::string_view> variant) {
  if (variant) {
    for (auto candidate : kVariants) {
      for (auto chunk : kChunks) {
        // The whole key must match exactly, so "v1.3" without a chunk, or a full file name,
        // selects nothing and falls through to all four models. Keys differ for every pair, so the
        // first match is the only one.
        if (variantKey(candidate, chunk) == *variant) return {modelFile(candidate, chunk)};
      }
    }
  }
  return allModels();
}

}  // namespace LocalVQE

FileSet CampPlus::requiredModels() {
  static const FileSet names = makeFileSet({preprocessorFile, modelFile});
  return names;
}

FileSet FsmnVad::requiredModels() {
  static const FileSet names = makeFileSet({preprocessorFile, scorerFile});
  return names;
}

FileSet VAD::requiredModels() {
  static const FileSet names = makeFileSet({sileroVadFile});
  return names;
}

FileSet ZorimatForms::requiredModels() {
  static const FileSet names = makeFileSet({modelFile});
  return names;
}

}  // namespace vocastrand::catalog::ModelNames
