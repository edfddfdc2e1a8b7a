// The model runtime's TorchScript side: the only translation unit of the product that speaks
// TorchScript, built into the module libcorvane_torch.so (see TorchRuntime.hpp).
#include <ATen/Parallel.h>
#include <c10/core/CPUAllocator.h>
#include <c10/core/impl/alloc_cpu.h>
#include <c10/util/SmallVector.h>
#include <dlfcn.h>
#include <torch/script.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/ml/MLError.hpp"
#include "platform/ml/TorchRuntime.hpp"

namespace platform::ml {

namespace {

at::ScalarType scalarType(MLMultiArrayDataType type) {
  switch (type) {
    case MLMultiArrayDataType::float16: return at::kHalf;
    case MLMultiArrayDataType::float32: return at::kFloat;
    case MLMultiArrayDataType::float64: return at::kDouble;
    case MLMultiArrayDataType::int32: return at::kInt;
  }
  return at::kFloat;
}

// The array type an undeclared output comes back as.
MLMultiArrayDataType naturalType(at::ScalarType type) {
  switch (type) {
    case at::kHalf: return MLMultiArrayDataType::float16;
    case at::kDouble: return MLMultiArrayDataType::float64;
    case at::kFloat:
    case at::kBFloat16: return MLMultiArrayDataType::float32;
    default: return MLMultiArrayDataType::int32;  // integers and booleans
  }
}

std::string firstLine(const std::string& text) {
  auto end = text.find('\n');
  return end == std::string::npos ? text : text.substr(0, end);
}

std::string describeTorchError(const std::exception& error) {
  if (const auto* torchError = dynamic_cast<const c10::Error*>(&error)) {
    return firstLine(torchError->what_without_backtrace());
  }
  return firstLine(error.what());
}

// A tensor over the array's storage. ATen's from_blob, not torch's: torch's wraps the tensor it
// makes once more for autograd (a second tensor object made and the first dropped), and nothing
// here needs gradients. The first view made outside inference mode is kept with the array and
// handed out again: callers that predict with the same arrays over and over (a decoder's step
// inputs, its state) then pay for making a tensor once instead of at every prediction. Views made
// inside inference mode are inference tensors, which must not serve later predictions as plain
// inputs: those are made afresh each time.
at::Tensor viewOf(const MLMultiArray& array) {
  if (auto kept = std::static_pointer_cast<const at::Tensor>(array.runtimeView())) return *kept;
  at::Tensor view = at::from_blob(array.dataPointer(), array.shape(), array.strides(),
                                  at::TensorOptions().dtype(scalarType(array.dataType())));
  if (!c10::InferenceMode::is_enabled()) array.keepRuntimeView(std::make_shared<const at::Tensor>(view));
  return view;
}

// A multi-array over the tensor's storage that keeps the tensor alive, and `owner` too (the caller's
// array a tensor over borrowed storage lies in).
std::shared_ptr<MLMultiArray> arrayOver(at::Tensor tensor, MLMultiArrayDataType type,
                                        std::shared_ptr<MLMultiArray> owner = nullptr) {
  for (int64_t k = 0; k < tensor.dim(); ++k) {
    if (tensor.stride(k) == 0 && tensor.size(k) > 1) {  // broadcast views become real storage
      tensor = tensor.contiguous();
      break;
    }
  }
  std::vector<std::int64_t> shape(tensor.sizes().begin(), tensor.sizes().end());
  std::vector<std::int64_t> strides(tensor.strides().begin(), tensor.strides().end());
  void* data = tensor.data_ptr();
  return MLMultiArray::wrap(data, std::move(shape), type, std::move(strides),
                            [holder = std::move(tensor), owner = std::move(owner)](void*) mutable {
                              holder = at::Tensor();
                              owner.reset();
                            });
}

// An output that lies in the storage of the caller's `input`: the input array itself when the output
// is the whole of it, unchanged; otherwise a view of that storage that keeps the input alive.
std::shared_ptr<MLMultiArray> sharedOutput(at::Tensor tensor, MLMultiArrayDataType type,
                                           const std::shared_ptr<MLMultiArray>& input) {
  if (type == input->dataType() && tensor.data_ptr() == input->dataPointer() &&
      std::equal(tensor.sizes().begin(), tensor.sizes().end(), input->shape().begin(), input->shape().end()) &&
      std::equal(tensor.strides().begin(), tensor.strides().end(), input->strides().begin(), input->strides().end())) {
    return input;
  }
  return arrayOver(std::move(tensor), type, input);
}

c10::TypePtr unwrapOptional(const c10::TypePtr& type) {
  if (auto optional = type->cast<c10::OptionalType>()) return optional->getElementType();
  return type;
}

struct Program final : TorchProgram {
  enum class Source { input, state, defaulted };
  struct Argument {
    std::string name;
    Source source;
    c10::TypePtr type;
    std::optional<c10::IValue> defaultValue;
    const MLFeatureDescription* feature = nullptr;  // an input's description
  };
  // A declared output, in name order, with the element type it comes back as.
  struct DeclaredOutput {
    const std::string* name;
    MLMultiArrayDataType dataType;
    bool typed;  // false: the tensor's own type decides
  };

