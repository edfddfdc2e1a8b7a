/*
 * Turns the JSON text that describes a model into typed descriptions and back, and checks feature
 * values against those descriptions. Reading runs through parseDescription, which bounds the
 * nesting, parses the text and hands each section to featuresFrom, functionsFrom or stringsFrom. A
 * fault found on the way is thrown as the internal Malformed, which fromJSON and read turn into an
 * MLModelError. Writing goes the other way, from featureToJson through featureList into toJSON. An
 * empty functions map stands throughout for a model with the single function `forward`.
 */
#include "platform/ml/MLModelDescription.hpp"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/ml/MLError.hpp"

namespace platform::ml {

using Json = nlohmann::json;

bool MLMultiArrayConstraint::allowsShape(const std::vector<std::int64_t>& candidate) const {
  switch (shapeConstraint.type) {
    // A description that gave no "shape" leaves the default empty, and then only an array of rank
    // 0 matches.
    case MLMultiArrayShapeConstraint::Type::unspecified: return candidate == shape;
    case MLMultiArrayShapeConstraint::Type::enumerated:
      // The default shape is not consulted here, so it is allowed only if it is listed too; an
      // empty list allows nothing.
      for (const auto& allowed : shapeConstraint.enumeratedShapes) {
        if (allowed == candidate) return true;
      }
      return false;
    case MLMultiArrayShapeConstraint::Type::range: {
      const auto& ranges = shapeConstraint.sizeRangeForDimension;
      // The ranks must agree before the loop, which reads candidate[k] for each range. Ranges [1,
      // 1] and [1, -1] allow [1, 300] but refuse [2, 300] for its first dimension and [1] for its
      // rank.
      if (ranges.size() != candidate.size()) return false;
      for (std::size_t k = 0; k < ranges.size(); ++k) {
        if (!ranges[k].contains(candidate[k])) return false;
      }
      return true;
    }
  }
  return false;
}

namespace {

// Words the shape part of the message in mismatch. It has the same three cases as allowsShape, so
// the text names the rule that the array failed; a new constraint type needs a case in both.
std::string describeConstraint(const MLMultiArrayConstraint& constraint) {
  switch (constraint.shapeConstraint.type) {
    case MLMultiArrayShapeConstraint::Type::unspecified: return describeShape(constraint.shape);
    case MLMultiArrayShapeConstraint::Type::enumerated: {
      std::string text = "one of ";
      for (std::size_t k = 0; k < constraint.shapeConstraint.enumeratedShapes.size(); ++k) {
        if (k > 0) text += ", ";
        text += describeShape(constraint.shapeConstraint.enumeratedShapes[k]);
      }
      return text;
    }
    case MLMultiArrayShapeConstraint::Type::range: {
      std::string text = "[";
      const auto& ranges = constraint.shapeConstraint.sizeRangeForDimension;
      for (std::size_t k = 0; k < ranges.size(); ++k) {
        if (k > 0) text += ", ";
        // An unbounded range ends after the dots: {1, 1} and {1, -1} print as "[1...1, 1...]".
        text += std::to_string(ranges[k].lowerBound) + "..." +
                (ranges[k].upperBound < 0 ? std::string("") : std::to_string(ranges[k].upperBound));
      }
      return text + "]";
    }
  }
  return "";
}

}  // namespace

// Checks go from coarse to fine, first the type, then the data type, then the shape, and the first
// that fails supplies the message.
std::string MLFeatureDescription::mismatch(const MLFeatureValue& value) const {
  if (value.type() != type) {
    // An integer feature may be given as a double and the other way round.
    const bool scalars = (type == MLFeatureType::int64 || type == MLFeatureType::doubleValue) &&
                         (value.type() == MLFeatureType::int64 || value.type() == MLFeatureType::doubleValue);
    if (!scalars) {
      return "Feature " + name + " expects type " + featureTypeName(type) + " but was given " +
             featureTypeName(value.type()) + ".";
    }
    // The scalar is only accepted here, not converted: the integer 7 fits a double feature and
    // still holds an int64 afterwards.
    return {};
  }
  // A multi-array feature without a constraint takes an array of any data type and shape. Past
  // this line the value is known to be a multi-array, which the dereference below relies on.
  if (type != MLFeatureType::multiArray || !multiArrayConstraint) return {};
  const auto& array = *value.multiArrayValue();
  // Unlike scalars, arrays get no leeway: a float16 array does not fit a float32 feature.
  if (array.dataType() != multiArrayConstraint->dataType) {
    return "Feature " + name + " expects data type " + std::string(dataTypeName(multiArrayConstraint->dataType)) +
           " but was given " + std::string(dataTypeName(array.dataType())) + ".";
  }
  if (!multiArrayConstraint->allowsShape(array.shape())) {
    return "Feature " + name + " expects shape " + describeConstraint(*multiArrayConstraint) + " but was given " +
           array.describeShape() + ".";
  }
  return {};
}

namespace {

// Why a description cannot be read; the callers make it an error that says where the text came from.
struct Malformed {
  std::string why;
};

// Being [[noreturn]], it lets featureTypeFrom end in a call to it without returning a value, and
// lets callers go on as if the tested condition holds.
[[noreturn]] void malformed(const std::string& why) { throw Malformed{why}; }

MLFeatureType featureTypeFrom(const std::string& name) {
  if (name == "multiArray") return MLFeatureType::multiArray;
  if (name == "int64") return MLFeatureType::int64;
  if (name == "double") return MLFeatureType::doubleValue;
  if (name == "string") return MLFeatureType::string;
  malformed("unknown feature type \"" + name + "\"");
}

// A shape whose arrays this runtime can make: non-negative dimensions, at most maximumArrayBytes.
std::vector<std::int64_t> shapeFrom(const Json& json, const std::string& feature, MLMultiArrayDataType dataType) {
  if (!json.is_array()) malformed("shape of " + feature + " is not a list");
  std::vector<std::int64_t> shape;
  for (const auto& dimension : json) {
    // A number written as 4.0 is a floating-point value to the parser and is refused, although it
    // is whole.
    if (!dimension.is_number_integer()) malformed("shape of " + feature + " holds a non-integer");
    shape.push_back(dimension.get<std::int64_t>());
    // This also catches integers too large for int64: 9223372036854775808 is held as unsigned and
    // turns negative in the conversion above.
    if (shape.back() < 0) malformed("shape of " + feature + " has a negative dimension");
  }
  // The limit is in bytes, so the same shape may pass as float16 and fail as double.
  if (!checkedArrayBytes(shape, dataType)) {
    malformed("shape " + describeShape(shape) + " of " + feature + " is larger than " +
              std::to_string(maximumArrayBytes) + " bytes");
  }
  return shape;
}

// Deepest nesting of arrays and objects in a JSON text, counted without parsing it, so a
// hostile description cannot exhaust the stack of anything that walks the parsed value.
std::size_t nestingDepth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  // Brackets inside strings must not count, hence the tracking of quotes: {"a": [[1], "[["]} has
  // depth 3.
  for (const char c : text) {
    if (inString) {
      // A backslash shields just the one character after it, so \" stays inside the string, while
      // in \\" the second backslash is used up and the quote ends it.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The test for depth > 0 keeps the unsigned counter from wrapping on a surplus closing
      // bracket; Json::parse reports the imbalance later.
      --depth;
    }
  }
  return deepest;
}

// An enumerated shape inside a function's input sits 8 levels deep, so the limit leaves ample
// room. Metadata values may nest as well, since stringsFrom takes any JSON value.
constexpr std::size_t maximumNesting = 64;

// Builds one feature and fills in defaults for absent keys. A key that is present with the wrong
// JSON type makes value() throw a Json::exception, which parseDescription turns into Malformed.
MLFeatureDescription featureFrom(const Json& json, bool isState) {
  if (!json.is_object() || !json.contains("name") || !json["name"].is_string()) malformed("feature without a name");
  MLFeatureDescription feature;
  feature.name = json["name"].get<std::string>();
  // A state is a multi-array whatever its entry says, and its "type" key is not even read.
  feature.type = isState ? MLFeatureType::multiArray : featureTypeFrom(json.value("type", std::string("multiArray")));
  feature.isOptional = json.value("optional", false);
  // Scalars and strings carry no constraint; "dataType" and "shape" keys on them are ignored.
  if (feature.type != MLFeatureType::multiArray) return feature;
  MLMultiArrayConstraint constraint;
  const std::string typeName = json.value("dataType", std::string("float32"));
  auto dataType = dataTypeFromName(typeName);
  if (!dataType) malformed("unknown data type \"" + typeName + "\" of " + feature.name);
  // The data type has to be settled before any shape is read, because shapeFrom needs the element
  // size for its byte limit.
  constraint.dataType = *dataType;
  if (json.contains("shape")) constraint.shape = shapeFrom(json["shape"], feature.name, constraint.dataType);
  if (json.contains("shapeConstraint")) {
    const auto& shapes = json["shapeConstraint"];
    if (!shapes.is_object()) malformed("shape constraint of " + feature.name + " is not an object");
    // When both keys are present, "enumerated" wins and "ranges" is not looked at.
    if (shapes.contains("enumerated")) {
      constraint.shapeConstraint.type = MLMultiArrayShapeConstraint::Type::enumerated;
      if (!shapes["enumerated"].is_array()) malformed("enumerated shapes of " + feature.name + " are not a list");
      for (const auto& shape : shapes["enumerated"]) {
        constraint.shapeConstraint.enumeratedShapes.push_back(shapeFrom(shape, feature.name, constraint.dataType));
      }
    } else if (shapes.contains("ranges")) {
      constraint.shapeConstraint.type = MLMultiArrayShapeConstraint::Type::range;
      if (!shapes["ranges"].is_array()) malformed("shape ranges of " + feature.name + " are not a list");
      for (const auto& range : shapes["ranges"]) {
        if (!range.is_array() || range.size() != 2 || !range[0].is_number_integer() || !range[1].is_number_integer()) {
          malformed("range of " + feature.name + " is not [lower, upper]");
        }
        const auto lower = range[0].get<std::int64_t>(), upper = range[1].get<std::int64_t>();
        // The only negative bound let through is an upper of -1, so "unbounded" has a single
        // spelling: [1, -1] and [2, 2] pass, while [3, 2], [-1, 4] and [1, -2] do not.
        if (lower < 0 || (upper >= 0 && upper < lower) || upper < -1) {
          malformed("range of " + feature.name + " is not [lower, upper] with 0 <= lower <= upper (or upper -1)");
        }
        constraint.shapeConstraint.sizeRangeForDimension.push_back({lower, upper});
      }
    } else {
      malformed("shape constraint of " + feature.name + " names neither enumerated shapes nor ranges");
    }
  }
  feature.multiArrayConstraint = std::move(constraint);
  return feature;
}

// Counterpart of featureFrom. It leaves out what the reader fills in by itself, the type of a
// state and a false "optional"; a key added to one of the two functions needs its match in the
// other.
Json featureToJson(const MLFeatureDescription& feature, bool isState) {
  Json json = {{"name", feature.name}};
  if (!isState) json["type"] = featureTypeName(feature.type);
  if (feature.isOptional) json["optional"] = true;
  if (const auto& constraint = feature.multiArrayConstraint) {
    json["dataType"] = std::string(dataTypeName(constraint->dataType));
    json["shape"] = constraint->shape;
    if (constraint->shapeConstraint.type == MLMultiArrayShapeConstraint::Type::enumerated) {
      json["shapeConstraint"] = {{"enumerated", constraint->shapeConstraint.enumeratedShapes}};
    } else if (constraint->shapeConstraint.type == MLMultiArrayShapeConstraint::Type::range) {
      Json ranges = Json::array();
      for (const auto& range : constraint->shapeConstraint.sizeRangeForDimension) {
        // Two integers in braces become a JSON list, so {1, -1} is written as [1, -1], the form
        // that featureFrom reads.
        ranges.push_back({range.lowerBound, range.upperBound});
      }
      json["shapeConstraint"] = {{"ranges", ranges}};
    }
  }
  return json;
}

std::map<std::string, MLFeatureDescription> featuresFrom(const Json& json, const char* key, bool isState) {
  std::map<std::string, MLFeatureDescription> features;
  // An absent section counts as an empty one. The test also keeps the const operator[] below off a
  // missing key, which nlohmann::json does not allow.
  if (!json.contains(key)) return features;
  if (!json[key].is_array()) malformed(std::string("\"") + key + "\" is not a list");
  for (const auto& entry : json[key]) {
    auto feature = featureFrom(entry, isState);
    // Copied first, because the feature is moved into the map and the name is still needed for the
    // message.
    std::string name = feature.name;
    if (!features.emplace(name, std::move(feature)).second) malformed("feature " + name + " is declared twice");
  }
  return features;
}

std::map<std::string, std::string> stringsFrom(const Json& json, const char* key) {
  std::map<std::string, std::string> strings;
  if (!json.contains(key)) return strings;
  if (!json[key].is_object()) malformed(std::string("\"") + key + "\" is not an object");
  for (const auto& [name, value] : json[key].items()) {
    // Values that are not strings are kept as their JSON text, so 16000 becomes "16000" and true
    // becomes "true"; toJSON then writes them back as strings.
    strings[name] = value.is_string() ? value.get<std::string>() : value.dump();
  }
  return strings;
}

std::map<std::string, MLFunctionDescription> functionsFrom(const Json& json) {
  std::map<std::string, MLFunctionDescription> functions;
  if (!json.contains("functions")) return functions;
  const Json& map = json["functions"];
  if (!map.is_object()) malformed("\"functions\" is not an object");
  // An empty map cannot be accepted, because an empty functionDescriptionsByName means a model
  // described at the top level.
  if (map.empty()) malformed("\"functions\" names no function");
  // Even an empty list beside "functions" is refused; toJSON would not write it back for such a
  // model.
  for (const char* key : {"inputs", "outputs", "states"}) {
    if (json.contains(key)) malformed(std::string("\"") + key + "\" beside \"functions\" (each function has its own)");
  }
  for (const auto& [name, entry] : map.items()) {
    if (name.empty()) malformed("a function without a name");
    if (!entry.is_object()) malformed("function " + name + " is not an object");
    MLFunctionDescription function;
    function.inputDescriptionsByName = featuresFrom(entry, "inputs", false);
    function.outputDescriptionsByName = featuresFrom(entry, "outputs", false);
    function.stateDescriptionsByName = featuresFrom(entry, "states", true);
    // Keys of a parsed JSON object are unique, so this emplace always inserts.
    functions.emplace(name, std::move(function));
  }
  return functions;
}

// The list comes out in name order, whatever order was read. The name written is the feature's
// own, not the map key, so the two must agree, as featuresFrom makes them.
Json featureList(const std::map<std::string, MLFeatureDescription>& features, bool isState) {
  Json entries = Json::array();
  for (const auto& [name, feature] : features) entries.push_back(featureToJson(feature, isState));
  return entries;
}

}  // namespace

