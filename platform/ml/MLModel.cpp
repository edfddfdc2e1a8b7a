// A loaded model: its description here, its TorchScript program in the runtime module.
#include "platform/ml/MLModel.hpp"

#include <atomic>
#include <random>

#include "platform/ml/ComputeUnitsName.hpp"
#include "platform/ml/TorchRuntime.hpp"

namespace platform::ml {

namespace fs = std::filesystem;

namespace {

// A plain tally that orders no other memory, hence the relaxed operations on it.
std::atomic<std::uint64_t> modelsLoaded{0};
// Records that keeping was requested, so that the query and release functions can answer without
// touching the runtime.
std::atomic<bool> tensorMemoryKept{false};

// One total per thread: run() hands it to the program, and no locking is needed because other
// threads have their own.
thread_local std::uint64_t forwardNanoseconds = 0;

// Stays 0 until a load stores the count that the runtime reports.
std::atomic<int> processThreads{0};

constexpr const char* programFile = "model.pt";
constexpr const char* descriptionFile = "coremldata.bin";

}  // namespace

// Everything behind one MLModel. load() and withFunction() fill it completely before wrapping it,
// and the folder, configuration and descriptions are not changed afterwards. For the family only
// the pointer's identity counts; the char it points to is never read.
struct MLModel::Impl {
  fs::path folder;
  MLModelConfiguration configuration;
  MLModelDescription modelDescription;  // every function
  MLModelDescription description;       // the bound function
  std::unique_ptr<TorchProgram> program;
  // One per loaded program, shared with withFunction() siblings: the identity of their states.
  std::shared_ptr<const void> family = std::make_shared<char>();
};

MLModel::MLModel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
MLModel::~MLModel() = default;

const MLModelDescription& MLModel::modelDescription() const noexcept { return impl_->description; }
const MLModelConfiguration& MLModel::configuration() const noexcept { return impl_->configuration; }
const fs::path& MLModel::folder() const noexcept { return impl_->folder; }
int MLModel::intraOpThreadCount() { return processThreads.load(); }

void MLModel::setShapeSpecialization(bool enabled) { torchRuntime().setShapeSpecialization(enabled); }

bool MLModel::shapeSpecialization() { return torchRuntime().shapeSpecialization(); }

bool MLModel::setCompiledKernelCacheCapacity(int entries) { return torchRuntime().setKernelCacheCapacity(entries); }

int MLModel::compiledKernelCacheCapacity() { return torchRuntime().kernelCacheCapacity(); }

void MLModel::keepFreedTensorMemoryForReuse() {
  torchRuntime().keepFreedTensorMemory();
  // Stored after the runtime call and with release order, so a thread that reads true with acquire
  // also sees the effects of that call.
  tensorMemoryKept.store(true, std::memory_order_release);
}

std::size_t MLModel::keptTensorMemoryBytes() {
  // Asking must not open the runtime: a process that never asked to keep any keeps nothing.
  return tensorMemoryKept.load(std::memory_order_acquire) ? torchRuntime().keptTensorMemoryBytes() : 0;
}

void MLModel::releaseKeptTensorMemory() {
  if (tensorMemoryKept.load(std::memory_order_acquire)) torchRuntime().releaseKeptTensorMemory();
}

std::uint64_t MLModel::forwardNanosecondsOnThisThread() noexcept { return forwardNanoseconds; }

std::shared_ptr<MLModel> MLModel::load(const fs::path& folder, const MLModelConfiguration& configuration) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    throw MLModelError(MLModelErrorCode::io, "No model folder at " + folder.string() + ".");
  }
  // Both files are checked before anything is parsed, so the error can name the one that is
  // missing.
  for (const char* file : {descriptionFile, programFile}) {
    if (!fs::is_regular_file(folder / file, error)) {
      throw MLModelError(MLModelErrorCode::io, "The model folder " + folder.string() + " has no " + file + ".");
    }
  }
  auto impl = std::make_unique<Impl>();
  impl->folder = folder;
  impl->configuration = configuration;
  impl->modelDescription = MLModelDescription::read(folder / descriptionFile);
  const TorchRuntime& runtime = torchRuntime();
  // The thread count is settled before the program is loaded. Later loads get here too, and store
  // whatever count the runtime returns to them.
  processThreads = runtime.fixThreadCount(configuration.intraOpThreads);
  impl->program = runtime.load(folder / programFile, impl->modelDescription, configuration.functionName,
                               folder.filename().string());
  // The runtime has bound the function: the model shows that function's description.
  impl->description = *impl->modelDescription.function(configuration.functionName);
  // Counted only once every step that can throw for a bad model is past. The validation loads in
  // compileModel() count as well: a package with two functions adds 2.
  modelsLoaded.fetch_add(1, std::memory_order_relaxed);
  // The constructor is private, which rules out std::make_shared.
  return std::shared_ptr<MLModel>(new MLModel(std::move(impl)));
}

// Builds a sibling with its own copy of the descriptions and configuration but the same family.
// loadCount() does not change, because no program is loaded.
std::shared_ptr<MLModel> MLModel::withFunction(const std::string& name) const {
  auto impl = std::make_unique<Impl>();
  impl->folder = impl_->folder;
  impl->configuration = impl_->configuration;
  impl->configuration.functionName = name;
  impl->modelDescription = impl_->modelDescription;
  // Binding comes before the description lookup, whose result is dereferenced unchecked and so
  // relies on the name having been accepted here.
  impl->program = impl_->program->bind(name);
  impl->description = *impl->modelDescription.function(name);
  // Sharing the family is what lets prediction() accept a state made by either model.
  impl->family = impl_->family;
  return std::shared_ptr<MLModel>(new MLModel(std::move(impl)));
}

