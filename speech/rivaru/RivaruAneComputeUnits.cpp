/*
 * Builds the seven-stage unit sets from two patterns: one unit everywhere, or the Neural Engine
 * with a separate choice for noise and tail. Presets are mapped onto the named sets, and forStage
 * reads a set back by chain position. Nothing is cached, so the default set is worked out again at
 * each call.
 */
#include "speech/rivaru/RivaruAneComputeUnits.hpp"

#include <stdexcept>

#include "platform/core/SystemVersion.hpp"

namespace vocastrand::rivaru {
namespace {

using Units = platform::ml::MLComputeUnits;

// The five stages that always ask for the Neural Engine, and the noise/tail pair.
RivaruAneComputeUnits aneWithTail(Units tailUnits) {
  // The values are matched to the fields by position, so reordering the struct's fields would
  // silently change which stages get tailUnits; they are the fifth (noise) and the seventh (tail).
  return {Units::cpuAndNeuralEngine, Units::cpuAndNeuralEngine, Units::cpuAndNeuralEngine,
          Units::cpuAndNeuralEngine, tailUnits,                  Units::cpuAndNeuralEngine,
          tailUnits};
}

RivaruAneComputeUnits uniform(Units units) { return {units, units, units, units, units, units, units}; }

}  // namespace

RivaruAneComputeUnits RivaruAneComputeUnits::defaultUnits() {
  return aneWithTail(platform::operatingSystemVersion().majorVersion < 27 ? Units::cpuAndGPU : Units::cpuOnly);
}
RivaruAneComputeUnits RivaruAneComputeUnits::allAne() { return uniform(Units::cpuAndNeuralEngine); }
RivaruAneComputeUnits RivaruAneComputeUnits::cpuAndGpu() { return uniform(Units::cpuAndGPU); }
RivaruAneComputeUnits RivaruAneComputeUnits::cpuOnly() { return uniform(Units::cpuOnly); }
RivaruAneComputeUnits RivaruAneComputeUnits::aneTailGpu() { return aneWithTail(Units::cpuAndGPU); }
RivaruAneComputeUnits RivaruAneComputeUnits::aneTailCpu() { return aneWithTail(Units::cpuOnly); }

RivaruAneComputeUnits RivaruAneComputeUnits::fromPreset(frontend::TtsComputeUnitPreset preset) {
  using frontend::TtsComputeUnitPreset;
  switch (preset) {
    case TtsComputeUnitPreset::defaultPreset: return defaultUnits();
    case TtsComputeUnitPreset::allAne: return allAne();
    case TtsComputeUnitPreset::cpuAndGpu: return cpuAndGpu();
    case TtsComputeUnitPreset::cpuOnly: return cpuOnly();
    case TtsComputeUnitPreset::aneTailGpu: return aneTailGpu();
  }
  // Reached only by a value outside the listed enumerators, such as one cast from an integer.
  throw std::invalid_argument("unknown compute-unit preset");
}

// The numbers follow the declaration order of the fields and must change together with it. An
// index below 0 or above 6 throws.
platform::ml::MLComputeUnits RivaruAneComputeUnits::forStage(int index) const {
  switch (index) {
    case 0: return albert;
    case 1: return postAlbert;
    case 2: return alignment;
    case 3: return prosody;
    case 4: return noise;
    case 5: return vocoder;
    case 6: return tail;
  }
  throw std::out_of_range("a Rivaru chain has seven stages");
}

}  // namespace vocastrand::rivaru