std::vector<std::string> MLModelDescription::functionNames() const {
  if (functionDescriptionsByName.empty()) return {defaultFunctionName};
  std::vector<std::string> names;
  for (const auto& [name, function] : functionDescriptionsByName) names.push_back(name);
  return names;
}

std::optional<MLModelDescription> MLModelDescription::function(const std::string& name) const {
  if (functionDescriptionsByName.empty()) {
    if (name != defaultFunctionName) return std::nullopt;
    return *this;
  }
  auto found = functionDescriptionsByName.find(name);
  if (found == functionDescriptionsByName.end()) return std::nullopt;
  // The functions map of the result stays empty, so the result counts as a single-function model:
  // after function("decode"), its functionNames() gives "forward", and asking it for "decode"
  // again gives nothing.
  MLModelDescription single;
  single.inputDescriptionsByName = found->second.inputDescriptionsByName;
  single.outputDescriptionsByName = found->second.outputDescriptionsByName;
  single.stateDescriptionsByName = found->second.stateDescriptionsByName;
  single.metadata = metadata;
  single.creatorDefined = creatorDefined;
  return single;
}

namespace {

MLModelDescription parseDescription(std::string_view text) {
  // Has to run on the raw text, before a nested value is built. 64 levels pass and 65 do not.
  if (nestingDepth(text) > maximumNesting) {
    malformed("nested deeper than " + std::to_string(maximumNesting) + " levels");
  }
  Json json;
  try {
    json = Json::parse(text);
  } catch (const Json::exception& error) {
    malformed(error.what());
  }
  if (!json.is_object()) malformed("not a JSON object");
  // Covers the type errors that value() and get() raise while the sections are read. Malformed is
  // no Json::exception, so it passes through this handler with its own message.
  try {
    MLModelDescription description;
    description.inputDescriptionsByName = featuresFrom(json, "inputs", false);
    description.outputDescriptionsByName = featuresFrom(json, "outputs", false);
    description.stateDescriptionsByName = featuresFrom(json, "states", true);
    // Gets the whole object, since it must see whether feature lists stand beside the map.
    description.functionDescriptionsByName = functionsFrom(json);
    description.metadata = stringsFrom(json, "metadata");
    description.creatorDefined = stringsFrom(json, "userDefined");
    return description;
  } catch (const Json::exception& error) {
    malformed(error.what());
  }
}

}  // namespace