std::vector<std::string> MLModel::functionNames(const fs::path& folder) {
  return MLModelDescription::read(folder / descriptionFile).functionNames();
}

std::vector<std::string> MLModel::functionNames() const { return impl_->modelDescription.functionNames(); }

std::uint64_t MLModel::loadCount() noexcept { return modelsLoaded.load(std::memory_order_relaxed); }

fs::path MLModel::compileModel(const fs::path& package, std::optional<fs::path> destinationFolder) {
  // Validates description, program and their agreement, function by function.
  for (const std::string& function : functionNames(package)) {
    // Each function gets a full load whose model is dropped at once, so the cost grows with the
    // number of functions. If this is the process's first load, it also fixes the intra-op thread
    // count from the default configuration.
    MLModelConfiguration configuration;
    configuration.functionName = function;
    load(package, configuration);
  }
  const fs::path destination = destinationFolder.value_or(package.parent_path());
  // For example, "voice.mlpackage" becomes "voice.mlmodelc", staged under a name like
  // ".voice.mlmodelc.tmp-123".
  const fs::path compiledName = package.stem().string() + ".mlmodelc";
  const fs::path target = destination / compiledName;
  std::random_device random;
  // Staging sits in the destination itself so that the final rename stays on one file system; the
  // random number keeps concurrent compilations apart.
  const fs::path staging = destination / ("." + compiledName.string() + ".tmp-" + std::to_string(random()));
  try {
    fs::create_directories(destination);
    fs::create_directory(staging);
    for (const char* file : {descriptionFile, programFile}) {
      std::error_code linkError;
      // A hard link avoids duplicating the program's data, but the compiled file is then the same
      // file as the package's, and an in-place edit of one shows in the other. Where linking
      // fails, for instance across file systems, the file is copied.
      fs::create_hard_link(package / file, staging / file, linkError);
      if (linkError) fs::copy_file(package / file, staging / file);
    }
    std::error_code ignored;
    // A directory cannot be renamed over a non-empty one, so an older compiled folder has to go
    // first.
    fs::remove_all(target, ignored);
    fs::rename(staging, target);
  } catch (const fs::filesystem_error& error) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    // Only file system errors are translated to io here; validation errors arise before the try
    // block and reach the caller unchanged.
    throw MLModelError(MLModelErrorCode::io, "Cannot compile " + package.string() + ": " + error.what());
  }
  return target;
}

std::set<std::string> MLState::stateNames() const {
  std::set<std::string> names;
  for (const auto& [name, array] : arrays_) names.insert(name);
  return names;
}

std::shared_ptr<MLMultiArray> MLState::multiArray(const std::string& name) const {
  auto found = arrays_.find(name);
  if (found == arrays_.end()) throw MLModelError(MLModelErrorCode::featureType, "The state has no tensor " + name + ".");
  return found->second;
}

std::shared_ptr<MLState> MLModel::makeState() const {
  std::map<std::string, std::shared_ptr<MLMultiArray>> arrays;
  // Uses the bound function's states, not those of every function, and relies on each state
  // description carrying a multi-array constraint.
  for (const auto& [name, feature] : impl_->description.stateDescriptionsByName) {
    const auto& constraint = *feature.multiArrayConstraint;
    arrays[name] = MLMultiArray::make(constraint.shape, constraint.dataType);
  }
  return std::shared_ptr<MLState>(new MLState(impl_->family, std::move(arrays)));
}

MLDictionaryFeatureProvider MLModel::prediction(const MLFeatureProvider& input,
                                                const MLPredictionOptions& options) const {
  return run(input, nullptr, options);
}

MLDictionaryFeatureProvider MLModel::prediction(const MLFeatureProvider& input, MLState& state,
                                                const MLPredictionOptions& options) const {
  // Compares identity, not content: loading the same folder twice gives two families, and a state
  // from one is refused by the other.
  if (state.family_ != impl_->family) {
    throw MLModelError(MLModelErrorCode::featureType, "The state was made by another model.");
  }
  return run(input, &state, options);
}

MLDictionaryFeatureProvider MLModel::run(const MLFeatureProvider& input, MLState* state,
                                         const MLPredictionOptions& options) const {
  const auto& description = impl_->description;
  // Only a missing state is refused. A state passed to a function that declares none goes through,
  // which lets sibling functions be called alike.
  if (!description.stateDescriptionsByName.empty() && state == nullptr) {
    throw MLModelError(MLModelErrorCode::featureType, "This model has state; predict with an MLState.");
  }
  return impl_->program->run(input, state, options, forwardNanoseconds);
}

std::optional<std::string_view> knownComputeUnitsName(MLComputeUnits units) noexcept {
  // Without a default label, compilers can warn when a new enumerator is not handled; a value cast
  // from outside the enumeration, such as 7, falls through to nullopt.
  switch (units) {
    case MLComputeUnits::cpuOnly: return "cpuOnly";
    case MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
    case MLComputeUnits::all: return "all";
    case MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
  }
  return std::nullopt;
}

}  // namespace platform::ml