  std::string modelName;
  std::filesystem::path path;
  MLModelDescription modelDescription;  // every function
  MLModelDescription description;       // the bound function
  torch::jit::Module module;
  std::optional<torch::jit::Method> method;  // the function this program runs
  std::vector<Argument> arguments;
  std::vector<DeclaredOutput> declaredOutputs;
  // Storage of the program's own tensors (weights, buffers): outputs that are views of them are
  // copied, so a caller writing an output cannot change the model.
  std::unordered_set<const void*> ownStorage;

  c10::IValue scalarArgument(const Argument& argument, const MLFeatureValue& value) const {
    const auto type = unwrapOptional(argument.type);
    switch (type->kind()) {
      case c10::TypeKind::IntType: return value.int64Value();
      case c10::TypeKind::FloatType: return value.doubleValue();
      case c10::TypeKind::StringType: return value.stringValue();
      case c10::TypeKind::TensorType:
        if (value.type() == MLFeatureType::int64) return torch::scalar_tensor(value.int64Value(), at::kLong);
        if (value.type() == MLFeatureType::doubleValue) return torch::scalar_tensor(value.doubleValue(), at::kDouble);
        break;
      default: break;
    }
    throw MLModelError(MLModelErrorCode::featureType, "Feature " + argument.name + " of type " +
                                                          featureTypeName(value.type()) +
                                                          " cannot be passed as " + type->str() + ".");
  }