MLModelDescription MLModelDescription::fromJSON(std::string_view text) {
  try {
    return parseDescription(text);
  } catch (const Malformed& error) {
    // Malformed is local to this file and not derived from std::exception, so it must not leave
    // through the public functions.
    throw MLModelError(MLModelErrorCode::io, "Malformed model description: " + error.why);
  }
}

std::string MLModelDescription::toJSON() const {
  Json json = Json::object();
  if (functionDescriptionsByName.empty()) {
    json["inputs"] = featureList(inputDescriptionsByName, false);
    json["outputs"] = featureList(outputDescriptionsByName, false);
    // States are written only when there are some, while inputs and outputs appear even as empty
    // lists; featuresFrom reads both forms alike.
    if (!stateDescriptionsByName.empty()) json["states"] = featureList(stateDescriptionsByName, true);
  } else {
    // The top-level features describe no function of a multi-function model.
    Json functions = Json::object();
    for (const auto& [name, function] : functionDescriptionsByName) {
      Json entry = {{"inputs", featureList(function.inputDescriptionsByName, false)},
                    {"outputs", featureList(function.outputDescriptionsByName, false)}};
      if (!function.stateDescriptionsByName.empty()) entry["states"] = featureList(function.stateDescriptionsByName, true);
      functions[name] = std::move(entry);
    }
    json["functions"] = std::move(functions);
  }
  if (!metadata.empty()) json["metadata"] = metadata;
  if (!creatorDefined.empty()) json["userDefined"] = creatorDefined;
  // Indents by two spaces. Names and metadata must be valid UTF-8, or dump throws a
  // Json::exception.
  return json.dump(2);
}

MLModelDescription MLModelDescription::read(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) throw MLModelError(MLModelErrorCode::io, "Cannot read model description " + file.string() + ".");
  std::stringstream text;
  // An empty file leaves the text empty, which Json::parse refuses, so it ends in the malformed
  // error below and not in an empty description.
  text << stream.rdbuf();
  try {
    return parseDescription(text.str());
  } catch (const Malformed& error) {
    throw MLModelError(MLModelErrorCode::io, "Malformed model description " + file.string() + ": " + error.why);
  }
}

void MLModelDescription::write(const std::filesystem::path& file) const {
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream << toJSON() << '\n';
  // Flushing here brings out write errors that buffering would hide until the destructor, where
  // they would be lost. A file that could not be opened is reported here too, as the stream stays
  // failed.
  if (!stream.flush()) throw MLModelError(MLModelErrorCode::io, "Cannot write model description " + file.string() + ".");
}

}  // namespace platform::ml
