#pragma once
// Reading the values of a streaming model folder's "metadata.json": integers are JSON numbers
// with a whole value within 64 bits (224 and 224.0 count, 224.5 and "224" do not), and integer
// arrays are arrays whose every element is such an integer.
#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace vocastrand::asr::streaming::MetadataJson {

std::optional<std::int64_t> exactInteger(const nlohmann::json& value);
std::optional<std::vector<std::int64_t>> integerArray(const nlohmann::json& value);

}  // namespace vocastrand::asr::streaming::MetadataJson
