#pragma once
// Failures of the v3 model chain and its harmonic source. Each case carries one text: a sentence
// for invalidInput, an output feature name for missingOutput, a model key or bundle name (or
// "Static buckets") for missingModel. what() is that text; textForm() is e.g.
// missingOutput("bert_dur").

#include <string>

#include "speech/foundation/TypedError.hpp"

namespace vocastrand::rivaru {

enum class RivaruAneV3ErrorKind { invalidInput, missingOutput, missingModel };

class RivaruAneV3Error : public ErrorFamily<RivaruAneV3ErrorKind> {
 public:
  static RivaruAneV3Error invalidInput(std::string sentence) { return {Kind::invalidInput, std::move(sentence)}; }
  static RivaruAneV3Error missingOutput(std::string name) { return {Kind::missingOutput, std::move(name)}; }
  static RivaruAneV3Error missingModel(std::string name) { return {Kind::missingModel, std::move(name)}; }

  const std::string& value() const noexcept { return description(); }
  std::string textForm() const override;

 private:
  RivaruAneV3Error(Kind kind, std::string value) : ErrorFamily(kind, std::move(value)) {}
};

}  // namespace vocastrand::rivaru
