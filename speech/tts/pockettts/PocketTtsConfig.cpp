/*
 * Implements the lookups and defaults behind the engine's plain configuration values, and its
 * error type. Language properties are derived from the catalogue's raw string, compute-unit
 * choices are filled in per model, and each error carries both a full sentence and the bare text
 * it was made from.
 */
#include "speech/tts/pockettts/PocketTtsConfig.hpp"

#include "platform/ml/ComputeUnitsName.hpp"

namespace vocastrand::tts::pockettts {

std::string repoSubdirectory(PocketTtsLanguage language) {
  return "v2.1/" + std::string(catalog::rawValue(language));
}

int transformerLayers(PocketTtsLanguage language) {
  // The layer count hangs on the raw value's suffix: "german_24l" gives 24, "german" gives 6. A
  // new pack's raw value must keep to this pattern.
  return catalog::rawValue(language).ends_with("_24l") ? 24 : 6;
}

PocketTtsComputeUnits PocketTtsComputeUnits::avoidNeuralEngine() {
  // Filled by position in the order the fields are declared, so reordering the struct would
  // silently move cpuOnly from the Mimi decoder to another model.
  return {ComputeUnits::cpuAndGPU, ComputeUnits::cpuAndGPU, ComputeUnits::cpuAndGPU, ComputeUnits::cpuOnly,
          ComputeUnits::cpuAndGPU};
}

PocketTtsComputeUnits PocketTtsComputeUnits::uniform(ComputeUnits units) {
  return {units, units, units, units, units};
}

PocketTtsComputeUnits::Resolved PocketTtsComputeUnits::resolved(PocketTtsModelPlacement placement) const {
  // The placement affects only the flow-LM default; an explicit flowLM choice overrides it. The
  // Mimi encoder's choice is not part of the result.
  const ComputeUnits flowDefault =
      placement == PocketTtsModelPlacement::ane ? ComputeUnits::cpuAndNeuralEngine : ComputeUnits::all;
  return {conditioner.value_or(ComputeUnits::all), flowLM.value_or(flowDefault),
          flowDecoder.value_or(ComputeUnits::all), mimiDecoder.value_or(ComputeUnits::cpuOnly)};
}

std::string pocketTtsLabel(ComputeUnits units) {
  if (const auto known = platform::ml::knownComputeUnitsName(units)) return std::string(*known);
  return "unknown(" + std::to_string(static_cast<int>(units)) + ")";
}

PocketTTSError::PocketTTSError(Kind kind, std::string description, std::string text)
    : ErrorFamily(kind, std::move(description)), text_(std::move(text)) {}

PocketTTSError PocketTTSError::downloadFailed(std::string text) {
  return {Kind::downloadFailed, "Download failed: " + text, text};
}
PocketTTSError PocketTTSError::corruptedModel(std::string text) {
  return {Kind::corruptedModel, "Model " + text + " is corrupted", text};
}
PocketTTSError PocketTTSError::modelNotFound(std::string text) {
  return {Kind::modelNotFound, "Model " + text + " not found", text};
}
PocketTTSError PocketTTSError::processingFailed(std::string text) {
  return {Kind::processingFailed, "Processing failed: " + text, text};
}

std::string PocketTTSError::textForm() const {
  static constexpr std::string_view names[] = {"downloadFailed", "corruptedModel", "modelNotFound",
                                               "processingFailed"};
  // Indexed by the enumerator's value, so the names must stay in the order of PocketTTSErrorKind.
  return TextForm(names[static_cast<int>(kind())]).field("", text_).str();
}

}  // namespace vocastrand::tts::pockettts
