#pragma once
// The Brevant vocabulary: 178 Unicode scalars (pad "_", 16 punctuation marks and space, A-Z, a-z,
// 109 IPA scalars) whose index is the token id. The table works on scalars, not on user-perceived
// characters, and no Unicode normalisation is applied: a combining mark is its own scalar (known
// or skipped). The apostrophe occurs twice (174 and 176); the later index wins, so 174 is never
// produced. The tables are built once and are safe to read from any thread.

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vocastrand::tts::brevant::BrevantSymbols {

// The 178 scalars in id order.
const std::vector<char32_t>& symbols();
// Scalar to id, later occurrences replacing earlier ones (177 entries).
const std::unordered_map<char32_t, std::int32_t>& scalarToID();

// The ids of the string's known scalars in order; unknown scalars (and invalid UTF-8) are skipped.
std::vector<std::int32_t> sequence(std::string_view text);
// 0 before, between and after the ids: 2n + 1 values; [0] for no ids.
std::vector<std::int32_t> intersperse(const std::vector<std::int32_t>& ids);

}  // namespace vocastrand::tts::brevant::BrevantSymbols
