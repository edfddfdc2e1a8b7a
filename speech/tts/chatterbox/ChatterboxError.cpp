/*
 * Builds the errors of the Chatterbox engines, each carrying a readable description and a separate
 * text form. Callers go through the static factories, which compose both strings and hand them to
 * the one private constructor. Text cases also keep their payload as the detail, while the two
 * length cases keep their numbers instead.
 */
#include "speech/tts/chatterbox/ChatterboxError.hpp"

#include <cstdio>

#include "speech/tts/chatterbox/ChatterboxConstants.hpp"

namespace vocastrand::tts::chatterbox {

namespace {
using Kind = ChatterboxErrorKind;

// Shared by the cases with a single text value, which is passed with an empty label.
std::string textCase(const char* name, const std::string& value) { return TextForm(name).field("", value).str(); }
}  // namespace

// Not explicit on purpose of use: the factories return braced lists, which need an implicit
// constructor. Text cases omit the last two arguments and so get 0 for both numbers.
ChatterboxError::ChatterboxError(Kind kind, std::string description, std::string textForm, std::string detail,
                                 std::int64_t count, std::int64_t budget)
    : ErrorFamily(kind, std::move(description)),
      textForm_(std::move(textForm)),
      detail_(std::move(detail)),
      count_(count),
      budget_(budget) {}

ChatterboxError ChatterboxError::downloadFailed(const std::string& what) {
  return {Kind::downloadFailed, "Chatterbox download failed: " + what, textCase("downloadFailed", what), what};
}

ChatterboxError ChatterboxError::modelNotFound(const std::string& what) {
  return {Kind::modelNotFound, "Chatterbox model not found: " + what, textCase("modelNotFound", what), what};
}

ChatterboxError ChatterboxError::malformedAsset(const std::string& what) {
  return {Kind::malformedAsset, "Chatterbox asset is malformed: " + what, textCase("malformedAsset", what), what};
}

ChatterboxError ChatterboxError::unsupportedLanguage(const std::string& code, std::string_view frontendName) {
  std::string supported;
  // Reads the constants' array directly, so a language added there appears in the message too, in
  // array order: "ar, da, de" and so on.
  for (const auto language : ChatterboxConstants::supportedLanguages) {  // kept in ascending order
    if (!supported.empty()) supported += ", ";
    supported += language;
  }
  // The front end's name appears only in the description; the text form and the detail hold just
  // the language code.
  return {Kind::unsupportedLanguage,
          "Chatterbox language '" + code + "' is not supported by the " + std::string(frontendName) +
              " frontend yet (needs language-specific text preprocessing). Supported: " + supported,
          textCase("unsupportedLanguage", code), code};
}

ChatterboxError ChatterboxError::textTooLong(std::int64_t tokens, std::int64_t budget) {
  // The empty braces leave the detail blank. The same two numbers go into the description, the
  // text form and the accessors, always tokens first and budget second.
  return {Kind::textTooLong,
          "Text tokenizes to " + std::to_string(tokens) + " BPE tokens but the usable budget is " +
              std::to_string(budget) + " (the prefill window minus the voice's conditioning); split the text",
          TextForm("textTooLong").number("", tokens).number("", budget).str(), {}, tokens, budget};
}

ChatterboxError ChatterboxError::generationTooLong(std::int64_t tokens, std::int64_t budget) {
  char seconds[64];
  // Converts the budget, not the generated count, to seconds: a budget of 400 tokens at 25 a
  // second prints as 16.0. The cast to double keeps the fraction, so 410 prints as 16.4.
  std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(budget) / ChatterboxConstants::speechTokenRate);
  return {Kind::generationTooLong,
          "Generated " + std::to_string(tokens) + " speech tokens but the usable budget is " + std::to_string(budget) +
              " \u2248 " + seconds +
              " s of audio (the flow bucket minus the voice's prompt tokens); split the text or load "
              "ChatterboxNanoOutputCapacity.extended (Nano only)",
          TextForm("generationTooLong").number("", tokens).number("", budget).str(), {}, tokens, budget};
}

ChatterboxError ChatterboxError::processingFailed(const std::string& what) {
  return {Kind::processingFailed, "Chatterbox synthesis failed: " + what, textCase("processingFailed", what), what};
}

}  // namespace vocastrand::tts::chatterbox
