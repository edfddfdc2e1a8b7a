#pragma once
// The Nemotron 3 family's failures. what() is the case's prefix followed by the message.
#include <string>

#include "speech/foundation/TypedError.hpp"

namespace vocastrand::diarization {

enum class Nemotron3ErrorKind { modelLoadFailed, inferenceFailed, invalidState };

class Nemotron3Error : public ErrorFamily<Nemotron3ErrorKind> {
 public:
  static Nemotron3Error modelLoadFailed(std::string message);  // "Failed to load Nemotron 3 diarization model: "
  static Nemotron3Error inferenceFailed(std::string message);  // "Nemotron 3 diarization inference failed: "
  static Nemotron3Error invalidState(std::string message);     // "Invalid Nemotron 3 diarization state: "

  const std::string& message() const noexcept { return message_; }
  std::string textForm() const override;

 private:
  Nemotron3Error(Kind kind, std::string description, std::string message);
  std::string message_;
};

}  // namespace vocastrand::diarization
