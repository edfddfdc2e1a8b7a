#pragma once
// A loaded model: a TorchScript program ("model.pt") with its description ("coremldata.bin") in a
// compiled model folder (X.mlmodelc) or a package (X.mlpackage). Inputs reach `forward` by argument
// name without copying (each multi-array is viewed with its own strides); float16 inputs are
// widened to float32 on the way in and outputs declared float16 are narrowed on the way out. The
// outputs are the keys of the `Dict[str, Tensor]` that `forward` returns (a single returned tensor
// serves a model with exactly one declared output) and come back as multi-arrays that keep the
// program's tensors alive, unless the caller hands its own arrays as output backings.
//
// Stateful models declare state tensors; an MLState made by the model owns one array per state,
// and `forward` receives them as further named arguments in their own data type and updates them
// in place. One model serves any number of states.
//
// Everything runs on the CPU; the compute-unit choice is recorded only. The process's intra-op
// thread count is fixed by the first load (from its configuration, else the number of physical
// cores).
// Predictions may run on several threads at once; a state must be used by one at a time.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/ml/MLError.hpp"
#include "platform/ml/MLFeature.hpp"
#include "platform/ml/MLModelDescription.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace platform::ml {

enum class MLComputeUnits : int { cpuOnly = 0, cpuAndGPU = 1, all = 2, cpuAndNeuralEngine = 3 };

struct MLModelConfiguration {
  MLComputeUnits computeUnits = MLComputeUnits::all;
  bool allowLowPrecisionAccumulationOnGPU = false;
  // Intra-op threads for the whole process, applied by the first load only; 0 = the number of
  // physical cores.
  int intraOpThreads = 0;
};

struct MLPredictionOptions {
  // Arrays the named outputs are written into; the prediction's result then holds these very
  // arrays. Each must have the output's shape; the data type is converted when it differs.
  std::map<std::string, std::shared_ptr<MLMultiArray>> outputBackings;
};

class MLModel;

class MLState {
 public:
  std::set<std::string> stateNames() const;
  // The array of state `name` (shared, so writes go to the state); throws MLModelError
  // (featureType) for an unknown name.
  std::shared_ptr<MLMultiArray> multiArray(const std::string& name) const;
  template <class Body>
  decltype(auto) withMultiArray(const std::string& name, Body&& body) const {
    return std::forward<Body>(body)(*multiArray(name));
  }

 private:
  friend class MLModel;
  MLState(const void* owner, std::map<std::string, std::shared_ptr<MLMultiArray>> arrays)
      : owner_(owner), arrays_(std::move(arrays)) {}
  const void* owner_;
  std::map<std::string, std::shared_ptr<MLMultiArray>> arrays_;
};

class MLModel {
 public:
  // Loads the folder holding "model.pt" and "coremldata.bin". Throws MLModelError (io) when either
  // is missing or unreadable, or when the description and the program's `forward` disagree.
  static std::shared_ptr<MLModel> load(const std::filesystem::path& folder,
                                       const MLModelConfiguration& configuration = {});

  // Validates the package `X.mlpackage` (description parses, program loads and matches it) and
  // writes `X.mlmodelc` into `destinationFolder` (default: the package's own folder): the files go
  // into a temporary folder there first, which is then renamed into place, replacing an older
  // compiled folder. Returns the compiled folder.
  static std::filesystem::path compileModel(const std::filesystem::path& package,
                                            std::optional<std::filesystem::path> destinationFolder = std::nullopt);

  // The intra-op thread count the process runs with (0 before the first load).
  static int intraOpThreadCount();

  // Process-wide (default: on). On, the runtime profiles the first runs of each program and
  // compiles it again for the input shapes it met, and again when later inputs have other shapes
  // (a speech chain meets a new length with nearly every text). Off, each program is optimised
  // once, for any shape, at its first run. The results are the same either way. Applies to models
  // that have not run a prediction yet: set it before the first one.
  static void setShapeSpecialization(bool enabled);
  static bool shapeSpecialization();

  // Models loaded by this process so far (successful loads): shows that a model set is loaded
  // once and then reused.
  static std::uint64_t loadCount() noexcept;

  // Nanoseconds the calling thread has spent inside the programs' `forward` of every model so far:
  // benchmarks subtract it to see the time spent around the models.
  static std::uint64_t forwardNanosecondsOnThisThread() noexcept;

  ~MLModel();
  MLModel(const MLModel&) = delete;
  MLModel& operator=(const MLModel&) = delete;

  const MLModelDescription& modelDescription() const noexcept;
  const MLModelConfiguration& configuration() const noexcept;
  const std::filesystem::path& folder() const noexcept;

  // Runs the model. Throws MLModelError: featureType for a missing input or one whose type, data
  // type or shape the description does not allow, or for a bad output backing; customModel when
  // the program fails. A stateful model needs the overload with a state.
  MLDictionaryFeatureProvider prediction(const MLFeatureProvider& input,
                                         const MLPredictionOptions& options = {}) const;
  MLDictionaryFeatureProvider prediction(const MLFeatureProvider& input, MLState& state,
                                         const MLPredictionOptions& options = {}) const;

  // A fresh state: one zero-filled dense array per declared state tensor.
  std::shared_ptr<MLState> makeState() const;

 private:
  struct Impl;
  explicit MLModel(std::unique_ptr<Impl> impl);
  MLDictionaryFeatureProvider run(const MLFeatureProvider& input, MLState* state,
                                  const MLPredictionOptions& options) const;
  std::unique_ptr<Impl> impl_;
};

using MLModelPtr = std::shared_ptr<MLModel>;

}  // namespace platform::ml
