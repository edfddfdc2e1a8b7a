#pragma once
// Builds tiny model folders for tests and benchmarks: a TorchScript source compiled in C++ into
// "model.pt", and the matching description "coremldata.bin", with named inputs and outputs of given
// data types and shapes, optional state tensors, constants and metadata. Example:
//
//   ModelForge(R"(
//   def forward(self, x: Tensor, b: Tensor) -> Dict[str, Tensor]:
//       return {"y": 2.0 * x + b}
//   )")
//       .input("x", MLMultiArrayDataType::float32, {1, 4})
//       .input("b", MLMultiArrayDataType::float32, {1, 4})
//       .output("y", MLMultiArrayDataType::float32, {1, 4})
//       .write(dir / "Affine.mlmodelc");
//
// A multi-function model defines one method per function in its source and declares each
// function's features after naming it (the model then has no `forward` unless one is named):
//
//   ModelForge(R"(
//   def prefill(self, x: Tensor, cache: Tensor) -> Dict[str, Tensor]: ...
//   def decode(self, y: Tensor, cache: Tensor) -> Dict[str, Tensor]: ...
//   )")
//       .function("prefill").input("x", ...).output("z", ...).state("cache", ...)
//       .function("decode").input("y", ...).output("z", ...).state("cache", ...)
//       .write(dir / "TwoSteps.mlmodelc");
//
// Inputs arrive in `forward` as float32 when declared float16 (the runtime widens them); states
// arrive in their own data type and are updated in place by the program. The C++ compiler of
// TorchScript does not resolve dtype names such as torch.int32: convert with .float(), .half(),
// .int() and .long() instead.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/MLModelDescription.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace testsupport {

class ModelForge {
 public:
  using DataType = platform::ml::MLMultiArrayDataType;

  // `source`: the module's methods in TorchScript (at least `forward`).
  explicit ModelForge(std::string source);

  // Declares the function `name` (a method of the source); the inputs, outputs and states declared
  // after it belong to it. Throws std::invalid_argument after top-level declarations.
  ModelForge& function(std::string name);
  ModelForge& input(std::string name, DataType type, std::vector<std::int64_t> shape);
  // An input allowed in any of `shapes` (the first is its default shape).
  ModelForge& enumeratedInput(std::string name, DataType type, std::vector<std::vector<std::int64_t>> shapes);
  // An input whose dimensions may vary within `ranges` (upper bound -1 = unbounded).
  ModelForge& rangedInput(std::string name, DataType type, std::vector<std::int64_t> defaultShape,
                          std::vector<platform::ml::MLShapeRange> ranges);
  ModelForge& scalarInput(std::string name, platform::ml::MLFeatureType type, bool optional = false);
  ModelForge& output(std::string name, DataType type, std::vector<std::int64_t> shape);
  ModelForge& state(std::string name, DataType type, std::vector<std::int64_t> shape);
  // A float32 buffer reachable as self.<name> in the source.
  ModelForge& constant(std::string name, std::vector<std::int64_t> shape, std::vector<float> values);
  ModelForge& metadata(std::string key, std::string value);
  ModelForge& creatorDefined(std::string key, std::string value);

  const platform::ml::MLModelDescription& description() const noexcept { return description_; }

  // Writes folder/model.pt and folder/coremldata.bin (creating the folder); returns `folder`.
  std::filesystem::path write(const std::filesystem::path& folder) const;

 private:
  struct Constant {
    std::string name;
    std::vector<std::int64_t> shape;
    std::vector<float> values;
  };
  using Features = std::map<std::string, platform::ml::MLFeatureDescription>;
  Features& inputs();
  Features& outputs();
  Features& states();

  std::string source_;
  std::vector<Constant> constants_;
  platform::ml::MLModelDescription description_;
  std::string function_;  // the function being declared; empty: the top level
};

}  // namespace testsupport
