/*
 * Builds each error as two texts from the same arguments: a sentence for people and a compact form
 * made of the case name and its values. Every factory hands both to the private constructor, which
 * passes the kind and the sentence to the ErrorFamily base and keeps the compact form itself.
 * Nothing is thrown here: the factories return the error by value, and the caller decides what to
 * do with it.
 */
#include "speech/tts/supertonic3/Supertonic3Error.hpp"

#include "platform/ml/MLMultiArray.hpp"
#include "speech/foundation/ErrorText.hpp"
#include "speech/tts/supertonic3/Supertonic3Config.hpp"

namespace vocastrand::tts::supertonic3 {

namespace {
using Kind = Supertonic3ErrorKind;
std::string shapeText(const Supertonic3Error::Shape& shape) { return platform::ml::describeShape(shape); }
}  // namespace

// Has to stay non-explicit: the factories return braced lists, and copy-list-initialisation
// rejects an explicit constructor.
Supertonic3Error::Supertonic3Error(Kind kind, std::string description, std::string textForm)
    : ErrorFamily(kind, std::move(description)), textForm_(std::move(textForm)) {}

Supertonic3Error Supertonic3Error::modelFileNotFound(const std::string& fileName) {
  return {Kind::modelFileNotFound, "Supertonic3 model file not found: " + fileName,
          TextForm("modelFileNotFound").field("", fileName).str()};
}

Supertonic3Error Supertonic3Error::corruptedModel(const std::string& fileName, const std::string& reason) {
  return {Kind::corruptedModel, "Supertonic3 model appears corrupted: " + fileName + " (" + reason + ")",
          TextForm("corruptedModel").field("", fileName).field("", reason).str()};
}

Supertonic3Error Supertonic3Error::downloadFailed(const std::string& reason) {
  return {Kind::downloadFailed, "Supertonic3 download failed: " + reason, TextForm("downloadFailed").field("", reason).str()};
}

Supertonic3Error Supertonic3Error::unsupportedLanguage(const std::string& language) {
  std::string available;
  for (const auto code : Supertonic3Constants::availableLanguages) {
    // The string is empty only before the first code, so the separator lands between codes and not
    // at either end: "en, ko, ja, ...".
    if (!available.empty()) available += ", ";
    available += code;
  }
  // The available languages appear only in the sentence; the compact form carries just the refused
  // code.
  return {Kind::unsupportedLanguage, "Supertonic3 unsupported language '" + language + "'. Available: " + available,
          TextForm("unsupportedLanguage").field("", language).str()};
}

Supertonic3Error Supertonic3Error::voiceStyleLoadFailed(const std::string& path, const std::string& reason) {
  return {Kind::voiceStyleLoadFailed, "Supertonic3 voice style load failed at " + path + ": " + reason,
          TextForm("voiceStyleLoadFailed").field("", path).field("", reason).str()};
}

Supertonic3Error Supertonic3Error::voiceStyleShapeMismatch(const std::string& key, const Shape& expected,
                                                           const Shape& actual) {
  // Both texts render the shapes through shapeText(), so they read the same in each. Being
  // rendered already, the shapes are added with raw(), where the key uses field().
  return {Kind::voiceStyleShapeMismatch,
          "Supertonic3 voice style " + key + " shape mismatch: expected " + shapeText(expected) + ", got " +
              shapeText(actual),
          TextForm("voiceStyleShapeMismatch").field("", key).raw("", shapeText(expected)).raw("", shapeText(actual)).str()};
}

Supertonic3Error Supertonic3Error::unicodeIndexerLoadFailed(const std::string& reason) {
  return {Kind::unicodeIndexerLoadFailed, "Supertonic3 unicode_indexer.json load failed: " + reason,
          TextForm("unicodeIndexerLoadFailed").field("", reason).str()};
}

Supertonic3Error Supertonic3Error::configLoadFailed(const std::string& reason) {
  return {Kind::configLoadFailed, "Supertonic3 tts.json load failed: " + reason,
          TextForm("configLoadFailed").field("", reason).str()};
}

// For a length of 80 and a limit of 70 the sentence reads "Supertonic3 input chunk has 80 chars;
// max chunk length is 70."
Supertonic3Error Supertonic3Error::textTooLong(std::int64_t length, std::int64_t limit) {
  return {Kind::textTooLong,
          "Supertonic3 input chunk has " + std::to_string(length) + " chars; max chunk length is " +
              std::to_string(limit) + ".",
          TextForm("textTooLong").number("", length).number("", limit).str()};
}

Supertonic3Error Supertonic3Error::inferenceFailed(const std::string& stage, const std::string& reason) {
  return {Kind::inferenceFailed, "Supertonic3 " + stage + " inference failed: " + reason,
          TextForm("inferenceFailed").field("", stage).field("", reason).str()};
}

// Takes expected and actual as ready text, unlike voiceStyleShapeMismatch(), so a caller can word
// a requirement that is not one fixed shape.
Supertonic3Error Supertonic3Error::invalidTensorShape(const std::string& name, const std::string& expected,
                                                      const std::string& actual) {
  return {Kind::invalidTensorShape,
          "Supertonic3 " + name + " tensor shape mismatch: expected " + expected + ", got " + actual,
          TextForm("invalidTensorShape").field("", name).field("", expected).field("", actual).str()};
}

// There are no values to carry, so the compact form is the bare case name and needs no TextForm;
// emptyText() does the same.
Supertonic3Error Supertonic3Error::notInitialized() {
  return {Kind::notInitialized, "Supertonic3 manager has not been initialized. Call initialize() first.",
          "notInitialized"};
}

Supertonic3Error Supertonic3Error::emptyText() {
  return {Kind::emptyText, "Supertonic3 received empty text after normalization.", "emptyText"};
}

}  // namespace vocastrand::tts::supertonic3
