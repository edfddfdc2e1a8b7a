/*
 * Stores a feature as one alternative of a variant and reads it back leniently: an accessor asked
 * for the wrong kind returns an empty or zero value instead of throwing. The strict path is
 * MLFeatureProvider::multiArray, which checks presence and type and throws MLModelError. It works
 * through the virtual featureValue, so each provider gets the same checks from its own lookup.
 */
#include "platform/ml/MLFeature.hpp"

#include "platform/ml/MLError.hpp"

namespace platform::ml {

std::string featureTypeName(MLFeatureType type) {
  switch (type) {
    case MLFeatureType::invalid: return "invalid";
    case MLFeatureType::int64: return "int64";
    case MLFeatureType::doubleValue: return "double";
    case MLFeatureType::string: return "string";
    case MLFeatureType::multiArray: return "multiArray";
  }
  // Reached only by a value cast from outside the enumeration.
  return "invalid";
}

MLFeatureValue::MLFeatureValue(std::shared_ptr<MLMultiArray> array) {
  // A null pointer leaves the variant in its empty state, so the feature reports invalid and never
  // a multi-array without an array.
  if (array) value_ = std::move(array);
}

MLFeatureValue MLFeatureValue::int64(std::int64_t value) {
  MLFeatureValue feature;
  feature.value_ = value;
  return feature;
}

MLFeatureValue MLFeatureValue::float64(double value) {
  MLFeatureValue feature;
  feature.value_ = value;
  return feature;
}

MLFeatureValue MLFeatureValue::string(std::string value) {
  MLFeatureValue feature;
  feature.value_ = std::move(value);
  return feature;
}

MLFeatureType MLFeatureValue::type() const noexcept {
  // The case numbers are the positions of the alternatives in value_'s declaration; reordering or
  // inserting one there means changing them here.
  switch (value_.index()) {
    case 1: return MLFeatureType::int64;
    case 2: return MLFeatureType::doubleValue;
    case 3: return MLFeatureType::string;
    case 4: return MLFeatureType::multiArray;
    default: return MLFeatureType::invalid;
  }
}

const std::shared_ptr<MLMultiArray>& MLFeatureValue::multiArrayValue() const noexcept {
  // The function returns a reference, so the null result needs an object that outlives the call.
  static const std::shared_ptr<MLMultiArray> none;
  if (const auto* array = std::get_if<std::shared_ptr<MLMultiArray>>(&value_)) return *array;
  return none;
}

std::int64_t MLFeatureValue::int64Value() const noexcept {
  if (const auto* integer = std::get_if<std::int64_t>(&value_)) return *integer;
  // The cast drops the fraction towards zero: 2.9 gives 2 and -2.9 gives -2. The double has to fit
  // the int64 range for the result to be defined.
  if (const auto* real = std::get_if<double>(&value_)) return static_cast<std::int64_t>(*real);
  return 0;
}

double MLFeatureValue::doubleValue() const noexcept {
  if (const auto* real = std::get_if<double>(&value_)) return *real;
  // Integers beyond 2^53 in magnitude may be rounded, since a double cannot hold all of them.
  if (const auto* integer = std::get_if<std::int64_t>(&value_)) return static_cast<double>(*integer);
  return 0;
}

const std::string& MLFeatureValue::stringValue() const noexcept {
  static const std::string none;
  if (const auto* text = std::get_if<std::string>(&value_)) return *text;
  return none;
}

std::shared_ptr<MLMultiArray> MLFeatureProvider::multiArray(const std::string& name) const {
  auto value = featureValue(name);
  if (!value) throw MLModelError(MLModelErrorCode::featureType, "Feature " + name + " is not present.");
  // An invalid value, such as one built from a null array, is refused here too, so the pointer
  // returned below is not null.
  if (value->type() != MLFeatureType::multiArray) {
    throw MLModelError(MLModelErrorCode::featureType,
                       "Feature " + name + " is of type " + featureTypeName(value->type()) + ", not a multi-array.");
  }
  return value->multiArrayValue();
}

std::set<std::string> MLDictionaryFeatureProvider::featureNames() const {
  std::set<std::string> names;
  for (const auto& [name, value] : dictionary_) names.insert(name);
  return names;
}

std::optional<MLFeatureValue> MLDictionaryFeatureProvider::featureValue(const std::string& name) const {
  auto found = dictionary_.find(name);
  if (found == dictionary_.end()) return std::nullopt;
  return found->second;
}

}  // namespace platform::ml
