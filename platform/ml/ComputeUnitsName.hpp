#pragma once
// The names of the compute-unit choices, as log lines print them.

#include <optional>
#include <string_view>

#include "platform/ml/MLModel.hpp"

namespace platform::ml {

// "cpuOnly", "cpuAndGPU", "all" or "cpuAndNeuralEngine"; none for a value outside the enumeration.
std::optional<std::string_view> knownComputeUnitsName(MLComputeUnits units) noexcept;

}  // namespace platform::ml
