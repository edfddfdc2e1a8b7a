#pragma once
// The model runtime's TorchScript side. It lives in a module of its own ("libcorvane_torch.so",
// beside the programs), opened when the process first needs it, so that a program that never
// loads a model never loads the torch libraries: their start alone costs most of a second of CPU
// and maps several hundred libraries.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/ml/MLFeature.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelDescription.hpp"

namespace platform::ml {

// A loaded TorchScript program bound to one of its methods (one function of the model), whose
// arguments matched that function's description.
class TorchProgram {
 public:
  virtual ~TorchProgram() = default;
  // Runs the method on the inputs (and the state's tensors) as MLModel::prediction does; adds the
  // nanoseconds spent inside it to `forwardNanoseconds`.
  virtual MLDictionaryFeatureProvider run(const MLFeatureProvider& input, MLState* state,
                                          const MLPredictionOptions& options,
                                          std::uint64_t& forwardNanoseconds) const = 0;
  // The same loaded program bound to another of its functions (its module, buffers included, is
  // shared); fails as TorchRuntime::load does.
  virtual std::unique_ptr<TorchProgram> bind(const std::string& functionName) const = 0;
};

class TorchRuntime {
 public:
  virtual ~TorchRuntime() = default;
  // Loads `program` ("model.pt"), checks that it has a method for every function `description`
  // names, and binds the method `functionName`, matching its arguments to that function's
  // description. `modelName` names the model in errors. Throws MLModelError: io for a program that
  // cannot be loaded or disagrees with the description (a described function it lacks, arguments
  // that do not match), parameters for a function name the model does not have (the message says
  // whether the program has such a method that the description leaves out).
  virtual std::unique_ptr<TorchProgram> load(const std::filesystem::path& program,
                                             const MLModelDescription& description,
                                             const std::string& functionName,
                                             const std::string& modelName) const = 0;
  // Fixes the process's intra-op thread count once (0: the number of physical cores); returns it.
  virtual int fixThreadCount(int requested) const = 0;
  virtual void setShapeSpecialization(bool enabled) const = 0;
  virtual bool shapeSpecialization() const = 0;
  // The kernel library's cache of compiled kernels (one per layer and input shape): sets how many
  // it keeps; returns false when the process has no such library. `kernelCacheCapacity` is -1 then.
  virtual bool setKernelCacheCapacity(int entries) const = 0;
  virtual int kernelCacheCapacity() const = 0;
  // From the first call on, the tensors the runtime makes take their memory from blocks that freed
  // tensors of the same size left (MLModel::keepFreedTensorMemoryForReuse). Later calls change
  // nothing.
  virtual void keepFreedTensorMemory() const = 0;
  // The bytes of freed tensor memory kept for reuse now.
  virtual std::size_t keptTensorMemoryBytes() const = 0;
  // Frees every block kept for reuse now; blocks freed later are kept again.
  virtual void releaseKeptTensorMemory() const = 0;
};

// The runtime, from its module (opened once). Throws MLModelError (io) when the module cannot be
// opened.
const TorchRuntime& torchRuntime();

// Opens a module shipped with the programs: beside the running program (installed programs), or
// in the lib folder beside the program's folder (the build folder's bin, tests and bench). The
// module stays open for the life of the process. Throws std::runtime_error naming what was tried.
void* openProgramModule(const std::string& fileName);
// The entry point `symbol` of such a module; throws std::runtime_error when the module cannot be
// opened or lacks it.
void* programModuleSymbol(const std::string& fileName, const char* symbol);

}  // namespace platform::ml

// The module's entry point.
extern "C" const platform::ml::TorchRuntime* corvane_torch_runtime();
