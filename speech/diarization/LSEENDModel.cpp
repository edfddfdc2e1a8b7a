/*
 * Runs an LS-EEND model over a stream one chunk at a time. A loaded LSEENDModel supplies the
 * metadata that sizes an LSEENDInput, and that input owns the feature window, the mask, the
 * probability buffer and a handle on the recurrent state. For each chunk the caller fills the
 * input with loadInputs and passes it to predict, which overwrites the state and returns the rows
 * after the warm-up. Chunks must therefore go through in stream order, and the state has to be
 * reset before an unrelated stream uses the same input.
 */
#include "speech/diarization/LSEENDModel.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "speech/catalog/Repo.hpp"
#include "speech/diarization/LSEENDError.hpp"
#include "speech/foundation/ANEMemoryUtils.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/MLModelConfigurationUtils.hpp"
#include "speech/models/RepositoryDownload.hpp"

namespace vocastrand::diarization {

namespace fs = std::filesystem;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
namespace Names = catalog::ModelNames::LSEEND;

namespace {

const AppLogger& logger() {
  static const AppLogger instance("LS-EEND Model");
  return instance;
}

std::shared_ptr<MLMultiArray> alignedZeros(const std::vector<std::int64_t>& shape) {
  return ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
}

// Clears the buffer as raw bytes instead of walking the shape. This works because all-zero bits
// are 0.0F in float32, the element type of the state tensors.
void zeroFill(const MLMultiArray& array) { std::memset(array.dataPointer(), 0, array.byteLength()); }

// The copy goes through the strides because the new array's row layout may differ from the
// source's, so a flat memory copy could misplace rows.
std::shared_ptr<MLMultiArray> alignedCopy(const MLMultiArray& source) {
  auto copy = ANEMemoryUtils::createAlignedArray(source.shape(), source.dataType(), true);
  ANEMemoryUtils::strideAwareCopy(source, *copy);
  return copy;
}

// Formats a list for error messages: {1, 16, 1} becomes "[1, 16, 1]" and an empty list "[]".
std::string bracketed(const std::vector<std::int64_t>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
  return text + "]";
}

}  // namespace

// MARK: - State

LSEENDState::LSEENDState(const LSEENDMetadata& metadata) {
  // Validation comes before any allocation, since headDim() and the shapes below are only
  // meaningful for checked sizes.
  metadata.validate();
  const std::int64_t d = metadata.headDim();
  encRetKv = alignedZeros({metadata.encNLayers, 1, metadata.nHeads, d, d});
  encRetScale = alignedZeros({metadata.encNLayers, 1});
  encConvCache = alignedZeros({metadata.encNLayers, 1, metadata.convKernelSize, metadata.nUnits});
  // The last axis spans convDelay frames twice, so a convDelay of 9 gives 18 columns.
  cnnWindow = alignedZeros({1, metadata.nUnits, 2 * metadata.convDelay});
  decRetKv = alignedZeros({metadata.decNLayers, metadata.maxNspks, metadata.nHeads, d, d});
  decRetScale = alignedZeros({metadata.decNLayers, 1});
}

// The other methods rely on this list: copy(other) pairs tensors by position, featureValue looks
// them up by name, and registerOutputs derives the output names from it. A tensor left out here
// would be neither reset nor fed to the model.
std::vector<std::pair<std::string, LSEENDState::Array>> LSEENDState::named() const {
  return {{"enc_kv", encRetKv},         {"enc_scale", encRetScale}, {"enc_conv_cache", encConvCache},
          {"cnn_window", cnnWindow},    {"dec_kv", decRetKv},       {"dec_scale", decRetScale}};
}

LSEENDState LSEENDState::copy() const {
  // Starts from null tensors, so each field must be assigned below before the value is returned.
  LSEENDState other;
  other.encRetKv = alignedCopy(*encRetKv);
  other.encRetScale = alignedCopy(*encRetScale);
  other.encConvCache = alignedCopy(*encConvCache);
  other.cnnWindow = alignedCopy(*cnnWindow);
  other.decRetKv = alignedCopy(*decRetKv);
  other.decRetScale = alignedCopy(*decRetScale);
  return other;
}

// Writes into the tensors that `other` already holds and replaces none of its pointers, so output
// backings registered for them stay valid. Both lists come from named(), which makes equal indexes
// mean the same tensor.
void LSEENDState::copy(const LSEENDState& other) const {
  const auto mine = named();
  const auto theirs = other.named();
  for (std::size_t i = 0; i < mine.size(); ++i) ANEMemoryUtils::strideAwareCopy(*mine[i].second, *theirs[i].second);
}

// Can be const because only the tensor contents change. The pointers stay the same, so an input
// needs no new registration after a reset.
void LSEENDState::reset() const {
  for (const auto& [name, array] : named()) zeroFill(*array);
}

// MARK: - Input

LSEENDInput::LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state)
    : state_(state ? std::move(*state) : LSEENDState(metadata)) {
  // A fresh state has already validated the metadata by this point. A state passed in by the
  // caller skips that step, so its shapes must fit this metadata.
  melFeatures_ = MLMultiArray::make({1, metadata.melFrames(), metadata.nMels}, MLMultiArrayDataType::float32);
  decoderMask_ = MLMultiArray::make({metadata.chunkSize}, MLMultiArrayDataType::float32);
  outputProbs_ = ANEMemoryUtils::createAlignedArray({1, metadata.chunkSize, metadata.maxSpeakers},
                                                    MLMultiArrayDataType::float32, false);
  // Runs last because it stores the pointer to outputProbs_, which has to exist by then.
  registerOutputs();
}

