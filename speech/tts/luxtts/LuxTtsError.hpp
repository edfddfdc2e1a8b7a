#pragma once
// The one error family of the LuxTTS engine and its text front end. what() is the user-facing
// description of the case; textForm() the case with its values.

#include <string>

#include "speech/foundation/TypedError.hpp"

namespace vocastrand::luxtts {

enum class LuxTtsErrorKind {
  downloadFailed,
  modelFileNotFound,
  corruptedModel,
  tokenizerFailed,
  invalidPromptAudio,
  inputTooLong,
  degenerateDuration,
  inferenceFailed,
  notInitialized,
};

class LuxTtsError : public ErrorFamily<LuxTtsErrorKind> {
 public:
  static LuxTtsError downloadFailed(std::string message);
  static LuxTtsError modelFileNotFound(std::string file);
  static LuxTtsError corruptedModel(std::string name, std::string underlying);
  static LuxTtsError tokenizerFailed(std::string message);
  static LuxTtsError invalidPromptAudio(std::string message);
  static LuxTtsError inputTooLong(std::string message);
  static LuxTtsError degenerateDuration(int featuresLength, int tokensCount);
  static LuxTtsError inferenceFailed(std::string stage, std::string underlying);
  static LuxTtsError notInitialized();

  // The case's text payload (the message, file, name or stage); empty for the other cases.
  const std::string& message() const noexcept { return message_; }
  // The second text of corruptedModel and inferenceFailed.
  const std::string& underlying() const noexcept { return underlying_; }
  int featuresLength() const noexcept { return featuresLength_; }
  int tokensCount() const noexcept { return tokensCount_; }
  std::string textForm() const override;

 private:
  LuxTtsError(Kind kind, std::string description, std::string message = {}, std::string underlying = {});
  std::string message_;
  std::string underlying_;
  int featuresLength_ = 0;
  int tokensCount_ = 0;
};

}  // namespace vocastrand::luxtts
