#pragma once
// A loaded model: a TorchScript program ("model.pt") with its description ("coremldata.bin") in a
// compiled model folder (X.mlmodelc) or a package (X.mlpackage). Inputs reach `forward` by argument
// name without copying (each multi-array is viewed with its own strides); float16 inputs are
// widened to float32 on the way in and outputs declared float16 are narrowed on the way out. The
// outputs are the keys of the `Dict[str, Tensor]` that `forward` returns (a single returned tensor
// serves a model with exactly one declared output) and come back, without a copy, as multi-arrays
// that keep the program's tensors alive, unless the caller hands its own arrays as output backings
// (the outputs are then moved into them, or left there when the program wrote them in place).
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
#include <vector>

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
  // The function of a multi-function model that the loaded model runs (its TorchScript method of
  // the same name); a single-function model has only "forward".
  std::string functionName = MLModelDescription::defaultFunctionName;
};

struct MLPredictionOptions {
  // Arrays the named outputs are written into; the prediction's result then holds these very
  // arrays. Each must have the output's shape; the data type is converted when it differs.
  std::map<std::string, std::shared_ptr<MLMultiArray>> outputBackings;
  // Off (the default), an output that lies in the storage of an input array (a program that hands
  // an input back, or a slice of it) comes back as a copy, so the caller may go on writing its
  // input arrays. On, such an output shares the caller's storage instead: the input array itself
  // when the output is all of it unchanged, otherwise a view that keeps the input alive. For
  // callers that never write an input array after a prediction, such as a streaming encoder's
  // caches, which are replaced by the outputs chunk after chunk rather than written.
  bool outputsMayShareInputs = false;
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
  MLState(std::shared_ptr<const void> family, std::map<std::string, std::shared_ptr<MLMultiArray>> arrays)
      : family_(std::move(family)), arrays_(std::move(arrays)) {}
  // The loaded program (shared by a model and its withFunction() siblings) the state belongs to.
  std::shared_ptr<const void> family_;
  std::map<std::string, std::shared_ptr<MLMultiArray>> arrays_;
};

class MLModel {
 public:
  // Loads the folder holding "model.pt" and "coremldata.bin", bound to the configuration's
  // function. Throws MLModelError: io when either file is missing or unreadable, or when the
  // description and the program disagree (a described function the program has no method for,
  // arguments that do not match); parameters when the model has no function of that name.
  static std::shared_ptr<MLModel> load(const std::filesystem::path& folder,
                                       const MLModelConfiguration& configuration = {});

  // The functions the model in `folder` describes, in name order ("forward" alone for a
  // single-function model). Reads the description only. Throws MLModelError (io).
  static std::vector<std::string> functionNames(const std::filesystem::path& folder);

  // Validates the package `X.mlpackage` (description parses, program loads and matches it in
  // every function) and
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

  // Process-wide: how many compiled kernels the runtime keeps for reuse. Its convolutions compile
  // one for each layer and input shape; a speech chain meets a new length with nearly every text,
  // so by default (1,024 kept) the cache and its code pages grow with use for hundreds of
  // requests. Returns false when the runtime has no such cache; `compiledKernelCacheCapacity` is
  // then -1.
  static bool setCompiledKernelCacheCapacity(int entries);
  static int compiledKernelCacheCapacity();

  // Process-wide, from the first call on: a tensor block of 64 KiB or more that a model run frees
  // is kept, and the next tensor of exactly that size, made on any thread, takes it instead of
  // asking the C library. A program that runs the same models over and over (windows of one
  // recording on a pool of threads) then reuses the same blocks whichever thread runs which
  // window, instead of each thread's heap growing by fresh window-sized blocks as its free memory
  // fragments. At most 128 MiB is kept free; beyond that, freed blocks go back to the C library.
  // Opens the runtime.
  static void keepFreedTensorMemoryForReuse();
  // The bytes of freed tensor memory kept for reuse now (0 when the runtime is not open or keeps
  // none).
  static std::size_t keptTensorMemoryBytes();
  // Frees the tensor memory kept for reuse now (nothing when none is kept); the keeping goes on.
  static void releaseKeptTensorMemory();

  // Models loaded by this process so far (successful loads): shows that a model set is loaded
  // once and then reused.
  static std::uint64_t loadCount() noexcept;

  // Nanoseconds the calling thread has spent inside the programs' `forward` of every model so far:
  // benchmarks subtract it to see the time spent around the models.
  static std::uint64_t forwardNanosecondsOnThisThread() noexcept;

  ~MLModel();
  MLModel(const MLModel&) = delete;
  MLModel& operator=(const MLModel&) = delete;

  // The functions of the loaded model, as functionNames(folder) lists them, from the description
  // read at load (no file is read again).
  std::vector<std::string> functionNames() const;

  // The description of the function this model runs.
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

  // A fresh state: one zero-filled dense array per declared state tensor. It serves this model and
  // the models withFunction() makes from it (or from which it was made).
  std::shared_ptr<MLState> makeState() const;

  // The same loaded model bound to its function `name`: the program (its buffers included) is not
  // loaded again, and states made by either model serve both, so the functions of a model can
  // take turns on one state (a prefill, then decode steps). Throws as load() does.
  std::shared_ptr<MLModel> withFunction(const std::string& name) const;

 private:
  struct Impl;
  explicit MLModel(std::unique_ptr<Impl> impl);
  MLDictionaryFeatureProvider run(const MLFeatureProvider& input, MLState* state,
                                  const MLPredictionOptions& options) const;
  std::unique_ptr<Impl> impl_;
};

using MLModelPtr = std::shared_ptr<MLModel>;

}  // namespace platform::ml
