#pragma once
// The shape of every error enumeration of the package: one exception class per enumeration,
// holding its case (`Kind`) and the case's values. what() is the user-facing description;
// textForm() is the case name with its values, e.g. modelNotFound(path: "a.bin"), for callers
// that show the error as a case.

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace vocastrand {

class TypedError : public std::exception {
 public:
  const char* what() const noexcept override { return description_.c_str(); }
  const std::string& description() const noexcept { return description_; }
  virtual std::string textForm() const = 0;

 protected:
  explicit TypedError(std::string description) : description_(std::move(description)) {}

 private:
  std::string description_;
};

template <class KindType>
class ErrorFamily : public TypedError {
 public:
  using Kind = KindType;
  Kind kind() const noexcept { return kind_; }

 protected:
  ErrorFamily(Kind kind, std::string description) : TypedError(std::move(description)), kind_(kind) {}

 private:
  Kind kind_;
};

// Builds a case's text form: TextForm("stalled").field("path", p).number("window", 120.0)
// gives stalled(path: "p", window: 120.0).
class TextForm {
 public:
  explicit TextForm(std::string_view caseName) : text_(caseName) {}

  TextForm& field(std::string_view label, std::string_view value) {
    open(label);
    text_ += quoted(value);
    return *this;
  }
  // A string value as the text form shows it: in double quotes, quotes and backslashes escaped.
  static std::string quoted(std::string_view value) {
    std::string text = "\"";
    for (char c : value) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    return text + '"';
  }
  TextForm& raw(std::string_view label, std::string_view value) {
    open(label);
    text_ += value;
    return *this;
  }
  template <class Number>
  TextForm& number(std::string_view label, Number value) {
    open(label);
    text_ += formatNumber(value);
    return *this;
  }

  std::string str() const { return hasFields_ ? text_ + ")" : text_; }

 private:
  void open(std::string_view label) {
    text_ += hasFields_ ? ", " : "(";
    hasFields_ = true;
    if (!label.empty()) {
      text_ += label;
      text_ += ": ";
    }
  }
  // numberText (NumberText.hpp): the shortest round-trip form.
  static std::string formatNumber(double value);
  static std::string formatNumber(float value);
  template <class Integer>
  static std::string formatNumber(Integer value) {
    return std::to_string(value);
  }

  std::string text_;
  bool hasFields_ = false;
};

}  // namespace vocastrand