  MLDictionaryFeatureProvider run(const MLFeatureProvider& input, MLState* state, const MLPredictionOptions& options,
                                  std::uint64_t& forwardNanoseconds) const override;
  std::unique_ptr<TorchProgram> bind(const std::string& functionName) const override;
};

// Binds `functionName` of the loaded `module`: every described function must be a method, the
// named one must be described, and its arguments must match its description.
std::unique_ptr<Program> bindProgram(const torch::jit::Module& module, const std::filesystem::path& path,
                                     const MLModelDescription& modelDescription, const std::string& functionName,
                                     const std::string& modelName);

std::unique_ptr<TorchProgram> Program::bind(const std::string& functionName) const {
  return bindProgram(module, path, modelDescription, functionName, modelName);
}

MLDictionaryFeatureProvider Program::run(const MLFeatureProvider& input, MLState* state,
                                         const MLPredictionOptions& options,
                                         std::uint64_t& forwardNanoseconds) const {
  // Input views are made outside inference mode: kernels on plain tensors run faster than on
  // inference tensors (measured by the prediction-overhead benchmark); forward itself runs inside.
  std::vector<c10::IValue> arguments;
  arguments.reserve(this->arguments.size());
  // Tensors over the caller's storage, with the arrays they view. Models have a handful of
  // arguments: the list stays on the stack.
  struct Borrowed {
    at::Tensor tensor;
    std::shared_ptr<MLMultiArray> array;
  };
  c10::SmallVector<Borrowed, 8> borrowed;
  for (const auto& argument : this->arguments) {
    switch (argument.source) {
      case Source::defaulted: arguments.push_back(*argument.defaultValue); break;
      case Source::state: {
        auto array = state->multiArray(argument.name);
        auto tensor = viewOf(*array);
        borrowed.push_back({tensor, std::move(array)});
        arguments.emplace_back(std::move(tensor));
        break;
      }
      case Source::input: {
        const MLFeatureDescription& feature = *argument.feature;
        auto value = input.featureValue(argument.name);
        if (!value || value->type() == MLFeatureType::invalid) {
          if (feature.isOptional) {
            arguments.push_back(argument.defaultValue.value_or(c10::IValue()));
            break;
          }
          throw MLModelError(MLModelErrorCode::featureType,
                             "Feature " + argument.name + " is required but not specified.");
        }
        if (auto why = feature.mismatch(*value); !why.empty()) throw MLModelError(MLModelErrorCode::featureType, why);
        if (value->type() != MLFeatureType::multiArray) {
          arguments.push_back(scalarArgument(argument, *value));
          break;
        }
        auto tensor = viewOf(*value->multiArrayValue());
        if (tensor.scalar_type() == at::kHalf) {
          tensor = tensor.to(at::kFloat);  // CPU kernels want float32
        } else {
          borrowed.push_back({tensor, value->multiArrayValue()});
        }
        arguments.emplace_back(std::move(tensor));
        break;
      }
    }
  }

  c10::InferenceMode inferenceMode;
  c10::IValue result;
  {
    // Only the program's own run counts as time inside the model: binding the inputs above and
    // wrapping the outputs below are the runtime's work around it.
    struct ForwardClock {
      std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
      std::uint64_t& total;
      ~ForwardClock() {
        total += static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
      }
    } forwardClock{.total = forwardNanoseconds};
    try {
      result = (*method)(std::move(arguments));
    } catch (const MLModelError&) {
      throw;
    } catch (const std::exception& error) {
      throw MLModelError(MLModelErrorCode::customModel, "The model " + modelName +
                                                            " failed: " + describeTorchError(error));
    }
  }

  // The returned tensors with their names (which live in `result`) and their declared outputs.
  struct Returned {
    const std::string* name;
    at::Tensor tensor;
    const DeclaredOutput* declared;
  };
  c10::SmallVector<Returned, 8> outputs;
  const auto declaredAs = [&](const std::string& name) -> const DeclaredOutput* {
    for (const auto& declared : declaredOutputs) {
      if (*declared.name == name) return &declared;
    }
    return nullptr;
  };
  if (result.isGenericDict()) {
    for (const auto& entry : result.toGenericDict()) {
      if (!entry.key().isString() || !entry.value().isTensor()) {
        throw MLModelError(MLModelErrorCode::customModel, "The model " + modelName +
                                                              " returned a dictionary that is not Dict[str, Tensor].");
      }
      const std::string& name = entry.key().toStringRef();
      outputs.push_back({&name, entry.value().toTensor(), declaredAs(name)});
    }
  } else if (result.isTensor() && declaredOutputs.size() == 1) {
    outputs.push_back({declaredOutputs.front().name, result.toTensor(), &declaredOutputs.front()});
  } else {
    throw MLModelError(MLModelErrorCode::customModel, "The model " + modelName +
                                                          " returned " + result.tagKind() +
                                                          " instead of Dict[str, Tensor].");
  }

  // A dictionary's keys are distinct, so every declared output came back when as many returned
  // ones are declared.
  const auto returnedDeclared = std::count_if(outputs.begin(), outputs.end(),
                                              [](const Returned& output) { return output.declared != nullptr; });
  if (static_cast<std::size_t>(returnedDeclared) != declaredOutputs.size()) {
    for (const auto& declared : declaredOutputs) {
      const auto isIt = [&](const Returned& output) { return output.declared == &declared; };
      if (std::none_of(outputs.begin(), outputs.end(), isIt)) {
        throw MLModelError(MLModelErrorCode::customModel, "The model " + modelName + " did not return its declared output " +
                                                              *declared.name + ".");
      }
    }
  }

  std::map<std::string, MLFeatureValue> provided;
  for (auto& [namePointer, tensor, declared] : outputs) {
    const std::string& name = *namePointer;
    const MLMultiArrayDataType type =
        declared != nullptr && declared->typed ? declared->dataType : naturalType(tensor.scalar_type());
    const auto& backings = options.outputBackings;
    const auto backing = backings.empty() ? backings.end() : backings.find(name);
    if (backing != backings.end() && backing->second) {
      auto& array = *backing->second;
      if (!std::equal(array.shape().begin(), array.shape().end(), tensor.sizes().begin(), tensor.sizes().end())) {
        throw MLModelError(MLModelErrorCode::featureType,
                           "The output backing for " + name + " has shape " + array.describeShape() +
                               " but the output has shape " +
                               describeShape({tensor.sizes().begin(), tensor.sizes().end()}) + ".");
      }
      if (tensor.scalar_type() == scalarType(array.dataType()) && tensor.data_ptr() == array.dataPointer() &&
          std::equal(tensor.strides().begin(), tensor.strides().end(), array.strides().begin(), array.strides().end())) {
        // The output already is the backing (an input handed back, or written in place): nothing to move.
      } else if (tensor.scalar_type() == scalarType(array.dataType()) && tensor.is_contiguous() && array.isDense() &&
                 array.byteLength() > 0) {
        // One block move: a tensor copy's set-up costs microseconds, more than small outputs do.
        std::memmove(array.dataPointer(), tensor.data_ptr(), array.byteLength());
      } else {
        viewOf(array).copy_(tensor);
      }
      provided.emplace(name, MLFeatureValue(backing->second));
      continue;
    }
    if (tensor.scalar_type() != scalarType(type)) {
      tensor = tensor.to(scalarType(type));
    } else if (ownStorage.count(tensor.storage().data())) {
      tensor = tensor.clone();  // never hand out a view of the model's weights
    } else {
      const auto source = std::find_if(borrowed.begin(), borrowed.end(),
                                       [&](const Borrowed& b) { return tensor.is_alias_of(b.tensor); });
      if (source != borrowed.end()) {
        if (options.outputsMayShareInputs) {
          provided.emplace(name, MLFeatureValue(sharedOutput(std::move(tensor), type, source->array)));
          continue;
        }
        tensor = tensor.clone();  // never hand out a view of the caller's own storage
      }
    }
    provided.emplace(name, MLFeatureValue(arrayOver(std::move(tensor), type)));
  }
  return MLDictionaryFeatureProvider(std::move(provided));
}

// The runtime's tensor memory once a process asks to keep freed blocks: each block carries its
// size in a header before the tensor's data, and a freed block of `keptFrom` bytes or more goes to
// a list of free blocks of its exact size (up to `keptAtMost` bytes kept free in all), where the
// next tensor of that size finds it, on whatever thread it is made. Smaller blocks, and blocks
// beyond the limit, go back to the C library as torch's own allocator would hand them back.
//
// The blocks of a model run's intermediate tensors are the same sizes run after run; taken from
// the C library, each thread's heap serves them, and a heap whose free memory lies in pieces grows
// by fresh window-sized blocks even though the process holds enough free memory elsewhere.
class ReusingTensorAllocator final : public c10::Allocator {
 public:
  static constexpr std::size_t keptFrom = std::size_t{64} << 10;
  static constexpr std::size_t keptAtMost = std::size_t{128} << 20;

