/*
 * Gets a Sortformer model from a local path or from the model hub and runs chunks through it. Both
 * loaders choose the compute units, time the whole load and end in the constructor, which
 * allocates the input arrays once from the configuration's sizes. runMainModel() then overwrites
 * those same arrays on each call, predicts, and hands the outputs back as plain vectors. The
 * configuration given at load time therefore fixes how much chunk, FIFO and cache data a run can
 * take.
 */
#include "speech/diarization/SortformerModels.hpp"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "speech/catalog/DiarizationModelNames.hpp"
#include "speech/catalog/RawValues.hpp"
#include "speech/catalog/Repo.hpp"
#include "speech/diarization/OfflineModelArrays.hpp"
#include "speech/diarization/SortformerError.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/MLModelConfigurationUtils.hpp"
#include "speech/foundation/NumberText.hpp"
#include "speech/foundation/StringUtils.hpp"
#include "speech/foundation/SystemInfo.hpp"
#include "speech/models/ModelLoading.hpp"

namespace vocastrand::diarization {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
namespace Names = catalog::ModelNames::Sortformer;

namespace {

const AppLogger& logger() {
  static const AppLogger instance("SortformerModels");
  return instance;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The name is used only in the log warning about large heads; a value without a case gets the
// fallback after the switch.
const char* variantCaseName(Names::Variant variant) {
  switch (variant) {
    case Names::Variant::fastV2: return "fastV2";
    case Names::Variant::fastV2_1: return "fastV2_1";
    case Names::Variant::balancedV2: return "balancedV2";
    case Names::Variant::balancedV2_1: return "balancedV2_1";
    case Names::Variant::highContextV2: return "highContextV2";
    case Names::Variant::highContextV2_1: return "highContextV2_1";
    case Names::Variant::efficientV2_1: return "efficientV2_1";
  }
  return "fastV2_1";
}

// The high-context bundles in fp16, whose Neural-Engine compile takes minutes on small machines.
bool isLargeFp16Head(const SortformerConfig& config) {
  // The variant is optional, so its presence is tested before the dereferences that follow.
  return config.modelVariant && config.precision == Names::ModelPrecision::fp16 &&
         (*config.modelVariant == Names::Variant::highContextV2 ||
          *config.modelVariant == Names::Variant::highContextV2_1);
}

// Zeroes the array, then writes the leading values through its strides.
void fill(MLMultiArray& array, const std::vector<float>& values) {
  if (array.dataType() != MLMultiArrayDataType::float32) return;
  // The arrays are reused between runs, so a shorter input would otherwise leave the tail of the
  // previous run behind its own values. Zeroing by byte length also clears any gaps the strides
  // leave, and all-zero bytes are 0.0 in float32.
  std::memset(array.dataPointer(), 0, array.byteLength());
  // The smaller of the two sizes is written: 600 values for an array of 512 lose the last 88,
  // while 400 values leave 112 zeros at the end.
  const auto count = std::min<std::size_t>(values.size(), static_cast<std::size_t>(array.count()));
  copyLeading(array, std::span<const float>(values.data(), count));
}

// An output as float32 values when it exists with that element type.
std::optional<std::vector<float>> floatOutput(const platform::ml::MLFeatureProvider& out, const std::string& name,
                                              MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
  // A missing output, another feature type and another element type all give an absent result
  // instead of an error, which lets runMainModel() try the next name or type before it gives up.
  const auto value = out.featureValue(name);
  if (!value || value->type() != platform::ml::MLFeatureType::multiArray) return std::nullopt;
  const auto& array = value->multiArrayValue();
  if (!array || array->dataType() != type) return std::nullopt;
  return floatValues(array);
}

std::optional<std::int64_t> firstInt(const platform::ml::MLFeatureProvider& out, const std::string& name) {
  const auto value = out.featureValue(name);
  if (!value || value->type() != platform::ml::MLFeatureType::multiArray) return std::nullopt;
  const auto& array = value->multiArrayValue();
  // The count is tested before the element is read, so an empty array counts as a missing output.
  if (!array || array->dataType() != MLMultiArrayDataType::int32 || array->count() < 1) return std::nullopt;
  return static_cast<std::int64_t>((*array)[0]);
}

}  // namespace

// Each data array has a leading batch dimension of 1, then frames, then values per frame; each has
// a one-element int32 companion that tells the model how many of the frames are valid. The
// optimizer is created in the initializer list because the body already allocates through it.
SortformerModels::SortformerModels(const SortformerConfig& config, std::shared_ptr<platform::ml::MLModel> main,
                                   double compilationDuration)
    : mainModel(std::move(main)),
      compilationDuration(compilationDuration),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()) {
  chunkArray = memoryOptimizer->createAlignedArray({1, config.chunkMelFrames(), config.melFeatures},
                                                   MLMultiArrayDataType::float32);
  chunkLengthArray = memoryOptimizer->createAlignedArray({1}, MLMultiArrayDataType::int32);
  fifoArray = memoryOptimizer->createAlignedArray({1, config.fifoLen, config.preEncoderDims},
                                                  MLMultiArrayDataType::float32);
  fifoLengthArray = memoryOptimizer->createAlignedArray({1}, MLMultiArrayDataType::int32);
  spkcacheArray = memoryOptimizer->createAlignedArray({1, config.spkcacheLen, config.preEncoderDims},
                                                      MLMultiArrayDataType::float32);
  spkcacheLengthArray = memoryOptimizer->createAlignedArray({1}, MLMultiArrayDataType::int32);
}

MLComputeUnits SortformerModels::recommendedComputeUnits(const SortformerConfig& config) {
  // The host is read only when its memory matters.
  if (!isLargeFp16Head(config)) return MLComputeUnits::all;
  return recommendedComputeUnits(config, SystemInfo::Host::current().physicalMemory);
}

// Takes the memory size as an argument, so the decision can be made for a machine other than the
// host. It repeats the head test because it can be called directly with any configuration, and the
// warning below dereferences the variant.
MLComputeUnits SortformerModels::recommendedComputeUnits(const SortformerConfig& config,
                                                         std::uint64_t physicalMemoryBytes) {
  if (!isLargeFp16Head(config)) return MLComputeUnits::all;
  // The divisor is 2^30, so the limit is in binary gigabytes: 8589934592 bytes give exactly 8.0
  // and keep all units, 6442450944 bytes give 6.0 and fall to the CPU.
  const double gigabytes = static_cast<double>(physicalMemoryBytes) / 1073741824.0;
  if (gigabytes >= 8.0) return MLComputeUnits::all;
  logger().warning(std::string("Loading large fp16 ") + variantCaseName(*config.modelVariant) + " head on " +
                   fixedDecimals(gigabytes, 1) +
                   "GB device with .cpuOnly to avoid the multi-minute ANE compile hang (issue #726). Use "
                   "SortformerConfig.precision = .palettized for an ANE-friendly ~330MB build, or pass computeUnits "
                   "explicitly to override.");
  return MLComputeUnits::cpuOnly;
}

platform::ml::MLModelConfiguration SortformerModels::defaultConfiguration() {
  platform::ml::MLModelConfiguration configuration;
  configuration.allowLowPrecisionAccumulationOnGPU = true;
  // Only the presence of CI in the environment counts; a variable set to an empty text also
  // selects the CPU and Neural Engine.
  configuration.computeUnits =
      std::getenv("CI") != nullptr ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::all;
  return configuration;
}

// The measured time covers compiling as well as loading and is stored as compilationDuration.
// Errors from either step pass through to the caller, before any input array is allocated.
SortformerModels SortformerModels::load(const SortformerConfig& config, const fs::path& mainModelPath,
                                        std::optional<MLComputeUnits> computeUnits) {
  logger().info("Loading Sortformer models from local paths (combined pipeline mode)");
  const auto start = std::chrono::steady_clock::now();
  logger().info("Compiling main model...");
  // An .mlmodelc bundle is already compiled and is used where it lies; a path with any other
  // extension goes through the compiler first.
  const fs::path compiled =
      mainModelPath.extension() == ".mlmodelc" ? mainModelPath : platform::ml::MLModel::compileModel(mainModelPath);
  platform::ml::MLModelConfiguration configuration;
  // An explicit choice wins outright. The recommendation, and with it the memory warning, is
  // worked out only when the caller gave none.
  configuration.computeUnits = computeUnits ? *computeUnits : recommendedComputeUnits(config);
  auto model = platform::ml::MLModel::load(compiled, configuration);
  logger().info("Loaded main Sortformer model (computeUnits=" +
                std::to_string(static_cast<int>(configuration.computeUnits)) + ")");
  const double elapsed = secondsSince(start);
  logger().info("Models loaded in " + fixedDecimals(elapsed, 2) + "s");
  return SortformerModels(config, std::move(model), elapsed);
}

// The bundle name from the variant and precision serves both as the file to fetch and as the key
// under which the loaded model is looked up afterwards. The duration passed on includes any
// download time.
SortformerModels SortformerModels::loadFromHuggingFace(const SortformerConfig& config,
                                                       const std::optional<fs::path>& cacheDirectory,
                                                       std::optional<MLComputeUnits> computeUnits,
                                                       const models::ProgressHandler& progressHandler,
                                                       std::stop_token stop) {
  logger().info("Loading Sortformer models from HuggingFace...");
  const auto start = std::chrono::steady_clock::now();
  const fs::path directory = cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
  // Checked before the variant is dereferenced for the file name and before anything is requested
  // from the hub.
  if (!config.modelVariant) throw SortformerError::modelLoadFailed("Unsupported Sortformer configuration");
  const std::string name = Names::fileName(*config.modelVariant, config.precision);
  logger().info("Downloading Sortformer models from HuggingFace from bundle: " + name + "...");
  const MLComputeUnits units = computeUnits ? *computeUnits : recommendedComputeUnits(config);
  const auto loaded = models::ModelHub::loadModels(catalog::Repo::sortformer, {name}, directory, units, name,
                                                   models::DownloadConfig::defaultConfig(), progressHandler, stop);
  const auto found = loaded.find(name);
  // A key that is absent and a key with a null model are the same failure; past this point the
  // constructor receives a real model, which embeddedConfig() and runMainModel() dereference
  // without a test.
  if (found == loaded.end() || !found->second) {
    throw SortformerError::modelLoadFailed("Failed to load Sortformer models from HuggingFace");
  }
  const double elapsed = secondsSince(start);
  logger().info("Sortformer models loaded from HuggingFace in " + fixedDecimals(elapsed, 2) + "s");
  return SortformerModels(config, found->second, elapsed);
}

// All or nothing: one missing or unparsable entry makes the whole result absent, so a caller does
// not get a geometry mixed from declared values and zeros.
std::optional<SortformerModels::EmbeddedConfig> SortformerModels::embeddedConfig() const {
  const auto& metadata = mainModel->modelDescription().creatorDefined;
  std::int64_t values[5] = {};
  // The order must match the fields of EmbeddedConfig, because the values are passed on by
  // position in the return statement.
  const char* keys[5] = {"chunk_len", "chunk_left_context", "chunk_right_context", "fifo_len", "spkcache_len"};
  for (int i = 0; i < 5; ++i) {
    const auto found = metadata.find(keys[i]);
    if (found == metadata.end()) return std::nullopt;
    const auto parsed = StringUtils::parseDecimalInteger(found->second);
    if (!parsed) return std::nullopt;
    values[i] = *parsed;
  }
  return EmbeddedConfig{values[0], values[1], values[2], values[3], values[4]};
}

// Although const, this writes into the shared input arrays, which is why two runs must not
// overlap. The configuration argument is not read, since the array sizes were fixed at
// construction.
SortformerModels::MainModelOutput SortformerModels::runMainModel(const std::vector<float>& chunk,
                                                                 std::int64_t chunkLength,
                                                                 const std::vector<float>& spkcache,
                                                                 std::int64_t spkcacheLength,
                                                                 const std::vector<float>& fifo,
                                                                 std::int64_t fifoLength,
                                                                 const SortformerConfig& /*config*/) const {
  fill(*chunkArray, chunk);
  fill(*fifoArray, fifo);
  fill(*spkcacheArray, spkcache);
  // The lengths go in as given, while fill() cuts data to the array size. The caller must keep
  // each length within the frames its array holds, so that the model does not count frames that
  // were cut.
  chunkLengthArray->setValue(0, static_cast<double>(chunkLength));
  fifoLengthArray->setValue(0, static_cast<double>(fifoLength));
  spkcacheLengthArray->setValue(0, static_cast<double>(spkcacheLength));

  const platform::ml::MLDictionaryFeatureProvider input({
      {"chunk", chunkArray},
      {"chunk_lengths", chunkLengthArray},
      {"spkcache", spkcacheArray},
      {"spkcache_lengths", spkcacheLengthArray},
      {"fifo", fifoArray},
      {"fifo_lengths", fifoLengthArray},
  });
  const auto out = mainModel->prediction(input);

  MainModelOutput result;
  // Models name their outputs with or without the _out suffix; the suffixed name is tried first
  // and the plain one only when it yields nothing usable.
  auto predictions = floatOutput(out, "speaker_preds_out");
  if (!predictions) predictions = floatOutput(out, "speaker_preds");
  auto length = firstInt(out, "chunk_pre_encoder_lengths_out");
  if (!length) length = firstInt(out, "chunk_pre_encoder_lengths");
  auto embeddings = floatOutput(out, "chunk_pre_encoder_embs_out");
  if (!embeddings) embeddings = floatOutput(out, "chunk_pre_encoder_embs");
  // The last attempt accepts half-precision embeddings, under the suffixed name only. Predictions
  // have no such fallback and must be float32.
  if (!embeddings) embeddings = floatOutput(out, "chunk_pre_encoder_embs_out", MLMultiArrayDataType::float16);
  // The checks come after all lookups and in a fixed order, so when several outputs are missing
  // the error names the predictions first, then the length, then the embeddings.
  if (!predictions) throw SortformerError::inferenceFailed("Missing speaker_preds or speaker_preds_out");
  if (!length) {
    throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out");
  }
  if (!embeddings) throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_embs_out");
  result.predictions = std::move(*predictions);
  result.chunkEmbeddings = std::move(*embeddings);
  result.chunkLength = *length;
  return result;
}

}  // namespace vocastrand::diarization