void LSEENDInput::setState(LSEENDState state) {
  state_ = std::move(state);
  // Without this the options would still point at the previous tensors, and the next prediction
  // would read the new state but write its successor into the old one.
  registerOutputs();
}

// Binds each output to the tensor that also serves as the matching input: "enc_kv_new" is written
// into the array that featureValue returns for "enc_kv". Clearing first drops the entries of an
// earlier state.
void LSEENDInput::registerOutputs() {
  options_.outputBackings.clear();
  options_.outputBackings["probs"] = outputProbs_;
  for (const auto& [name, array] : state_.named()) options_.outputBackings[name + "_new"] = array;
}

void LSEENDInput::loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                             std::optional<std::int64_t> warmupFrames) {
  const auto maskCount = decoderMask_->count();
  if (static_cast<std::int64_t>(decoderMask.size()) != maskCount) {
    throw LSEENDError::inputSizeMismatch(static_cast<std::int64_t>(decoderMask.size()), maskCount);
  }
  std::copy(decoderMask.begin(), decoderMask.end(), decoderMask_->data<float>());
  const auto featureCount = melFeatures_->count();
  if (static_cast<std::int64_t>(melFeatures.size()) != featureCount) {
    throw LSEENDError::inputSizeMismatch(static_cast<std::int64_t>(melFeatures.size()), featureCount);
  }
  std::copy(melFeatures.begin(), melFeatures.end(), melFeatures_->data<float>());
  // Set only after both size checks, so a failed load keeps the earlier count. Zeros are counted
  // wherever they stand, while predict drops leading rows: a mask of 0, 0, 0, 1, 1 gives 3 and
  // leaves the last two frames.
  warmupFrames_ = warmupFrames ? *warmupFrames
                               : static_cast<std::int64_t>(std::count(decoderMask.begin(), decoderMask.end(), 0.0F));
}

// The six state names repeat those in LSEENDState::named(), so a renamed tensor must be changed in
// both places.
std::set<std::string> LSEENDInput::featureNames() const {
  return {"features", "enc_kv", "enc_scale", "enc_conv_cache", "cnn_window", "dec_kv", "dec_scale", "valid_mask"};
}

std::optional<platform::ml::MLFeatureValue> LSEENDInput::featureValue(const std::string& name) const {
  if (name == "features") return platform::ml::MLFeatureValue(melFeatures_);
  if (name == "valid_mask") return platform::ml::MLFeatureValue(decoderMask_);
  for (const auto& [stateName, array] : state_.named()) {
    if (name == stateName) return platform::ml::MLFeatureValue(array);
  }
  return std::nullopt;
}

// MARK: - Model

LSEENDModel::LSEENDModel(const fs::path& modelURL, platform::ml::MLComputeUnits computeUnits) {
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = computeUnits;
  model_ = platform::ml::MLModel::load(modelURL, configuration);
  const auto& creator = model_->modelDescription().creatorDefined;
  const auto config = creator.find("config");
  // The geometry comes from the model alone, so a model without this entry is refused here and no
  // default sizes are assumed.
  if (config == creator.end()) throw LSEENDError::initializationFailed("No `config` found in model metadata");
  metadata_ = LSEENDMetadata::fromConfigJSON(config->second);
}

