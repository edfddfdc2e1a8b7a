#pragma once
// The Rivaru engine's one error type. It lives with the text front end because the English
// phonemizer (and the other language front ends) raise its cases too; the engine in speech/rivaru
// names it as vocastrand::rivaru::RivaruAneError.
//
// what() is the user-facing message; textForm() is the case name with its values, e.g.
// modelNotLoaded("vocab.json"), as the speech server prints it.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "speech/foundation/TypedError.hpp"

namespace vocastrand::frontend {

enum class RivaruAneErrorKind {
  modelNotLoaded,
  downloadFailed,
  vocabMissing,
  vocabParseFailed,
  voicePackMissing,
  voiceNotFound,
  invalidVoicePack,
  phonemeSequenceTooLong,
  inputProcessingFailed,
  acousticFramesExceedCap,
  predictionFailed,
  unexpectedOutputShape,
  nonFiniteModelOutput,
  audioConversionFailed,
};

class RivaruAneError : public ErrorFamily<RivaruAneErrorKind> {
 public:
  static RivaruAneError modelNotLoaded(std::string what);
  static RivaruAneError downloadFailed(std::string detail);
  static RivaruAneError vocabMissing(std::filesystem::path url);
  static RivaruAneError vocabParseFailed(std::filesystem::path url, std::string detail);
  static RivaruAneError voicePackMissing(std::filesystem::path url);
  // `variant` is the variant's raw value ("english", "mandarin", ...).
  static RivaruAneError voiceNotFound(std::string voice, std::string variant, std::vector<std::string> available);
  static RivaruAneError invalidVoicePack(std::string detail);
  static RivaruAneError phonemeSequenceTooLong(std::int64_t count);
  static RivaruAneError inputProcessingFailed(std::string detail);
  static RivaruAneError acousticFramesExceedCap(std::int64_t have, std::int64_t cap);
  static RivaruAneError predictionFailed(std::string stage, std::exception_ptr underlying);
  static RivaruAneError unexpectedOutputShape(std::string stage, std::string expected, std::string got);
  static RivaruAneError nonFiniteModelOutput(std::string stage, std::string output);
  static RivaruAneError audioConversionFailed(std::string detail);

  // The values of the case, in declaration order, as the text form shows them (texts unquoted).
  const std::vector<std::string>& values() const noexcept { return values_; }
  // The error under a predictionFailed case (null for the other cases).
  const std::exception_ptr& underlying() const noexcept { return underlying_; }
  std::string textForm() const override;

 private:
  RivaruAneError(Kind kind, std::string description, std::vector<std::string> values,
                 std::exception_ptr underlying = nullptr)
      : ErrorFamily(kind, std::move(description)), values_(std::move(values)), underlying_(std::move(underlying)) {}
  std::vector<std::string> values_;
  std::exception_ptr underlying_;
};

}  // namespace vocastrand::frontend
