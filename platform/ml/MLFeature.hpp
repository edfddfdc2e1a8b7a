#pragma once
// Feature values and providers: what a model reads as inputs and hands back as outputs. A feature
// value holds a multi-array by reference (never a copy) or a scalar (int64, double, string).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "platform/ml/MLMultiArray.hpp"

namespace platform::ml {

enum class MLFeatureType { invalid, int64, doubleValue, string, multiArray };

// "int64", "double", "string", "multiArray" ("invalid" for invalid).
std::string featureTypeName(MLFeatureType type);

class MLFeatureValue {
 public:
  MLFeatureValue() = default;  // invalid
  // A multi-array value; the array is shared, not copied.
  MLFeatureValue(std::shared_ptr<MLMultiArray> array);  // NOLINT(google-explicit-constructor)
  static MLFeatureValue multiArray(std::shared_ptr<MLMultiArray> array) { return MLFeatureValue(std::move(array)); }
  static MLFeatureValue int64(std::int64_t value);
  static MLFeatureValue float64(double value);
  static MLFeatureValue string(std::string value);

  MLFeatureType type() const noexcept;
  // The array of a multi-array value; nullptr for every other kind.
  const std::shared_ptr<MLMultiArray>& multiArrayValue() const noexcept;
  // The scalar of an int64 or double value (converted between the two); 0 for other kinds.
  std::int64_t int64Value() const noexcept;
  double doubleValue() const noexcept;
  // The text of a string value; empty for other kinds.
  const std::string& stringValue() const noexcept;

 private:
  std::variant<std::monostate, std::int64_t, double, std::string, std::shared_ptr<MLMultiArray>> value_;
};

// A set of named feature values. Implementations are read from any thread once built.
class MLFeatureProvider {
 public:
  virtual ~MLFeatureProvider() = default;
  virtual std::set<std::string> featureNames() const = 0;
  virtual std::optional<MLFeatureValue> featureValue(const std::string& name) const = 0;

  // The multi-array named `name`; throws MLModelError (featureType) when the provider has no such
  // feature or it is not a multi-array.
  std::shared_ptr<MLMultiArray> multiArray(const std::string& name) const;
};

class MLDictionaryFeatureProvider : public MLFeatureProvider {
 public:
  MLDictionaryFeatureProvider() = default;
  explicit MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue> dictionary)
      : dictionary_(std::move(dictionary)) {}

  std::set<std::string> featureNames() const override;
  std::optional<MLFeatureValue> featureValue(const std::string& name) const override;

  const std::map<std::string, MLFeatureValue>& dictionary() const noexcept { return dictionary_; }
  void set(const std::string& name, MLFeatureValue value) { dictionary_[name] = std::move(value); }

 private:
  std::map<std::string, MLFeatureValue> dictionary_;
};

}  // namespace platform::ml
