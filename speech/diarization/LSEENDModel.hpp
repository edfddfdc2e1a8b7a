#pragma once
// The LS-EEND model side: the six recurrent state tensors a model carries from chunk to chunk
// (LSEENDState), the one reusable input that presents a chunk to the model and receives its
// outputs (LSEENDInput), and the loaded model with its geometry (LSEENDModel).
//
// The model reads each state tensor as an input ("enc_kv", ...) and answers its successor as an
// output ("enc_kv_new", ...). The input hands the state tensors themselves to the prediction as
// the backings of those outputs, so the state advances in place: a prediction allocates no state
// and copies none, and the probabilities land in the input's own "probs" buffer.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/ml/MLFeature.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/catalog/DiarizationModelNames.hpp"
#include "speech/diarization/LSEENDMetadata.hpp"
#include "speech/models/DownloadTypes.hpp"

namespace vocastrand::diarization {

// Six aligned float32 tensors, zero at the start of a stream. Copying the value shares the
// tensors; copy() duplicates them.
struct LSEENDState {
  using Array = std::shared_ptr<platform::ml::MLMultiArray>;
  Array encRetKv;      // [encNLayers, 1, nHeads, headDim, headDim]
  Array encRetScale;   // [encNLayers, 1]
  Array encConvCache;  // [encNLayers, 1, convKernelSize, nUnits]
  Array cnnWindow;     // [1, nUnits, 2 × convDelay]
  Array decRetKv;      // [decNLayers, maxNspks, nHeads, headDim, headDim]
  Array decRetScale;   // [decNLayers, 1]

  // Zero-filled tensors of the metadata's shapes (the metadata is validated first).
  explicit LSEENDState(const LSEENDMetadata& metadata);
  // New tensors of the same shapes holding the same values.
  LSEENDState copy() const;
  // Copies every tensor into the matching tensor of `other` (same shapes).
  void copy(const LSEENDState& other) const;
  void reset() const;

  // The six tensors in field order, each with its model input name; the output is the name + "_new".
  std::vector<std::pair<std::string, Array>> named() const;

 private:
  LSEENDState() = default;
};

class LSEENDInput : public platform::ml::MLFeatureProvider {
 public:
  // Builds the buffers around `state`, or a fresh zero state.
  explicit LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state = std::nullopt);

  const LSEENDState& state() const noexcept { return state_; }
  // Installs other state tensors (of the same shapes); they become the outputs' backings.
  void setState(LSEENDState state);
  void resetState() const { state_.reset(); }

  // Copies a mask and a feature window in. A mask of the wrong length fails before anything is
  // copied; features of the wrong length fail after the mask was copied (invalidInputSize). Without
  // a warm-up count, the mask's zeros are counted.
  void loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                  std::optional<std::int64_t> warmupFrames = std::nullopt);

  const std::shared_ptr<platform::ml::MLMultiArray>& melFeatures() const noexcept { return melFeatures_; }
  const std::shared_ptr<platform::ml::MLMultiArray>& decoderMask() const noexcept { return decoderMask_; }
  const std::shared_ptr<platform::ml::MLMultiArray>& outputProbs() const noexcept { return outputProbs_; }
  const platform::ml::MLPredictionOptions& predictionOptions() const noexcept { return options_; }
  std::int64_t warmupFrames() const noexcept { return warmupFrames_; }
  void setWarmupFrames(std::int64_t frames) noexcept { warmupFrames_ = frames; }

  std::set<std::string> featureNames() const override;
  std::optional<platform::ml::MLFeatureValue> featureValue(const std::string& name) const override;

 private:
  void registerOutputs();

  LSEENDState state_;
  std::shared_ptr<platform::ml::MLMultiArray> melFeatures_;
  std::shared_ptr<platform::ml::MLMultiArray> decoderMask_;
  std::shared_ptr<platform::ml::MLMultiArray> outputProbs_;
  platform::ml::MLPredictionOptions options_;
  std::int64_t warmupFrames_ = 0;
};

class LSEENDModel {
 public:
  // Loads a compiled model folder and decodes its "config" metadata (initializationFailed when
  // there is none or it is unusable).
  LSEENDModel(const std::filesystem::path& modelURL, platform::ml::MLComputeUnits computeUnits);

  // The variant's model at `stepSize` below `cacheDirectory` (default: the package's models
  // folder), downloaded from the model hub when missing.
  static std::shared_ptr<LSEENDModel> loadFromHuggingFace(
      catalog::ModelNames::LSEEND::Variant variant, catalog::ModelNames::LSEEND::StepSize stepSize,
      const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
      platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuOnly,
      const models::ProgressHandler& progressHandler = {}, std::stop_token stop = {});
  // Where loadFromHuggingFace looks for the model below `cacheRoot`.
  static std::filesystem::path modelFolder(const std::filesystem::path& cacheRoot,
                                           catalog::ModelNames::LSEEND::Variant variant,
                                           catalog::ModelNames::LSEEND::StepSize stepSize);

  const LSEENDMetadata& metadata() const noexcept { return metadata_; }

  // One chunk: the state advances in place; returns the valid frames' probabilities (frames
  // warmupFrames ..< chunkSize), maxSpeakers per frame. Predictions on one model never overlap.
  std::vector<float> predict(const LSEENDInput& input) const;

 private:
  LSEENDMetadata metadata_;
  std::shared_ptr<platform::ml::MLModel> model_;
  mutable std::mutex lock_;
};

}  // namespace vocastrand::diarization