namespace {
// The model's path inside its repository: the repository's sub-path, when it has one, and the file name.
std::string relativePath(Names::Variant variant, Names::StepSize stepSize) {
  const std::string fileName = Names::fileName(variant, stepSize);
  const auto subPath = Names::repo(variant).subPath();
  return subPath ? *subPath + "/" + fileName : fileName;
}
}  // namespace

// Builds the same path as loadFromHuggingFace does step by step, so the two must change together.
fs::path LSEENDModel::modelFolder(const fs::path& cacheRoot, Names::Variant variant, Names::StepSize stepSize) {
  return cacheRoot / Names::repo(variant).folderName() / relativePath(variant, stepSize);
}

std::shared_ptr<LSEENDModel> LSEENDModel::loadFromHuggingFace(Names::Variant variant, Names::StepSize stepSize,
                                                              const std::optional<fs::path>& cacheDirectory,
                                                              platform::ml::MLComputeUnits computeUnits,
                                                              const models::ProgressHandler& progressHandler,
                                                              std::stop_token stop) {
  const fs::path root = cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
  fs::create_directories(root);
  const catalog::Repo repo = Names::repo(variant);
  const fs::path repoFolder = root / repo.folderName();
  const std::string fileName = Names::fileName(variant, stepSize);
  const std::string relative = relativePath(variant, stepSize);
  const fs::path folder = repoFolder / relative;
  // An existing folder is used as it is, with no download and no progress report.
  if (!fs::exists(folder)) {
    logger().info("Models not found in cache at " + folder.string() + "; downloading " + relative + "…");
    models::ModelHub::downloadSubdirectory(repo, relative, repoFolder, models::DownloadConfig::defaultConfig(),
                                           progressHandler, {}, std::nullopt, stop);
    // A download that returns normally may still not have produced this folder, so the check is
    // repeated to fail with the expected location in the message.
    if (!fs::exists(folder)) {
      throw LSEENDError::initializationFailed("HF download completed but mlmodelc missing at " + folder.string() +
                                              ". " + "Expected HF path: " + fileName);
    }
  }
  return std::make_shared<LSEENDModel>(folder, computeUnits);
}

std::vector<float> LSEENDModel::predict(const LSEENDInput& input) const {
  // Held until the rows are copied out, so calls on one model run one after another even when they
  // use different inputs.
  std::lock_guard guard(lock_);
  model_->prediction(input, input.predictionOptions());
  const std::int64_t valid = metadata_.chunkSize - input.warmupFrames();
  // The prediction has already run, so a chunk made up wholly of warm-up still advances the state
  // and only its rows are withheld.
  if (valid < 1 || metadata_.maxSpeakers < 1) return {};
  const auto& probs = *input.outputProbs();
  const auto& strides = probs.strides();
  // The loop below copies a frame's speakers as one contiguous run, which is only correct when
  // neighbouring speakers are adjacent in memory.
  if (strides.back() != 1) {
    throw LSEENDError::inferenceFailed("Probs innermost stride must be 1. CoreML model produced strides: " +
                                       bracketed(strides) + ".");
  }
  // Rows may be padded for alignment, so the distance between frames is read from the array. With
  // 10 speakers and a row stride of 16, frame 2 starts at element 32 of the source.
  const std::int64_t rowStride = strides[1];
  const std::size_t speakers = static_cast<std::size_t>(metadata_.maxSpeakers);
  // A negative warm-up count is treated as 0, which keeps the first read inside the buffer.
  const std::int64_t first = std::max<std::int64_t>(0, input.warmupFrames());
  std::vector<float> rows(static_cast<std::size_t>(metadata_.chunkSize - first) * speakers);
  const float* source = probs.data<float>();
  // `frame` walks the padded source and `row` the packed result. With chunkSize 10, a warm-up of 3
  // and 4 speakers, frames 3 to 9 fill rows 0 to 6, 28 floats in all.
  for (std::int64_t frame = first, row = 0; frame < metadata_.chunkSize; ++frame, ++row) {
    std::copy_n(source + frame * rowStride, speakers, rows.data() + static_cast<std::size_t>(row) * speakers);
  }
  return rows;
}

}  // namespace vocastrand::diarization
