#pragma once
// File names of the speaker diarizers and the auxiliary audio models (voice activity, speech
// enhancement, speaker embedding, option scoring), and the variant, step, model-size and chunk
// enumerations that pick among their bundles. (The configuration each Sortformer bundle was
// exported with belongs to the diarizer's configuration type,
// speech/diarization/SortformerConfig.hpp.) Pure, callable from any thread; stored sets are built
// once on first use.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "speech/catalog/RawValues.hpp"
#include "speech/catalog/RecognitionModelNames.hpp"
#include "speech/catalog/Repo.hpp"
#include "speech/catalog/SortformerNames.hpp"

namespace vocastrand::catalog {

// The echo-cancelling speech enhancer's two model sizes and its two processing chunks, with their
// raw values ("v1.3", "v1.2"; "16ms", "256ms"). The enhancer names them aux::LocalVqeVariant and
// aux::LocalVqeChunk (speech/aux/LocalVqeVariant.hpp).
enum class LocalVqeVariant { v13, v12 };
enum class LocalVqeChunk { realtime16ms, batch256ms };

}  // namespace vocastrand::catalog

namespace vocastrand::catalog::ModelNames {

namespace Diarizer {
inline constexpr std::string_view segmentation = "pyannote_segmentation";
inline constexpr std::string_view embedding = "wespeaker_v2";
inline constexpr std::string_view segmentationFile = "pyannote_segmentation.mlmodelc";
inline constexpr std::string_view embeddingFile = "wespeaker_v2.mlmodelc";
FileSet requiredModels();
}  // namespace Diarizer

namespace OfflineDiarizer {
inline constexpr std::string_view segmentation = "Segmentation";
inline constexpr std::string_view fbank = "FBank";
inline constexpr std::string_view embedding = "Embedding";
inline constexpr std::string_view pldaRho = "PldaRho";
inline constexpr std::string_view segmentationFile = "Segmentation.mlmodelc";
inline constexpr std::string_view segmentationPath = segmentationFile;
inline constexpr std::string_view fbankFile = "FBank.mlmodelc";
inline constexpr std::string_view fbankPath = fbankFile;
inline constexpr std::string_view embeddingFile = "Embedding.mlmodelc";
inline constexpr std::string_view embeddingPath = embeddingFile;
inline constexpr std::string_view pldaRhoFile = "PldaRho.mlmodelc";
inline constexpr std::string_view pldaRhoPath = pldaRhoFile;
inline constexpr std::string_view pldaParameters = "plda-parameters.json";
FileSet requiredModels();
}  // namespace OfflineDiarizer

namespace Sortformer {
// "v3/fp16" or "v3/palettized".
std::string_view subdirectory(ModelPrecision precision);
// The bundle stem, e.g. "SortformerNvidiaLow_v2.1".
std::string_view name(Variant variant);
// subdirectory + "/" + name + ".mlmodelc".
std::string fileName(Variant variant, ModelPrecision precision = ModelPrecision::fp16);

inline constexpr std::string_view modelsSubdirectory = "v3/fp16";
inline constexpr Variant defaultVariant = Variant::fastV2_1;
inline constexpr std::string_view defaultBundle = "v3/fp16/Sortformer_v2.1.mlmodelc";
inline constexpr std::string_view offlineModelName = "SortformerOffline_v2.1";

std::string bundle(Variant variant, ModelPrecision precision = ModelPrecision::fp16);
std::string offlineBundle(ModelPrecision precision);
// The fp16 bundles of all seven variants (computed on each call).
FileSet requiredModels();
}  // namespace Sortformer

namespace LSEEND {
enum class Variant { ami, callhome, dihard2, dihard3 };
inline constexpr std::array<Variant, 4> allVariants{Variant::ami, Variant::callhome, Variant::dihard2, Variant::dihard3};

// Raw values 1...5 (step100ms ... step500ms).
enum class StepSize { step100ms = 1, step200ms, step300ms, step400ms, step500ms };

// "ls_eend_" + "ami" | "ch" | "dih2" | "dih3"; also the variant's text form.
std::string_view name(Variant variant);
std::string_view description(Variant variant);
Repo repo(Variant variant);
// "100ms" ... "500ms".
std::string description(StepSize step);
// name + "_" + step, e.g. "ls_eend_ami_100ms".
std::string name(Variant variant, StepSize step);
// step + "/" + name + "_" + step + ".mlmodelc", e.g. "300ms/ls_eend_dih2_300ms.mlmodelc".
std::string fileName(Variant variant, StepSize step);

inline constexpr Variant defaultVariant = Variant::dihard3;
inline constexpr StepSize defaultStep = StepSize::step100ms;
std::vector<std::string> bundle(Variant variant, StepSize step);
std::vector<std::string> defaultBundle();
// All 20 bundles: four variants by five steps (computed on each call).
FileSet requiredModels();
}  // namespace LSEEND

namespace Nemotron3 {
inline constexpr std::string_view silenceEmbeddingFile = "learnable_sil_emb.bin";
inline constexpr std::string_view preEncodeProjectionFile = "pre_encode_proj_t.bin";
inline constexpr std::string_view weightsVersion = "ga-2026-09-23";
inline constexpr std::string_view weightsVersionFile = ".vocastrand-nemotron3-weights";
FileSet requiredAssets();  // the two weight files, not the version marker
}  // namespace Nemotron3

namespace LocalVQE {
// "localvqe-v1.3-4.8M-16ms.mlmodelc" and so on.
std::string modelFile(LocalVqeVariant variant, LocalVqeChunk chunk);
// "v1.3-16ms" and so on.
std::string variantKey(LocalVqeVariant variant, LocalVqeChunk chunk);
FileSet allModels();
// The one model whose key equals the variant; all four when the variant is absent or no key.
FileSet requiredModels(std::optional<std::string_view> variant);
}  // namespace LocalVQE

namespace CampPlus {
inline constexpr std::string_view preprocessor = "CamPlusPreprocessor";
inline constexpr std::string_view model = "CamPlusPlus";
inline constexpr std::string_view preprocessorFile = "CamPlusPreprocessor.mlmodelc";
inline constexpr std::string_view modelFile = "CamPlusPlus.mlmodelc";
FileSet requiredModels();
}  // namespace CampPlus

namespace FsmnVad {
inline constexpr std::string_view preprocessor = "FsmnVadPreprocessor";
inline constexpr std::string_view scorer = "FsmnVad";
inline constexpr std::string_view preprocessorFile = "FsmnVadPreprocessor.mlmodelc";
inline constexpr std::string_view scorerFile = "FsmnVad.mlmodelc";
FileSet requiredModels();
}  // namespace FsmnVad

namespace VAD {
inline constexpr std::string_view sileroVad = "silero-vad-unified-256ms-v6.2.1";
inline constexpr std::string_view sileroVadFile = "silero-vad-unified-256ms-v6.2.1.mlmodelc";
FileSet requiredModels();
}  // namespace VAD

namespace ZorimatForms {
inline constexpr std::string_view model = "zorimat_forms_fp16_options32";
inline constexpr std::string_view modelFile = "zorimat_forms_fp16_options32.mlmodelc";
FileSet requiredModels();
}  // namespace ZorimatForms

}  // namespace vocastrand::catalog::ModelNames

template <>
struct vocastrand::catalog::RawValues<vocastrand::catalog::LocalVqeVariant> {
  static constexpr std::array<std::pair<LocalVqeVariant, std::string_view>, 2> entries{
      {{LocalVqeVariant::v13, "v1.3"}, {LocalVqeVariant::v12, "v1.2"}}};
};

template <>
struct vocastrand::catalog::RawValues<vocastrand::catalog::LocalVqeChunk> {
  static constexpr std::array<std::pair<LocalVqeChunk, std::string_view>, 2> entries{
      {{LocalVqeChunk::realtime16ms, "16ms"}, {LocalVqeChunk::batch256ms, "256ms"}}};
};

template <>
struct vocastrand::catalog::RawValues<vocastrand::catalog::ModelNames::LSEEND::StepSize> {
  using S = vocastrand::catalog::ModelNames::LSEEND::StepSize;
  static constexpr std::array<std::pair<S, int>, 5> entries{{
      {S::step100ms, 1},
      {S::step200ms, 2},
      {S::step300ms, 3},
      {S::step400ms, 4},
      {S::step500ms, 5},
  }};
};
