#pragma once
// What a model takes and gives: its inputs, outputs and state tensors with their types, data types
// and shapes, and its metadata. A compiled model folder stores it as JSON in "coremldata.bin":
//
//   {"inputs":  [{"name": "x", "type": "multiArray", "dataType": "float32", "shape": [1, 4],
//                 "shapeConstraint": {"enumerated": [[1, 4], [1, 8]]}},        // or
//                {"name": "y", "type": "multiArray", "dataType": "int32", "shape": [1, 2],
//                 "shapeConstraint": {"ranges": [[1, 1], [1, -1]]}},           // -1 = unbounded
//                {"name": "step", "type": "int64", "optional": true}],
//    "outputs": [{"name": "z", "type": "multiArray", "dataType": "float16", "shape": [1, 4]}],
//    "states":  [{"name": "cache", "dataType": "float32", "shape": [1, 4]}],
//    "metadata": {"author": "...", "description": "..."},
//    "userDefined": {"sampleRate": "16000"}}
//
// A model with several functions (one TorchScript method each, for example a prefill and a decode
// step over one shared state) lists them in a "functions" map instead of the top-level "inputs",
// "outputs" and "states", which then describe no function and must be absent:
//
//   {"functions": {"prefill": {"inputs": [...], "outputs": [...], "states": [...]},
//                  "decode":  {"inputs": [...], "outputs": [...], "states": [...]}},
//    "metadata": {...}, "userDefined": {...}}
//
// Without the map the model has one function, `forward`, described at the top level.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/MLFeature.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace platform::ml {

// Inclusive bounds of one dimension; upperBound -1 means unbounded.
struct MLShapeRange {
  std::int64_t lowerBound = 0;
  std::int64_t upperBound = -1;
  bool contains(std::int64_t value) const noexcept {
    return value >= lowerBound && (upperBound < 0 || value <= upperBound);
  }
  bool operator==(const MLShapeRange&) const = default;
};

struct MLMultiArrayShapeConstraint {
  enum class Type { unspecified, enumerated, range };
  Type type = Type::unspecified;
  std::vector<std::vector<std::int64_t>> enumeratedShapes;
  std::vector<MLShapeRange> sizeRangeForDimension;
  bool operator==(const MLMultiArrayShapeConstraint&) const = default;
};

struct MLMultiArrayConstraint {
  std::vector<std::int64_t> shape;  // the default shape
  MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
  MLMultiArrayShapeConstraint shapeConstraint;

  // Whether `candidate` is allowed: the default shape when the constraint is unspecified, one of the
  // enumerated shapes, or every dimension inside its range.
  bool allowsShape(const std::vector<std::int64_t>& candidate) const;
  bool operator==(const MLMultiArrayConstraint&) const = default;
};

struct MLFeatureDescription {
  std::string name;
  MLFeatureType type = MLFeatureType::multiArray;
  bool isOptional = false;
  std::optional<MLMultiArrayConstraint> multiArrayConstraint;  // for multi-arrays and states

  // Empty when `value` fits this description, else why it does not.
  std::string mismatch(const MLFeatureValue& value) const;
  bool operator==(const MLFeatureDescription&) const = default;
};

// What one function of a multi-function model takes and gives.
struct MLFunctionDescription {
  std::map<std::string, MLFeatureDescription> inputDescriptionsByName;
  std::map<std::string, MLFeatureDescription> outputDescriptionsByName;
  std::map<std::string, MLFeatureDescription> stateDescriptionsByName;
  bool operator==(const MLFunctionDescription&) const = default;
};

struct MLModelDescription {
  // The function a model without a "functions" map has, and the one a configuration picks unless
  // it names another.
  static constexpr const char* defaultFunctionName = "forward";

  // The described function (a model loaded with a function name describes that function here).
  std::map<std::string, MLFeatureDescription> inputDescriptionsByName;
  std::map<std::string, MLFeatureDescription> outputDescriptionsByName;
  std::map<std::string, MLFeatureDescription> stateDescriptionsByName;
  // Predefined metadata ("author", "description", "license", "version") and the creator's own keys.
  std::map<std::string, std::string> metadata;
  std::map<std::string, std::string> creatorDefined;
  // The functions of a multi-function model, by name; empty for a model whose one function,
  // `forward`, the maps above describe.
  std::map<std::string, MLFunctionDescription> functionDescriptionsByName;

  // The names of the model's functions, in name order: "forward" alone without a functions map.
  std::vector<std::string> functionNames() const;
  // The description of the function `name` alone (its features in the maps above, the metadata
  // kept, no functions map), or nothing when the model has no such function.
  std::optional<MLModelDescription> function(const std::string& name) const;

  // Throws MLModelError (io) on malformed JSON or an unknown type or data type.
  static MLModelDescription fromJSON(std::string_view json);
  std::string toJSON() const;

  // As fromJSON, reading `file`; its errors name the file.
  static MLModelDescription read(const std::filesystem::path& file);
  void write(const std::filesystem::path& file) const;

  bool operator==(const MLModelDescription&) const = default;
};

}  // namespace platform::ml