  static ReusingTensorAllocator& instance() {
    // Never destroyed: tensors freed during the process's exit still give their blocks back here.
    static auto* allocator = new ReusingTensorAllocator;
    return *allocator;
  }

  c10::DataPtr allocate(std::size_t bytes) const override {
    void* data = take(bytes);
    return {data, data, &giveBack, c10::Device(c10::DeviceType::CPU)};
  }

  c10::DeleterFnPtr raw_deleter() const override { return &giveBack; }

  std::size_t keptBytes() const {
    std::lock_guard lock(mutex_);
    return keptBytes_;
  }

  void releaseKept() const {
    std::unordered_map<std::size_t, std::vector<void*>> kept;
    {
      std::lock_guard lock(mutex_);
      kept.swap(free_);
      keptBytes_ = 0;
    }
    for (const auto& [bytes, blocks] : kept) {
      for (void* data : blocks) c10::free_cpu(static_cast<char*>(data) - header);
    }
  }

 private:
  // The header keeps the data at the alignment torch's kernels expect.
  static constexpr std::size_t header = c10::gAlignment;
  static_assert(header >= sizeof(std::size_t));

  void* take(std::size_t bytes) const {
    if (bytes == 0) return nullptr;
    if (bytes >= keptFrom) {
      std::lock_guard lock(mutex_);
      const auto kept = free_.find(bytes);
      if (kept != free_.end() && !kept->second.empty()) {
        void* data = kept->second.back();
        kept->second.pop_back();
        keptBytes_ -= bytes;
        return data;
      }
    }
    auto* block = static_cast<char*>(c10::alloc_cpu(header + bytes));
    std::memcpy(block, &bytes, sizeof bytes);
    return block + header;
  }

