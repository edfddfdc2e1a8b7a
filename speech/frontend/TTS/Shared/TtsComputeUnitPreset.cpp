/*
 * Answers lookups about compute-unit presets from one constant table. Going from a preset to its
 * names or units is an array index, while going from text to a preset is a linear search that
 * yields nothing when no row matches.
 */
#include "speech/frontend/TTS/Shared/TtsComputeUnitPreset.hpp"

#include "speech/text/Utf8.hpp"

using namespace vocastrand::text;

namespace vocastrand::frontend {
namespace {

using platform::ml::MLComputeUnits;

struct PresetForms {
  TtsComputeUnitPreset preset;
  std::string_view raw;
  std::array<std::string_view, 4> cliForms;  // the command-line form first, then its aliases
  std::optional<MLComputeUnits> units;
};

// Rows must follow the enum's order, because forms() indexes by enum value. Unfilled command-line
// slots are empty views, and a row with nullopt has no single choice for all stages.
constexpr std::array<PresetForms, 5> kPresets = {{
    {TtsComputeUnitPreset::defaultPreset, "default", {"default"}, std::nullopt},
    {TtsComputeUnitPreset::allAne, "allAne", {"all-ane", "ane", "neural-engine"}, MLComputeUnits::cpuAndNeuralEngine},
    {TtsComputeUnitPreset::cpuAndGpu, "cpuAndGpu", {"cpu-and-gpu", "cpuandgpu", "gpu"}, MLComputeUnits::cpuAndGPU},
    {TtsComputeUnitPreset::cpuOnly, "cpuOnly", {"cpu-only", "cpu", "cpuonly"}, MLComputeUnits::cpuOnly},
    {TtsComputeUnitPreset::aneTailGpu, "aneTailGpu", {"ane-tail-gpu", "anetailgpu", "m5"}, std::nullopt},
}};

const PresetForms& forms(TtsComputeUnitPreset preset) { return kPresets[static_cast<std::size_t>(preset)]; }

}  // namespace

std::string_view rawValue(TtsComputeUnitPreset preset) { return forms(preset).raw; }
std::string_view cliValue(TtsComputeUnitPreset preset) { return forms(preset).cliForms[0]; }
std::optional<platform::ml::MLComputeUnits> uniformUnits(TtsComputeUnitPreset preset) { return forms(preset).units; }

std::optional<TtsComputeUnitPreset> presetFromRawValue(std::string_view raw) {
  for (const PresetForms& entry : kPresets) {
    if (entry.raw == raw) return entry.preset;
  }
  return std::nullopt;
}

std::optional<TtsComputeUnitPreset> presetFromCliValue(std::string_view value) {
  // The table's command-line forms are all lower case, so folding the input is enough: "GPU"
  // becomes "gpu" and finds cpuAndGpu.
  const std::string lower = lowercased(value);
  for (const PresetForms& entry : kPresets) {
    for (std::string_view form : entry.cliForms) {
      // Without the emptiness test, an empty argument would match the first row's unused slots and
      // select the default preset.
      if (!form.empty() && form == lower) return entry.preset;
    }
  }
  return std::nullopt;
}

}  // namespace vocastrand::frontend
