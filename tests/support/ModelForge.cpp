#include "tests/support/ModelForge.hpp"

#include <ATen/Parallel.h>
#include <torch/script.h>

#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;
using platform::ml::MLFeatureDescription;
using platform::ml::MLFeatureType;
using platform::ml::MLMultiArrayConstraint;
using platform::ml::MLMultiArrayShapeConstraint;

namespace {

MLFeatureDescription arrayFeature(std::string name, ModelForge::DataType type, std::vector<std::int64_t> shape) {
  MLFeatureDescription feature;
  feature.name = std::move(name);
  feature.type = MLFeatureType::multiArray;
  feature.multiArrayConstraint = MLMultiArrayConstraint{std::move(shape), type, {}};
  return feature;
}

}  // namespace

ModelForge::ModelForge(std::string source) : source_(std::move(source)) {}

ModelForge& ModelForge::input(std::string name, DataType type, std::vector<std::int64_t> shape) {
  auto feature = arrayFeature(name, type, std::move(shape));
  description_.inputDescriptionsByName[name] = std::move(feature);
  return *this;
}

ModelForge& ModelForge::enumeratedInput(std::string name, DataType type,
                                        std::vector<std::vector<std::int64_t>> shapes) {
  if (shapes.empty()) throw std::invalid_argument("an enumerated input needs at least one shape");
  auto feature = arrayFeature(name, type, shapes.front());
  feature.multiArrayConstraint->shapeConstraint.type = MLMultiArrayShapeConstraint::Type::enumerated;
  feature.multiArrayConstraint->shapeConstraint.enumeratedShapes = std::move(shapes);
  description_.inputDescriptionsByName[name] = std::move(feature);
  return *this;
}

ModelForge& ModelForge::rangedInput(std::string name, DataType type, std::vector<std::int64_t> defaultShape,
                                    std::vector<platform::ml::MLShapeRange> ranges) {
  auto feature = arrayFeature(name, type, std::move(defaultShape));
  feature.multiArrayConstraint->shapeConstraint.type = MLMultiArrayShapeConstraint::Type::range;
  feature.multiArrayConstraint->shapeConstraint.sizeRangeForDimension = std::move(ranges);
  description_.inputDescriptionsByName[name] = std::move(feature);
  return *this;
}

ModelForge& ModelForge::scalarInput(std::string name, MLFeatureType type, bool optional) {
  MLFeatureDescription feature;
  feature.name = name;
  feature.type = type;
  feature.isOptional = optional;
  description_.inputDescriptionsByName[name] = std::move(feature);
  return *this;
}

ModelForge& ModelForge::output(std::string name, DataType type, std::vector<std::int64_t> shape) {
  auto feature = arrayFeature(name, type, std::move(shape));
  description_.outputDescriptionsByName[name] = std::move(feature);
  return *this;
}

ModelForge& ModelForge::state(std::string name, DataType type, std::vector<std::int64_t> shape) {
  auto feature = arrayFeature(name, type, std::move(shape));
  description_.stateDescriptionsByName[name] = std::move(feature);
  return *this;
}

ModelForge& ModelForge::constant(std::string name, std::vector<std::int64_t> shape, std::vector<float> values) {
  constants_.push_back({std::move(name), std::move(shape), std::move(values)});
  return *this;
}

ModelForge& ModelForge::metadata(std::string key, std::string value) {
  description_.metadata[std::move(key)] = std::move(value);
  return *this;
}

ModelForge& ModelForge::creatorDefined(std::string key, std::string value) {
  description_.creatorDefined[std::move(key)] = std::move(value);
  return *this;
}

fs::path ModelForge::write(const fs::path& folder) const {
  fs::create_directories(folder);
  torch::jit::Module module("Forged");
  for (const auto& constant : constants_) {
    auto values = torch::tensor(constant.values, at::kFloat).reshape(constant.shape);
    module.register_buffer(constant.name, values);
  }
  module.define(source_);
  module.save((folder / "model.pt").string());
  description_.write(folder / "coremldata.bin");
  return folder;
}

struct BareForward::Impl {
  torch::jit::Module module;
  std::vector<std::string> names;
  std::vector<c10::IValue> arguments;
};

BareForward::BareForward(const fs::path& folder) : impl_(std::make_unique<Impl>()) {
  impl_->module = torch::jit::load((folder / "model.pt").string());
  impl_->module.eval();
  const auto& schema = impl_->module.get_method("forward").function().getSchema();
  for (std::size_t k = 1; k < schema.arguments().size(); ++k) impl_->names.push_back(schema.arguments()[k].name());
  impl_->arguments.resize(impl_->names.size());
}

BareForward::~BareForward() = default;

void BareForward::bind(const std::string& name, const platform::ml::MLMultiArray& array) {
  static const at::ScalarType types[] = {at::kHalf, at::kFloat, at::kDouble, at::kInt};
  auto tensor = torch::from_blob(array.dataPointer(), array.shape(), array.strides(),
                                 at::TensorOptions().dtype(types[static_cast<int>(array.dataType())]));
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
  auto arguments = impl_->arguments;
  auto result = impl_->module.get_method("forward")(std::move(arguments));
  (void)result;
}

}  // namespace testsupport
