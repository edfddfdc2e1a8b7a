#pragma once
// The errors of live sliding-window transcription. what() is the description a person reads
// ("Invalid configuration: ..."); textForm() the case with its values.
#include <exception>
#include <string>

#include "speech/foundation/AudioSampleSource.hpp"
#include "speech/foundation/TypedError.hpp"

namespace vocastrand::asr::sliding {

enum class SlidingWindowAsrErrorKind {
  streamAlreadyExists,
  audioBufferProcessingFailed,
  audioConversionFailed,
  modelProcessingFailed,
  invalidConfiguration,
  modelsNotLoaded,
  bufferOverflow,
};

class SlidingWindowAsrError : public ErrorFamily<SlidingWindowAsrErrorKind> {
 public:
  // "A stream already exists for source: " + the source's case name.
  static SlidingWindowAsrError streamAlreadyExists(AudioSource source);
  // "Audio buffer processing failed: " + the wrapped error's description.
  static SlidingWindowAsrError audioBufferProcessingFailed(std::exception_ptr underlying);
  // "Audio conversion failed: " + the wrapped error's description.
  static SlidingWindowAsrError audioConversionFailed(std::exception_ptr underlying);
  // "Model processing failed: " + the wrapped error's description.
  static SlidingWindowAsrError modelProcessingFailed(std::exception_ptr underlying);
  // "Invalid configuration: " + message.
  static SlidingWindowAsrError invalidConfiguration(std::string message);
  // "ASR models have not been loaded".
  static SlidingWindowAsrError modelsNotLoaded();
  // "Audio buffer overflow occurred".
  static SlidingWindowAsrError bufferOverflow();

  AudioSource source() const noexcept { return source_; }
  const std::exception_ptr& underlying() const noexcept { return underlying_; }
  const std::string& message() const noexcept { return message_; }
  std::string textForm() const override;

 private:
  SlidingWindowAsrError(Kind kind, std::string description) : ErrorFamily(kind, std::move(description)) {}
  AudioSource source_ = AudioSource::microphone;
  std::exception_ptr underlying_;
  std::string message_;
};

}  // namespace vocastrand::asr::sliding
