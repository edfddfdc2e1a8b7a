/*
 * Builds the errors of the speech pipeline and renders them in a structured text form. Each
 * factory fixes the kind, composes a readable message and stores the arguments as a list of
 * strings. textForm later reads that list by position according to the kind, so the order of
 * values in a factory and the indices in the matching case must change together. Nothing here
 * checks a limit or a file; callers decide when an error applies.
 */
#include "speech/frontend/TTS/RivaruAne/RivaruAneError.hpp"

#include "platform/core/DomainError.hpp"

namespace vocastrand::frontend {
namespace {

// Gives the plain list for the readable message: two names become "a, b", and no names give an
// empty string.
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

// Packs a whole list into one stored value, since textForm expects the available voices at a
// single position. An empty list gives "[]".
std::string quotedList(const std::vector<std::string>& names) {
  std::string text = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += TextForm::quoted(names[i]);
  }
  return text + "]";
}

}  // namespace

RivaruAneError RivaruAneError::modelNotLoaded(std::string what) {
  return {Kind::modelNotLoaded, "RivaruAne model '" + what + "' not loaded. Call initialize() first.", {what}};
}
RivaruAneError RivaruAneError::downloadFailed(std::string detail) {
  return {Kind::downloadFailed, "RivaruAne download failed: " + detail, {detail}};
}
RivaruAneError RivaruAneError::vocabMissing(std::filesystem::path url) {
  return {Kind::vocabMissing, "RivaruAne vocab.json not found at " + url.string() + ".", {url.string()}};
}
RivaruAneError RivaruAneError::vocabParseFailed(std::filesystem::path url, std::string detail) {
  // The path is stored first and the detail second, matching v[0] and v[1] in textForm.
  return {Kind::vocabParseFailed, "RivaruAne vocab.json at " + url.string() + " is malformed: " + detail,
          {url.string(), detail}};
}
RivaruAneError RivaruAneError::voicePackMissing(std::filesystem::path url) {
  return {Kind::voicePackMissing, "RivaruAne voice pack not found at " + url.string() + ".", {url.string()}};
}
RivaruAneError RivaruAneError::voiceNotFound(std::string voice, std::string variant,
                                             std::vector<std::string> available) {
  // The voices are formatted twice, as plain names for the message and as a bracketed, quoted list
  // for the structured form.
  std::string description = "RivaruAne voice '" + voice + "' is not available for the " + variant +
                            " variant. Available: " + joined(available);
  return {Kind::voiceNotFound, std::move(description), {voice, variant, quotedList(available)}};
}
RivaruAneError RivaruAneError::invalidVoicePack(std::string detail) {
  return {Kind::invalidVoicePack, "RivaruAne voice pack is invalid: " + detail, {detail}};
}
// The limit in the message is fixed text, so it must be kept in step with whatever check raises
// this error. Only the count is stored.
RivaruAneError RivaruAneError::phonemeSequenceTooLong(std::int64_t count) {
  return {Kind::phonemeSequenceTooLong,
          "RivaruAne phoneme sequence has " + std::to_string(count) + " characters (max 510).",
          {std::to_string(count)}};
}
RivaruAneError RivaruAneError::inputProcessingFailed(std::string detail) {
  return {Kind::inputProcessingFailed, "RivaruAne input processing failed: " + detail, {detail}};
}
// The two numbers are stored as decimal strings, the actual frame count before the cap.
RivaruAneError RivaruAneError::acousticFramesExceedCap(std::int64_t have, std::int64_t cap) {
  return {Kind::acousticFramesExceedCap,
          "RivaruAne PostAlbert produced T_a=" + std::to_string(have) + " frames > MAX_FRAMES=" + std::to_string(cap) +
              ". Chunk the input.",
          {std::to_string(have), std::to_string(cap)}};
}
RivaruAneError RivaruAneError::predictionFailed(std::string stage, std::exception_ptr underlying) {
  // The description is taken before the exception pointer is moved into the error, because the
  // moved pointer could no longer be described. The same text then serves both the message and the
  // stored values, so the two agree.
  const std::string message = platform::describe(underlying);
  return {Kind::predictionFailed, "RivaruAne stage '" + stage + "' failed: " + message, {stage, message},
          std::move(underlying)};
}
// Stored as stage, expected, got, the same order as in the message.
RivaruAneError RivaruAneError::unexpectedOutputShape(std::string stage, std::string expected, std::string got) {
  std::string description = "RivaruAne stage '" + stage + "' returned unexpected shape (expected " + expected +
                            ", got " + got + ").";
  return {Kind::unexpectedOutputShape, std::move(description), {stage, expected, got}};
}
RivaruAneError RivaruAneError::nonFiniteModelOutput(std::string stage, std::string output) {
  // The explanation of the cause belongs to the message alone; the structured form carries just
  // the stage and the output name.
  std::string description = "RivaruAne stage '" + stage + "' returned non-finite values in '" + output + "'. " +
                            "The CoreML runtime mis-executed the model on this OS (seen on iOS 27 betas, " +
                            "see Vocastrand issue #738).";
  return {Kind::nonFiniteModelOutput, std::move(description), {stage, output}};
}
RivaruAneError RivaruAneError::audioConversionFailed(std::string detail) {
  return {Kind::audioConversionFailed, "RivaruAne audio conversion failed: " + detail, {detail}};
}

// Cases index the stored values without checking their number, so an error must come from the
// factory for its kind. A new kind needs both a factory and a case here.
std::string RivaruAneError::textForm() const {
  const auto& v = values_;
  switch (kind()) {
    case Kind::modelNotLoaded: return TextForm("modelNotLoaded").field("", v[0]).str();
    case Kind::downloadFailed: return TextForm("downloadFailed").field("", v[0]).str();
    case Kind::vocabMissing: return TextForm("vocabMissing").field("", v[0]).str();
    case Kind::vocabParseFailed: return TextForm("vocabParseFailed").field("", v[0]).field("", v[1]).str();
    case Kind::voicePackMissing: return TextForm("voicePackMissing").field("", v[0]).str();
    case Kind::voiceNotFound:
      // The list is passed raw because quotedList has already quoted each name; formatting it as a
      // text field would treat the whole list as one string.
      return TextForm("voiceNotFound").field("voice", v[0]).raw("variant", v[1]).raw("available", v[2]).str();
    case Kind::invalidVoicePack: return TextForm("invalidVoicePack").field("", v[0]).str();
    // Numbers were stored as strings but are passed raw, unlike the text values, which go through
    // field.
    case Kind::phonemeSequenceTooLong: return TextForm("phonemeSequenceTooLong").raw("", v[0]).str();
    case Kind::inputProcessingFailed: return TextForm("inputProcessingFailed").field("", v[0]).str();
    case Kind::acousticFramesExceedCap:
      return TextForm("acousticFramesExceedCap").raw("have", v[0]).raw("cap", v[1]).str();
    case Kind::predictionFailed:
      return TextForm("predictionFailed").field("stage", v[0]).field("underlying", v[1]).str();
    case Kind::unexpectedOutputShape:
      return TextForm("unexpectedOutputShape").field("stage", v[0]).field("expected", v[1]).field("got", v[2]).str();
    case Kind::nonFiniteModelOutput:
      return TextForm("nonFiniteModelOutput").field("stage", v[0]).field("output", v[1]).str();
    case Kind::audioConversionFailed: return TextForm("audioConversionFailed").field("", v[0]).str();
  }
  // Reached only if the kind matches none of the cases above.
  return "unknown";
}

}  // namespace vocastrand::frontend
