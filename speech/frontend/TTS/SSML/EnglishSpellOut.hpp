#pragma once
// English cardinal words for every signed 64-bit integer, in the spell-out style of the say-as
// readings: hyphenated tens, no "and" between hundreds and tens, "minus" before negatives
// (123 → one hundred twenty-three, -5 → minus five, 10^18 → one quintillion).

#include <cstdint>
#include <string>

namespace vocastrand::frontend {

std::string spellOutCardinal(std::int64_t value);

}  // namespace vocastrand::frontend
