#pragma once
// The speech enhancer's configuration and errors.
#include <cstdint>
#include <string>

#include "platform/ml/MLModel.hpp"
#include "speech/aux/LocalVqeVariant.hpp"
#include "speech/foundation/TypedError.hpp"

namespace vocastrand::aux {

struct LocalVqeConfig {
  LocalVqeVariant variant = LocalVqeVariant::v13;
  LocalVqeChunk chunk = LocalVqeChunk::batch256ms;
  platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuOnly;

  static LocalVqeConfig defaultConfig() { return {}; }
  bool operator==(const LocalVqeConfig&) const = default;
};

enum class LocalVqeErrorKind { modelLoadingFailed, lengthMismatch, modelProcessingFailed, notInitialized };

class LocalVqeError : public ErrorFamily<LocalVqeErrorKind> {
 public:
  // "Failed to load LocalVQE model: " + message.
  static LocalVqeError modelLoadingFailed(std::string message);
  // "LocalVQE mic (<mic>) and reference (<reference>) sample counts differ".
  static LocalVqeError lengthMismatch(std::int64_t mic, std::int64_t reference);
  // "LocalVQE processing failed: " + message.
  static LocalVqeError modelProcessingFailed(std::string message);
  // "LocalVQE not initialized".
  static LocalVqeError notInitialized();

  const std::string& message() const noexcept { return message_; }
  std::int64_t mic() const noexcept { return mic_; }
  std::int64_t reference() const noexcept { return reference_; }
  std::string textForm() const override;

 private:
  LocalVqeError(Kind kind, std::string description) : ErrorFamily(kind, std::move(description)) {}
  std::string message_;
  std::int64_t mic_ = 0;
  std::int64_t reference_ = 0;
};

}  // namespace vocastrand::aux
