/*
 * Declares an error that carries a kind to branch on, a readable description and a compact text.
 * New errors come from the static factories, one for each kind, because the constructor taking the
 * parts is private; that keeps kind and wording matched. The ErrorFamily base receives the kind
 * and description, while the compact text is stored here.
 */
#pragma once
// The Supertonic-3 engine's error enumeration. Every description begins "Supertonic3 " (no
// hyphen); textForm() is the case name with its values, the form in which one error is embedded in
// another's message.

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "speech/foundation/ErrorText.hpp"
#include "speech/foundation/TypedError.hpp"

namespace vocastrand::tts::supertonic3 {

// A new kind also needs a factory below, since code outside the class cannot build an error from a
// bare kind.
enum class Supertonic3ErrorKind {
  modelFileNotFound,
  corruptedModel,
  downloadFailed,
  unsupportedLanguage,
  voiceStyleLoadFailed,
  voiceStyleShapeMismatch,
  unicodeIndexerLoadFailed,
  configLoadFailed,
  textTooLong,
  inferenceFailed,
  invalidTensorShape,
  notInitialized,
  emptyText,
};

class Supertonic3Error : public ErrorFamily<Supertonic3ErrorKind> {
 public:
  using Shape = std::vector<std::int64_t>;

  static Supertonic3Error modelFileNotFound(const std::string& fileName);
  static Supertonic3Error corruptedModel(const std::string& fileName, const std::string& reason);
  static Supertonic3Error downloadFailed(const std::string& reason);
  // Lists every available language, in their order.
  static Supertonic3Error unsupportedLanguage(const std::string& language);
  static Supertonic3Error voiceStyleLoadFailed(const std::string& path, const std::string& reason);
  static Supertonic3Error voiceStyleShapeMismatch(const std::string& key, const Shape& expected, const Shape& actual);
  static Supertonic3Error unicodeIndexerLoadFailed(const std::string& reason);
  static Supertonic3Error configLoadFailed(const std::string& reason);
  // The description reports both values as characters: length is that of the refused chunk, limit
  // the maximum it exceeded.
  static Supertonic3Error textTooLong(std::int64_t length, std::int64_t limit);
  static Supertonic3Error inferenceFailed(const std::string& stage, const std::string& reason);
  static Supertonic3Error invalidTensorShape(const std::string& name, const std::string& expected,
                                             const std::string& actual);
  static Supertonic3Error notInitialized();
  static Supertonic3Error emptyText();

  // Returns a copy, so the text stays usable after the error object is gone.
  std::string textForm() const override { return textForm_; }

 private:
  Supertonic3Error(Kind kind, std::string description, std::string textForm);
  std::string textForm_;
};

}  // namespace vocastrand::tts::supertonic3
