/*
 * Loads the TorchScript program in a folder's model.pt and calls its forward on inputs set
 * beforehand. The constructor reads the argument names, bind fills the slot of one name, and run
 * passes the slots in schema order; a slot never bound goes in as None.
 */
#include "tests/support/BareForward.hpp"

#include <ATen/Parallel.h>
#include <torch/script.h>

#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

struct BareForward::Impl {
  torch::jit::Module module;
  std::vector<std::string> names;
  std::vector<c10::IValue> arguments;
};

BareForward::BareForward(const fs::path& folder) : impl_(std::make_unique<Impl>()) {
  impl_->module = torch::jit::load((folder / "model.pt").string());
  impl_->module.eval();
  const auto& schema = impl_->module.get_method("forward").function().getSchema();
  // Argument 0 is self, so slot 0 belongs to schema argument 1.
  for (std::size_t k = 1; k < schema.arguments().size(); ++k) impl_->names.push_back(schema.arguments()[k].name());
  impl_->arguments.resize(impl_->names.size());
}

BareForward::~BareForward() = default;

void BareForward::bind(const std::string& name, const platform::ml::MLMultiArray& array) {
  static const at::ScalarType types[] = {at::kHalf, at::kFloat, at::kDouble, at::kInt};
  // This tensor aliases the array's memory, which must therefore outlive the runs.
  auto tensor = torch::from_blob(array.dataPointer(), array.shape(), array.strides(),
                                 at::TensorOptions().dtype(types[static_cast<int>(array.dataType())]));
  // Widening copies, so later writes to a float16 array do not reach the bound tensor.
  if (tensor.scalar_type() == at::kHalf) tensor = tensor.to(at::kFloat);
  for (std::size_t k = 0; k < impl_->names.size(); ++k) {
    if (impl_->names[k] == name) {
      impl_->arguments[k] = tensor;
      return;
    }
  }
  throw std::invalid_argument("forward has no argument " + name);
}

void BareForward::run() {
  c10::InferenceMode inferenceMode;
  // The call consumes its vector; copying first keeps the bindings for the next run.
  auto arguments = impl_->arguments;
  auto result = impl_->module.get_method("forward")(std::move(arguments));
  (void)result;
}

}  // namespace testsupport
