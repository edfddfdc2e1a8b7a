/*
 * Collects a TorchScript source, its constants and a model description in memory through chained
 * calls; nothing reaches the disk until write, which has the source compiled into one file and
 * stores the description beside it. Features pass through inputs(), outputs() and states(), which
 * pick either the top level or the function named last, so the order of calls decides where a
 * feature lands. The compiler is looked up in a separate module on the first write.
 */
#include "tests/support/ModelForge.hpp"

#include <mutex>
#include <stdexcept>

#include "platform/ml/TorchRuntime.hpp"
#include "tests/support/torch/ForgeTorch.hpp"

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

ModelForge& ModelForge::function(std::string name) {
  const auto& top = description_;
  // Only the top-level maps are tested. Features of a function named earlier sit in that
  // function's own maps, so a second or third function() call passes.
  if (!top.inputDescriptionsByName.empty() || !top.outputDescriptionsByName.empty() ||
      !top.stateDescriptionsByName.empty()) {
    throw std::invalid_argument("declare every feature of a multi-function model after naming its function");
  }
  // Indexing creates the entry that at() in inputs(), outputs() and states() relies on. Naming a
  // function again keeps its features and makes it current once more. This must come before `name`
  // is moved from.
  description_.functionDescriptionsByName[name];
  function_ = std::move(name);
  return *this;
}

ModelForge::Features& ModelForge::inputs() {
  if (function_.empty()) return description_.inputDescriptionsByName;
  return description_.functionDescriptionsByName.at(function_).inputDescriptionsByName;
}

ModelForge::Features& ModelForge::outputs() {
  if (function_.empty()) return description_.outputDescriptionsByName;
  return description_.functionDescriptionsByName.at(function_).outputDescriptionsByName;
}

ModelForge::Features& ModelForge::states() {
  if (function_.empty()) return description_.stateDescriptionsByName;
  return description_.functionDescriptionsByName.at(function_).stateDescriptionsByName;
}

ModelForge& ModelForge::input(std::string name, DataType type, std::vector<std::int64_t> shape) {
  // The name is copied, not moved, since it is still needed as the map key below. Declaring the
  // same name twice replaces the first feature.
  auto feature = arrayFeature(name, type, std::move(shape));
  inputs()[name] = std::move(feature);
  return *this;
}

ModelForge& ModelForge::enumeratedInput(std::string name, DataType type,
                                        std::vector<std::vector<std::int64_t>> shapes) {
  if (shapes.empty()) throw std::invalid_argument("an enumerated input needs at least one shape");
  // The first shape is copied out as the default before the whole list is moved into the
  // constraint; front() also needs the check above, being undefined on an empty list.
  auto feature = arrayFeature(name, type, shapes.front());
  feature.multiArrayConstraint->shapeConstraint.type = MLMultiArrayShapeConstraint::Type::enumerated;
  feature.multiArrayConstraint->shapeConstraint.enumeratedShapes = std::move(shapes);
  inputs()[name] = std::move(feature);
  return *this;
}

ModelForge& ModelForge::rangedInput(std::string name, DataType type, std::vector<std::int64_t> defaultShape,
                                    std::vector<platform::ml::MLShapeRange> ranges) {
  auto feature = arrayFeature(name, type, std::move(defaultShape));
  feature.multiArrayConstraint->shapeConstraint.type = MLMultiArrayShapeConstraint::Type::range;
  feature.multiArrayConstraint->shapeConstraint.sizeRangeForDimension = std::move(ranges);
  inputs()[name] = std::move(feature);
  return *this;
}

ModelForge& ModelForge::scalarInput(std::string name, MLFeatureType type, bool optional) {
  MLFeatureDescription feature;
  feature.name = name;
  feature.type = type;
  feature.isOptional = optional;
  inputs()[name] = std::move(feature);
  return *this;
}

ModelForge& ModelForge::output(std::string name, DataType type, std::vector<std::int64_t> shape) {
  auto feature = arrayFeature(name, type, std::move(shape));
  outputs()[name] = std::move(feature);
  return *this;
}

ModelForge& ModelForge::state(std::string name, DataType type, std::vector<std::int64_t> shape) {
  auto feature = arrayFeature(name, type, std::move(shape));
  states()[name] = std::move(feature);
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

namespace {

// The TorchScript compiler lives in a module of its own (libcorvane_forge_torch.so), so that only
// a process that forges a model loads torch.
ForgeSaveProgram forgeSaveProgram() {
  static std::once_flag opened;
  static ForgeSaveProgram save = nullptr;
  // Concurrent first writes wait here for one lookup. If the lookup throws, the flag stays unset
  // and the next write tries again.
  std::call_once(opened, [] {
    save = reinterpret_cast<ForgeSaveProgram>(
        platform::ml::programModuleSymbol("libcorvane_forge_torch.so", "corvane_forge_save_program"));
  });
  return save;
}

}  // namespace

fs::path ModelForge::write(const fs::path& folder) const {
  fs::create_directories(folder);
  std::vector<ForgeConstant> constants;
  // The constants are copied into the module's own type and the forge stays unchanged, so one
  // forge can be written to several folders.
  for (const auto& constant : constants_) constants.push_back({constant.name, constant.shape, constant.values});
  forgeSaveProgram()(source_, constants, folder / "model.pt");
  description_.write(folder / "coremldata.bin");
  return folder;
}

}  // namespace testsupport
