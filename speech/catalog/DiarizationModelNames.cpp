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
namespace {

// The streaming geometry that differs between the bundles.
struct Geometry {
  std::int64_t chunkLen;
  std::int64_t chunkRightContext;
  std::int64_t fifoLen;
  std::int64_t spkcacheUpdatePeriod;
};

Geometry geometry(Variant variant) {
  switch (variant) {
    case Variant::balancedV2:
    case Variant::balancedV2_1:
      return {6, 7, 188, 144};
    case Variant::highContextV2:
    case Variant::highContextV2_1:
      return {340, 40, 40, 340};
    case Variant::efficientV2_1:
      return {25, 7, 40, 31};
    case Variant::fastV2:
    case Variant::fastV2_1:
      break;
  }
  return {6, 7, 40, 31};
}

constexpr std::int64_t kSubsamplingFactor = 8;
constexpr std::int64_t kChunkLeftContext = 1;
constexpr std::int64_t kSpeakerCacheLength = 188;

}  // namespace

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
  return "Sortformer_v2.1";
}

std::string fileName(Variant variant, ModelPrecision precision) {
  return std::string(subdirectory(precision)) + "/" + std::string(name(variant)) + ".mlmodelc";
}

diarization::SortformerConfig defaultConfiguration(Variant variant) {
  const Geometry g = geometry(variant);
  diarization::SortformerConfig config;
  config.modelVariant = variant;
  config.precision = ModelPrecision::fp16;
  config.numSpeakers = 4;
  config.preEncoderDims = 512;
  config.subsamplingFactor = kSubsamplingFactor;
  config.chunkLen = g.chunkLen;
  config.chunkLeftContext = kChunkLeftContext;
  config.chunkRightContext = g.chunkRightContext;
  config.fifoLen = g.fifoLen;
  config.spkcacheLen = kSpeakerCacheLength;
  config.spkcacheUpdatePeriod = g.spkcacheUpdatePeriod;
  config.spkcacheSilFramesPerSpk = 3;
  config.debugMode = false;
  config.sampleRate = 16000;
  config.melWindow = 400;
  config.melStride = 160;
  config.melFeatures = 128;
  config.silenceThreshold = 0.2f;
  config.predScoreThreshold = 0.25f;
  config.scoresBoostLatest = 0.05f;
  config.strongBoostRate = 0.75f;
  config.weakBoostRate = 1.5f;
  config.minPosScoresRate = 0.5f;
  config.maxIndex = 99999;
  return config;
}

bool isCompatible(Variant variant, const diarization::SortformerConfig& config) {
  const Geometry g = geometry(variant);
  // The window in input frames, computed without overflow: a configuration whose window does
  // not fit in 64 bits matches no bundle.
  std::int64_t contextSum = 0;
  std::int64_t window = 0;
  if (__builtin_add_overflow(config.chunkLen, config.chunkLeftContext, &contextSum) ||
      __builtin_add_overflow(contextSum, config.chunkRightContext, &contextSum) ||
      __builtin_mul_overflow(contextSum, config.subsamplingFactor, &window)) {
    return false;
  }
  const std::int64_t bundleWindow = kSubsamplingFactor * (g.chunkLen + kChunkLeftContext + g.chunkRightContext);
  return window == bundleWindow && config.fifoLen == g.fifoLen && config.spkcacheLen == kSpeakerCacheLength;
}

std::string bundle(Variant variant, ModelPrecision precision) { return fileName(variant, precision); }

std::optional<std::string> bundle(const diarization::SortformerConfig& config) {
  if (!config.modelVariant) return std::nullopt;
  return fileName(*config.modelVariant, config.precision);
}

std::string offlineBundle(ModelPrecision precision) {
  return std::string(subdirectory(precision)) + "/" + std::string(offlineModelName) + ".mlmodelc";
}

FileSet requiredModels() {
  FileSet names;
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
    case Variant::ami: break;
  }
  return "ls_eend_ami";
}

std::string_view description(Variant variant) { return name(variant); }

Repo repo(Variant variant) {
  switch (variant) {
    case Variant::callhome: return Repo::lseendCallHome;
    case Variant::dihard2: return Repo::lseendDihard2;
    case Variant::dihard3: return Repo::lseendDihard3;
    case Variant::ami: break;
  }
  return Repo::lseendAmi;
}

std::string description(StepSize step) { return std::to_string(rawValue(step)) + "00ms"; }

std::string name(Variant variant, StepSize step) { return std::string(name(variant)) + "_" + description(step); }

std::string fileName(Variant variant, StepSize step) { return description(step) + "/" + name(variant, step) + ".mlmodelc"; }

std::vector<std::string> bundle(Variant variant, StepSize step) { return {fileName(variant, step)}; }

std::vector<std::string> defaultBundle() { return bundle(defaultVariant, defaultStep); }

FileSet requiredModels() {
  FileSet names;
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

constexpr auto kVariants = allCases<aux::LocalVqeVariant>();
constexpr auto kChunks = allCases<aux::LocalVqeChunk>();

std::string_view variantPiece(aux::LocalVqeVariant variant) { return rawValue(variant); }
std::string_view modelPiece(aux::LocalVqeVariant variant) {
  return variant == aux::LocalVqeVariant::v12 ? "v1.2-1.3M" : "v1.3-4.8M";
}
std::string_view chunkPiece(aux::LocalVqeChunk chunk) { return rawValue(chunk); }

}  // namespace

std::string modelFile(aux::LocalVqeVariant variant, aux::LocalVqeChunk chunk) {
  return "localvqe-" + std::string(modelPiece(variant)) + "-" + std::string(chunkPiece(chunk)) + ".mlmodelc";
}

std::string variantKey(aux::LocalVqeVariant variant, aux::LocalVqeChunk chunk) {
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