  static void giveBack(void* data) {
    if (data == nullptr) return;
    char* block = static_cast<char*>(data) - header;
    std::size_t bytes = 0;
    std::memcpy(&bytes, block, sizeof bytes);
    if (bytes >= keptFrom) {
      ReusingTensorAllocator& self = instance();
      std::lock_guard lock(self.mutex_);
      if (self.keptBytes_ + bytes <= keptAtMost) {
        self.free_[bytes].push_back(data);
        self.keptBytes_ += bytes;
        return;
      }
    }
    c10::free_cpu(block);
  }

  ReusingTensorAllocator() = default;

  mutable std::mutex mutex_;
  mutable std::unordered_map<std::size_t, std::vector<void*>> free_;  // by block size
  mutable std::size_t keptBytes_ = 0;
};

class Runtime final : public TorchRuntime {
 public:
  std::unique_ptr<TorchProgram> load(const std::filesystem::path& path, const MLModelDescription& modelDescription,
                                     const std::string& functionName, const std::string& modelName) const override {
    torch::jit::Module module;
    try {
      module = torch::jit::load(path.string());
      module.eval();
    } catch (const std::exception& loadError) {
      throw MLModelError(MLModelErrorCode::io, "Cannot load the model program " + path.string() +
                                                   ": " + describeTorchError(loadError));
    }
    return bindProgram(module, path, modelDescription, functionName, modelName);
  }

  int fixThreadCount(int requested) const override {
    std::call_once(threadsOnce_, [&] {
      int threads = requested;
      // Torch's own default is the number of physical cores (hyperthreads only slow its kernels).
      if (threads <= 0) threads = std::max(1, at::get_num_threads());
      at::set_num_threads(threads);
      threads_ = threads;
    });
    return threads_;
  }

  // The runtime's fusion strategy is its budget of shape-specialised recompilations per program;
  // an empty one makes its executor optimise each program once without profiling.
  void setShapeSpecialization(bool enabled) const override {
    std::lock_guard lock(strategyMutex_);
    torch::jit::FusionStrategy strategy = enabled ? runtimeDefault_ : torch::jit::FusionStrategy{};
    torch::jit::setFusionStrategy(strategy);
  }

  bool shapeSpecialization() const override { return !torch::jit::getFusionStrategy().empty(); }

  // The runtime's convolutions JIT-compile a kernel for each layer and input shape and keep it in
  // the kernel library's cache. The library is a dependency of the runtime, already loaded; its
  // C entry points are looked up there rather than linked, so a runtime built without it still
  // loads.
  bool setKernelCacheCapacity(int entries) const override {
    using Setter = int (*)(int);
    const auto set = reinterpret_cast<Setter>(kernelLibrarySymbol("dnnl_set_primitive_cache_capacity"));
    return set != nullptr && set(entries) == 0;
  }

  void keepFreedTensorMemory() const override {
    std::call_once(keepOnce_, [] {
      // Above the priority torch registers its own allocator with, so that this one serves.
      c10::SetCPUAllocator(&ReusingTensorAllocator::instance(), 1);
    });
  }

  std::size_t keptTensorMemoryBytes() const override { return ReusingTensorAllocator::instance().keptBytes(); }

  void releaseKeptTensorMemory() const override { ReusingTensorAllocator::instance().releaseKept(); }

  int kernelCacheCapacity() const override {
    using Getter = int (*)(int*);
    const auto get = reinterpret_cast<Getter>(kernelLibrarySymbol("dnnl_get_primitive_cache_capacity"));
    int entries = -1;
    if (get == nullptr || get(&entries) != 0) return -1;
    return entries;
  }

