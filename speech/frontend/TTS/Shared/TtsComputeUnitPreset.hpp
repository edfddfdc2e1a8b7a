#pragma once
// Named compute-unit presets with their command-line forms. On Linux every model runs on the
// CPU; the presets are kept so engines and their command lines behave the same everywhere.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ml/MLModel.hpp"

namespace vocastrand::frontend {

enum class TtsComputeUnitPreset { defaultPreset, allAne, cpuAndGpu, cpuOnly, aneTailGpu };

inline constexpr std::array<TtsComputeUnitPreset, 5> kAllTtsComputeUnitPresets = {
    TtsComputeUnitPreset::defaultPreset, TtsComputeUnitPreset::allAne, TtsComputeUnitPreset::cpuAndGpu,
    TtsComputeUnitPreset::cpuOnly, TtsComputeUnitPreset::aneTailGpu};

// "default", "allAne", "cpuAndGpu", "cpuOnly", "aneTailGpu".
std::string_view rawValue(TtsComputeUnitPreset preset);
// "default", "all-ane", "cpu-and-gpu", "cpu-only", "ane-tail-gpu".
std::string_view cliValue(TtsComputeUnitPreset preset);
// The one choice applied to every model stage, or none when the engine chooses per stage.
std::optional<platform::ml::MLComputeUnits> uniformUnits(TtsComputeUnitPreset preset);

// Exact, case-sensitive raw value.
std::optional<TtsComputeUnitPreset> presetFromRawValue(std::string_view raw);
// Lower-cased (not trimmed), then one of the listed command-line forms and aliases.
std::optional<TtsComputeUnitPreset> presetFromCliValue(std::string_view value);

}  // namespace vocastrand::frontend