 private:
  static void* kernelLibrarySymbol(const char* name) {
    void* library = ::dlopen("libdnnl.so.2", RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return nullptr;
    void* symbol = ::dlsym(library, name);
    ::dlclose(library);  // drops only the reference RTLD_NOLOAD took; the runtime keeps its own
    return symbol;
  }

  mutable std::once_flag threadsOnce_;
  mutable std::once_flag keepOnce_;
  mutable int threads_ = 0;
  mutable std::mutex strategyMutex_;
  const torch::jit::FusionStrategy runtimeDefault_ = torch::jit::getFusionStrategy();
};

std::unique_ptr<Program> bindProgram(const torch::jit::Module& module, const std::filesystem::path& path,
                                     const MLModelDescription& modelDescription, const std::string& functionName,
                                     const std::string& modelName) {
  auto program = std::make_unique<Program>();
  program->modelName = modelName;
  program->path = path;
  program->modelDescription = modelDescription;
  program->module = module;
  const std::vector<std::string> described = modelDescription.functionNames();
  for (const std::string& name : described) {
    if (!program->module.find_method(name)) {
      throw MLModelError(MLModelErrorCode::io, "The description of the model " + modelName + " names the function " +
                                                   name + ", but its program " + path.string() +
                                                   " has no method " + name + ".");
    }
  }
  std::optional<MLModelDescription> function = modelDescription.function(functionName);
  if (!function) {
    std::string list;
    for (const std::string& name : described) list += (list.empty() ? "" : ", ") + name;
    if (program->module.find_method(functionName)) {
      throw MLModelError(MLModelErrorCode::parameters,
                         "The model " + modelName + " does not describe its program's method " + functionName +
                             ", so it cannot be run as a function (described functions: " + list + ").");
    }
    throw MLModelError(MLModelErrorCode::parameters,
                       "The model " + modelName + " has no function " + functionName + " (its functions: " + list + ").");
  }
  program->description = std::move(*function);
  auto method = program->module.find_method(functionName);
  program->method = *method;
  for (const auto& attribute : program->module.named_attributes(/*recurse=*/true)) {
    if (attribute.value.isTensor() && attribute.value.toTensor().defined()) {
      program->ownStorage.insert(attribute.value.toTensor().storage().data());
    }
  }
  const auto& schema = method->function().getSchema();
  const auto& description = program->description;
  std::set<std::string> unmatched;
  for (const auto& [name, feature] : description.inputDescriptionsByName) unmatched.insert(name);
  for (const auto& [name, feature] : description.stateDescriptionsByName) unmatched.insert(name);
  for (std::size_t k = 1; k < schema.arguments().size(); ++k) {  // argument 0 is the module itself
    const auto& argument = schema.arguments()[k];
    Program::Argument entry{argument.name(), Program::Source::input, argument.type(), std::nullopt};
    if (argument.default_value().has_value()) entry.defaultValue = *argument.default_value();
    if (description.inputDescriptionsByName.count(entry.name)) {
      entry.source = Program::Source::input;
    } else if (description.stateDescriptionsByName.count(entry.name)) {
      entry.source = Program::Source::state;
    } else if (entry.defaultValue) {
      entry.source = Program::Source::defaulted;
    } else {
      throw MLModelError(MLModelErrorCode::io, "The " + functionName + " argument " + entry.name +
                                                   " is neither a declared input nor a declared state.");
    }
    unmatched.erase(entry.name);
    program->arguments.push_back(std::move(entry));
  }
  if (!unmatched.empty()) {
    throw MLModelError(MLModelErrorCode::io, "The declared feature " + *unmatched.begin() +
                                                 " is not an argument of " + functionName + ".");
  }
  for (auto& argument : program->arguments) {
    if (argument.source == Program::Source::input) {
      argument.feature = &description.inputDescriptionsByName.at(argument.name);
    }
  }
  for (const auto& [name, feature] : description.outputDescriptionsByName) {
    const bool typed = feature.multiArrayConstraint.has_value();
    program->declaredOutputs.push_back(
        {&name, typed ? feature.multiArrayConstraint->dataType : MLMultiArrayDataType::float32, typed});
  }
  return program;
}

}  // namespace

}  // namespace platform::ml

extern "C" __attribute__((visibility("default"))) const platform::ml::TorchRuntime* corvane_torch_runtime() {
  static const platform::ml::Runtime runtime;
  return &runtime;
}
